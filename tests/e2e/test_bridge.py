"""The command bridge from a hosted page in the real shell."""

import pathlib
import shutil
import tempfile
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

    def test_a_page_back_from_the_back_forward_cache_still_calls(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "back-forward"))
        self.addCleanup(session.close)
        session.start_shell()
        back = session.wait_for_findings("back")["back"]["value"]
        self.assertTrue(back["restored"], "the engine kept the page in its back-forward cache")
        self.assertEqual(back["call"], {"ok": True, "value": None})

    def test_without_its_web_process_extension_every_call_fails_clearly(self):
        # The programs alone, without the folder of the extension beside them.
        folder = pathlib.Path(tempfile.mkdtemp(prefix="qel-no-extension-"))
        self.addCleanup(shutil.rmtree, folder)
        for name in ("qel-desktop", "qel-desktop-shell"):
            shutil.copy2(pathlib.Path(BINARY).with_name(name), folder / name)
        session = Session(folder / "qel-desktop", PROBE, demo=True, demo_args=("--scenario", "bridge"))
        self.addCleanup(session.close)
        session.start_shell()
        findings = session.wait_for_findings("version")
        unavailable = {"ok": False, "error": "the shell's bridge is not available"}
        for step in ("update_state", "restart_app", "Update_State", "updater", "version"):
            self.assertEqual({k: findings[step][k] for k in ("ok", "error")}, unavailable, step)
        session.shell.kill()
        self.assertIn("the shell's bridge extension is missing", session.shell.communicate()[1])


if __name__ == "__main__":
    e2e_main.run(globals())
