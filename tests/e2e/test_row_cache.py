"""The row cache from a hosted page in the real shell."""

import os
import pathlib
import subprocess
import time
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

    def test_a_page_that_uses_up_the_descriptors_leaves_the_shell_serving(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "many-caches"))
        self.addCleanup(session.close)
        session.start_shell()
        wait_for_step(session, "caches-ready")
        pid = shell_process(session)
        # A few descriptors more than the shell holds now: the page runs out of them long
        # before it reaches the number of caches the shell allows.
        in_use = len(os.listdir(f"/proc/{pid}/fd"))
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={in_use + 24}"], check=True)
        caches = wait_for_step(session, "caches")["caches"]["value"]
        self.assertLess(caches["opened"], 64)
        self.assertTrue(caches["errors"], "each refusal is answered")

        # The shell rests: no thread spins on what it cannot have.
        before = cpu_ticks(pid)
        time.sleep(5)
        self.assertLess(cpu_ticks(pid) - before, 100, "clock ticks used in 5 s of rest")

        # A later launch still hands its link over, and the page hears it.
        later = subprocess.run([BINARY, "qel://after/exhaustion"], env=session.env, timeout=60,
                               capture_output=True, text=True)
        self.assertEqual(later.returncode, 0, later.stderr)
        session._wait_for(lambda: session.findings().get("deep-link", {}).get("value") == "qel://after/exhaustion",
                          "the link in the page", timeout=30)
        self.assertIsNone(session.shell.poll(), "the shell runs on")

    def test_a_transaction_ends_only_with_its_document(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "row-cache-transactions"))
        self.addCleanup(session.close)
        session.start_shell()
        findings = wait_for_step(session, "print-committed")
        # The acknowledged write of the print window must be on disk, whatever the shell had
        # pending: it is killed at once.
        session.shell.kill()
        session.shell.wait()
        expected = {
            # A link answered with 204 No Content and a stopped navigation keep the document,
            # and its transaction: the rest of it is written and it commits whole.
            "204": {"commit": "committed", "main": ["before 204", "after 204"]},
            "stop": {"commit": "committed", "main": ["before 204", "after 204", "before stop", "after stop"]},
            # A print window's transaction is its own; it ends when its document is replaced...
            "print-begun": ["print navigated away"],
            "print-navigated": {"before": [], "commit": "committed", "print": ["print next document"]},
            # ...and when its window closes; the main window's transaction is never touched.
            "main-committed": {"commit": "committed", "main": [
                "before 204", "after 204", "before stop", "after stop", "main open", "main after prints"]},
        }
        for step, value in expected.items():
            with self.subTest(step=step):
                self.assertEqual(findings[step], {"step": step, "ok": True, "value": value})
        self.assertEqual({e[1] for e in session.probe_events() if e[0] == "failed" and "no-content" in e[1]},
                         {"https://localhost/api/demo/no-content?tag=link",
                          "https://localhost/api/demo/no-content?tag=stop&hold=20"},
                         "both navigations ended without a new document")

        session.start_shell()
        restarted = wait_for_step(session, "restarted")["restarted"]
        self.assertEqual(restarted["value"], {
            "main": expected["main-committed"]["main"],
            "print": ["print next document", "print durable"],
        })

    def test_a_page_opening_database_after_database_meets_the_limit_and_links_still_arrive(self):
        # 256 descriptors: without the limit the page would take them all before 300 databases.
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "row-cache-many"))
        self.addCleanup(session.close)
        session.binary = "prlimit"
        session.start_shell("--nofile=256:256", BINARY)
        findings = wait_for_step(session, "still-open")
        # The limit counts every database of the process, the demo page's own included.
        many = findings["many"]["value"]
        self.assertEqual(many["refusal"],
                         "too many open databases: at most 64 may be open at once; close one first")
        self.assertTrue(60 <= many["opened"] <= 64, many)
        self.assertEqual(findings["still-open"]["value"], [{"one": 1}])

        # A later launch still hands its link over, and it arrives.
        second = subprocess.run([BINARY, "qel://open/after-many"], env=session.env, timeout=40,
                                capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        session._wait_for(lambda: "qel://open/after-many" in session.demo_requests(),
                          "the handed-over address")


def shell_process(session):
    """The pid of the process that runs the shell (the launcher becomes it, or starts it)."""
    pid = session.shell.pid
    if pathlib.Path(f"/proc/{pid}/exe").resolve().name == "qel-desktop-shell":
        return pid
    children = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    return int(children[0])


def cpu_ticks(pid):
    """User and system time the process has used, in clock ticks."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_for_step(session, step):
    """The scenario's findings once it has reported `step`; fails at once on a failed step."""
    try:
        session._wait_for(lambda: step in session.findings() or "failed" in session.findings(),
                          f"the scenario's step {step!r}", timeout=120)
    except TimeoutError as timeout:
        state = "running" if session.shell.poll() is None else f"ended with {session.shell.returncode}"
        raise AssertionError(f"{timeout}; the shell is {state}; the demo origin was asked:\n"
                             + session.demo_requests()[-4000:]) from None
    findings = session.findings()
    if "failed" in findings:
        raise AssertionError(f"the scenario failed: {findings['failed']}")
    return findings


if __name__ == "__main__":
    e2e_main.run(globals())
