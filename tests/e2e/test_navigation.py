"""Navigation policy and load watchdog in the real shell, against the demo hosted origin."""

import pathlib
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

HOSTED = "https://localhost/"


def install_recording_browser(session):
    """Makes a script that records the addresses it is given the session's default browser."""
    record = session.tmp / "opened.txt"
    script = session.tmp / "record-url.sh"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    script.chmod(0o755)
    apps = session.home / ".local/share/applications"
    apps.mkdir(parents=True)
    (apps / "qel-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recording browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    config = session.home / ".config"
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=qel-test-browser.desktop\n"
        "x-scheme-handler/https=qel-test-browser.desktop\n")
    return record


class Navigation(unittest.TestCase):
    def session(self, *demo_args):
        session = Session(BINARY, PROBE, demo=True, demo_args=demo_args)
        self.addCleanup(session.close)
        return session

    def test_external_link_opens_in_the_browser_and_the_window_stays(self):
        session = self.session("--scenario", "external-link")
        record = install_recording_browser(session)
        session.start_shell()
        session.wait_for_load(HOSTED)
        session._wait_for(lambda: record.exists() and record.read_text().strip(), "the browser to be asked")
        self.assertEqual(record.read_text().splitlines(), ["https://example.com/docs"])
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
