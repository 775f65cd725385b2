"""Frames, pop-ups and origins in the real shell: embeds load without the window's policy, every
window request of the window's own document reaches the shell, and the bridge goes by the
document's real origin."""

import subprocess
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

HOSTED = "https://localhost/"
SECOND_PORT = "8443"


class Frames(unittest.TestCase):
    def session(self, scenario):
        session = Session(BINARY, PROBE, demo=True,
                          demo_args=("--scenario", scenario, "--second-port", SECOND_PORT))
        self.addCleanup(session.close)
        opened = session.install_recording_opener("http", "https", "mailto")
        session.start_shell()
        return session, opened

    def test_embeds_load_and_never_reach_the_opener(self):
        session, opened = self.session("embeds")
        frames = session.wait_for_findings("frames")["frames"]["value"]
        self.assertEqual(sorted(frames["heard"]), ["blob", "data", "other-origin", "srcdoc"])
        other = frames["heard"]["other-origin"]
        self.assertEqual(other["origin"], f"https://localhost:{SECOND_PORT}")
        self.assertFalse(other["opened"], "an embed opens no window without a click")
        self.assertFalse(other["nestedOpened"], "nor through an empty frame of its own")
        self.assertEqual(frames["blank"], "about:blank")
        time.sleep(1)  # the embed's mail address, had it gone anywhere
        self.assertEqual(opened(), [])
        loads = [e[-1] for e in session.probe_events() if e[0] == "finished"]
        self.assertEqual(loads[-1], "https://localhost/embeds.html", "the window stays on the page")
        self.assertEqual(len(session.visible_windows()), 1)

    def test_an_embed_sends_the_window_nowhere_without_the_user(self):
        session, opened = self.session("embed-goes-top")
        session.wait_for_findings("frames")
        time.sleep(1.5)
        loads = [e[-1] for e in session.probe_events() if e[0] == "finished"]
        self.assertTrue(loads[-1].startswith("https://localhost/embeds.html"), loads)
        self.assertEqual(opened(), [])

    def test_the_window_sent_to_a_mail_address_asks_the_mail_program_and_stays(self):
        session, opened = self.session("mail-link")
        session._wait_for(opened, "the mail program to be asked")
        time.sleep(1)
        self.assertEqual(opened(), ["mailto:help@example.com"])
        loads = [e[-1] for e in session.probe_events() if e[0] == "finished"]
        self.assertEqual(loads[-1], HOSTED, "the window stays on the hosted page")

    def test_the_page_opens_one_window_at_a_time_without_a_click(self):
        session, opened = self.session("open-without-gesture")
        findings = session.wait_for_findings("print")
        self.assertEqual(findings["opened"]["value"],
                         {"print": True, "external": False, "sign-in": False, "more": 0})
        self.assertEqual(findings["print"], {"step": "print", "origin": "https://localhost", "ok": True,
                                             "value": None})
        time.sleep(1)
        self.assertEqual(opened(), [])
        self.assertEqual(len(session.visible_windows()), 2, "the page and one print window")

    def test_events_stay_with_the_document_that_listened(self):
        session, _ = self.session("sandboxed-listener")
        findings = session.wait_for_findings("sandboxed-listening")
        self.assertEqual(findings["sandboxed-listening"]["origin"], "null")
        # A link handed over now finds no document of the page listening.
        second = subprocess.run([BINARY, "qel://callback?token=SECRET"], env=session.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        time.sleep(1.5)
        self.assertNotIn("sandboxed-heard", session.findings())

    def test_a_document_with_an_opaque_origin_gets_nothing_from_the_bridge(self):
        session, _ = self.session("sandboxed-page")
        found = session.wait_for_findings("sandboxed-page")["sandboxed-page"]
        self.assertEqual(found["origin"], "null")
        self.assertEqual(found["error"], 'update_state not allowed on window "main" for null')

    def test_a_print_window_opened_from_a_sandboxed_frame_is_refused(self):
        session, _ = self.session("sandboxed-print")
        session.wait_for_load("https://localhost/sandboxed-frame.html")
        x, y, width, height = session.geometry(session.visible_windows()[0])
        time.sleep(0.5)
        session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        found = session.wait_for_findings("print")["print"]
        self.assertEqual(found["origin"], "null")
        self.assertFalse(found["ok"])
        self.assertRegex(found["error"], r'^update_state not allowed on window "print-\d+" for null$')

    def test_calls_pending_when_the_document_is_replaced_are_rejected(self):
        session, _ = self.session("document-open")
        found = session.wait_for_findings("document-open")["document-open"]["value"]
        gone = {"ok": False, "error": "the document that made the call was replaced"}
        self.assertEqual(found, {"pending": gone, "later": gone})


if __name__ == "__main__":
    e2e_main.run(globals())
