"""Navigation policy and load watchdog in the real shell, against the demo hosted origin."""

import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

HOSTED = "https://localhost/"


class Navigation(unittest.TestCase):
    def session(self, *demo_args):
        session = Session(BINARY, PROBE, demo=True, demo_args=demo_args)
        self.addCleanup(session.close)
        return session

    def test_external_link_opens_in_the_browser_and_the_window_stays(self):
        session = self.session("--scenario", "external-link")
        opened = session.install_recording_opener("http", "https")
        session.start_shell()
        session.wait_for_load(HOSTED)
        session._wait_for(opened, "the browser to be asked")
        self.assertEqual(opened(), ["https://example.com/docs"])
        time.sleep(1)
        loads = [e[-1] for e in session.probe_events() if e[0] == "finished"]
        self.assertEqual(loads[-1], HOSTED, "the window stays on the hosted page")
        self.assertNotIn("https://example.com/docs", loads)

    def test_print_path_opens_a_900_by_1000_print_window(self):
        session = self.session("--scenario", "print-window")
        session.start_shell()
        session.wait_for_load(HOSTED)
        main = session.visible_windows()[0]
        x, y, width, height = session.geometry(main)
        time.sleep(0.5)
        session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        session.wait_for_request("GET /print/demo")
        roles = {}

        def print_window_shown():
            for window in session.visible_windows():
                role = session.x("xprop", "-id", str(window), "WM_WINDOW_ROLE").split("=")[-1].strip().strip('"')
                roles[role] = window
            return "print-0" in roles

        session._wait_for(print_window_shown, "the print window")
        window = roles["print-0"]
        self.assertEqual(session.title(window), "qel")
        _, _, width, height = session.geometry(window)
        self.assertEqual((width, height), (900, 1000))

    def test_a_hosted_page_that_never_finishes_goes_back_to_the_start_page(self):
        session = self.session("--page-delay", "120")
        session.start_shell()
        session.wait_for_request("GET /")
        recovery = "qel-shell://localhost/index.html?recover=slow&attempt=1"
        session.wait_for_probe(lambda e: e[0] == "finished" and e[-1] == recovery,
                               "the recovery start page", timeout=120)
        session.shell.terminate()
        session.wait_shell()
        self.assertIn("localhost did not finish loading in time; back to the start screen (attempt 1)\n",
                      session.shell_stderr)


if __name__ == "__main__":
    e2e_main.run(globals())
