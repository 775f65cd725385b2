"""The command bridge from a hosted page in the real shell."""

import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


class Bridge(unittest.TestCase):
    def test_commands_refusals_and_events_from_the_hosted_page(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "bridge"))
        self.addCleanup(session.close)
        session.start_shell()
        findings = session.wait_for_findings("event")
        self.assertEqual(findings["update_state"], {"step": "update_state", "ok": True, "value": None})
        self.assertFalse(findings["restart_app"]["ok"])
        self.assertIn("unrecognised command", findings["restart_app"]["error"])
        for refused in ("Update_State", "updater"):
            self.assertFalse(findings[refused]["ok"])
            self.assertIn("not allowed", findings[refused]["error"])
        self.assertEqual(findings["version"]["value"], "0.1.24")
        self.assertEqual(findings["event"]["value"], {"text": "</script>\u2028'\""})


if __name__ == "__main__":
    e2e_main.run(globals())
