"""The row cache from a hosted page in the real shell."""

import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


class RowCache(unittest.TestCase):
    def test_a_hosted_page_opens_a_cache_writes_and_reads_rows(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "row-cache"))
        self.addCleanup(session.close)
        session.start_shell()
        findings = session.wait_for_findings("missing")
        self.assertEqual(findings["open"]["value"], "sqlite:rows.sqlite")
        self.assertEqual(findings["insert"]["value"], {"rowsAffected": 2, "lastInsertId": 2})
        self.assertEqual(findings["select"]["value"], [
            {"id": 1, "name": "harbour", "seen": 0.5},
            {"id": 2, "name": "valley's end", "seen": None},
        ])
        self.assertFalse(findings["invalid"]["ok"])
        self.assertFalse(findings["missing"]["ok"])
        self.assertIn("`db`", findings["missing"]["error"])
        data = session.home / ".local/share/app.qel.desktop"
        self.assertTrue((data / "rows.sqlite").is_file())
        self.assertFalse((session.home / ".local/share/escape.sqlite").exists())


if __name__ == "__main__":
    e2e_main.run(globals())
