"""The product build as a user without a connection meets it: the frameless 16:9 main window
opens on the start page, the start page finds that the hosted application cannot be reached
and shows its "can't connect" panel, and closing the window ends the program with status 0.

The test cuts itself off from the network (a network namespace of its own) where the machine
allows it, so the hosted application is unreachable wherever it runs."""

import json
import os
import shutil
import subprocess
import sys
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

START_PAGE = "qel-shell://localhost/index.html"
# The page's state as its own elements show it.
RECOVERY_STATE = """JSON.stringify((() => {
  const panel = document.getElementById("recovery");
  return panel ? {shown: !panel.hidden, title: document.getElementById("recovery-title").textContent.trim(),
                  retry: !document.getElementById("retry").hidden} : null;
})())"""


def offline():
    """Re-runs this script without network access when it can; returns whether it is cut off."""
    if os.environ.get("QEL_SMOKE_OFFLINE") == "1":
        return True
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "--net", "true"], capture_output=True).returncode == 0:
        env = dict(os.environ, QEL_SMOKE_OFFLINE="1")
        sys.exit(subprocess.run([unshare, "--net", sys.executable, *sys.argv], env=env).returncode)
    return False


class ProductBuildOffline(unittest.TestCase):
    def test_window_start_page_recovery_panel_and_clean_exit(self):
        session = Session(BINARY, PROBE, 1920, 1080)
        self.addCleanup(session.close)
        session.env["QEL_PROBE_QUERY"] = RECOVERY_STATE
        session.start_shell()

        windows = session.visible_windows()
        self.assertEqual(len(windows), 1, "exactly one visible window titled qel")
        window = windows[0]
        self.assertEqual(session.geometry(window), (192, 108, 1536, 864), "the 16:9 main window, centred")
        self.assertEqual(session.frame_extents(window), (0, 0, 0, 0), "no window-manager frame")

        session.wait_for_load(START_PAGE)
        states = []

        def panel_shown(event):
            if event[0] != "query" or event[1] != START_PAGE:
                return False
            state = json.loads(" ".join(event[2:]))
            states.append(state)
            return bool(state and state["shown"])

        try:
            session.wait_for_probe(panel_shown, "the start page's can't-connect panel", timeout=60)
        except TimeoutError:
            if not IS_OFFLINE and any(e[0] == "finished" and e[-1].startswith("https://") for e in session.probe_events()):
                self.skipTest("the hosted application answered: this machine is online")
            raise
        shown = [s for s in states if s and s["shown"]][-1]
        self.assertEqual(shown["title"], "qel can’t connect")
        self.assertTrue(shown["retry"], "the panel offers to try again")
        self.assertFalse(any(e[0] == "finished" and e[-1].startswith("https://") for e in session.probe_events()),
                         "nothing but the start page loaded")

        session.close_window(window)
        self.assertEqual(session.wait_shell(), 0)
        self.assertNotIn("error while running", session.shell_stderr)


if __name__ == "__main__":
    IS_OFFLINE = offline()
    e2e_main.run(globals())
