"""The shell against the local demo hosted origin: hand-over over trusted TLS, and the web
engine's cookies kept from one launch to the next."""

import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


class HostedOrigin(unittest.TestCase):
    def test_hand_over_and_cookies_across_launches(self):
        session = Session(BINARY, PROBE, demo=True)
        self.addCleanup(session.close)

        session.start_shell()
        session.wait_for_request("GET /api/health")
        session.wait_for_load("https://localhost/")
        self.assertIn("GET /\n", session.demo_requests() + "\n", "first visit carries no cookie")
        failures = [e for e in session.probe_events() if e[0] == "failed"]
        self.assertEqual(failures, [], "no load failed (the demo certificate is trusted)")
        window = session.visible_windows()[0]
        session.close_window(window)
        self.assertEqual(session.wait_shell(), 0)

        session.start_shell()
        session.wait_for_request("GET / visit=1")
        session.close_window(session.visible_windows()[0])
        self.assertEqual(session.wait_shell(), 0)


if __name__ == "__main__":
    e2e_main.run(globals())
