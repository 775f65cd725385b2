"""qel: addresses and one instance per user, with the real shell."""

import json
import pathlib
import subprocess
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


def deep_links(session):
    links = []
    for line in session.demo_requests().splitlines():
        if line.startswith("REPORT "):
            finding = json.loads(line[len("REPORT "):])
            if finding.get("step") == "deep-link":
                links.append(finding["value"])
    return links


class DeepLinks(unittest.TestCase):
    def test_launch_address_then_a_second_launch_hands_over_and_ends(self):
        session = Session(BINARY, PROBE, demo=True)
        self.addCleanup(session.close)
        session.start_shell("QEL://open/world/7")
        first = session.shell
        session._wait_for(lambda: deep_links(session) == ["qel://open/world/7"], "the launch address")
        window = session.visible_windows()[0]

        # A second launch with an address: it hands over, ends with status 0 and opens nothing.
        second = subprocess.run([BINARY, "qel://open/world/8"], env=session.env, timeout=30,
                                capture_output=True)
        self.assertEqual(second.returncode, 0)
        session._wait_for(lambda: deep_links(session) == ["qel://open/world/7", "qel://open/world/8"],
                          "the handed-over address")
        # Two arguments, or none: handed over, but no deep link.
        for args in (["qel://a", "qel://b"], []):
            self.assertEqual(subprocess.run([BINARY, *args], env=session.env, timeout=30).returncode, 0)
        time.sleep(1)
        self.assertEqual(len(deep_links(session)), 2)

        # A link opened without a display (a terminal, a background job): handed over all the
        # same, by a process that never loads the window system or the engine.
        headless = {k: v for k, v in session.env.items() if k != "DISPLAY"}
        headless["LD_DEBUG"] = "files"
        third = subprocess.run([BINARY, "qel://open/world/9"], env=headless, timeout=30,
                               capture_output=True, text=True)
        self.assertEqual(third.returncode, 0, third.stderr[-2000:])
        loaded = [line for line in third.stderr.splitlines() if "file=" in line]
        self.assertTrue(loaded, "the loader reported what it loaded")
        for part in ("libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "qel-desktop-shell"):
            self.assertFalse([line for line in loaded if part in line], f"{part} was loaded")
        session._wait_for(lambda: deep_links(session)[-1:] == ["qel://open/world/9"],
                          "the address handed over without a display")

        # A second launch of the shell itself (not through the launcher) hands over as well,
        # before it touches the display.
        shell = str(pathlib.Path(BINARY).with_name("qel-desktop-shell"))
        direct = subprocess.run([shell, "qel://open/world/10"],
                                env={k: v for k, v in session.env.items() if k != "DISPLAY"},
                                timeout=30, capture_output=True, text=True)
        self.assertEqual(direct.returncode, 0, direct.stderr[-2000:])
        session._wait_for(lambda: deep_links(session)[-1:] == ["qel://open/world/10"],
                          "the address the shell handed over")
        self.assertEqual(session.visible_windows(), [window], "still one window")
        self.assertIsNone(first.poll(), "the first instance runs on")

        # The scheme is registered with the desktop, pointing at this executable.
        entry = (session.home / ".local/share/applications/app.qel.desktop.desktop").read_text()
        self.assertIn("x-scheme-handler/qel", entry)
        self.assertIn(f'Exec="{BINARY}" %u', entry, "the launcher, not the shell behind it")
        mimeapps = (session.home / ".config/mimeapps.list").read_text()
        self.assertIn("x-scheme-handler/qel=app.qel.desktop.desktop", mimeapps)


if __name__ == "__main__":
    e2e_main.run(globals())
