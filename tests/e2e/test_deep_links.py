"""qel: addresses and one instance per user, with the real shell."""

import json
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
        import subprocess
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
        self.assertEqual(session.visible_windows(), [window], "still one window")
        self.assertIsNone(first.poll(), "the first instance runs on")

        # The scheme is registered with the desktop, pointing at this executable.
        entry = session.home / ".local/share/applications/app.qel.desktop.desktop"
        self.assertIn("x-scheme-handler/qel", entry.read_text())
        mimeapps = (session.home / ".config/mimeapps.list").read_text()
        self.assertIn("x-scheme-handler/qel=app.qel.desktop.desktop", mimeapps)


if __name__ == "__main__":
    e2e_main.run(globals())
