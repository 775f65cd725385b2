"""Runs benchmark pages of the demo hosted origin (demo/site/bench/) in the real shell and in
bare engine programs, on an Xvfb display of their own, and collects what the pages report.

Uses the end-to-end tests' Session for the display, the demo origin and a private HOME.
"""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import Session  # noqa: E402

CERTIFICATE = REPO / "demo" / "tls" / "localhost.crt"


class PageBench:
    def __init__(self, scenario, size):
        self.session = Session("", window_manager=False, demo=True,
                               demo_args=("--scenario", scenario, "--bench-size", str(size)))
        try:
            self._check_own_origin()
        except Exception:
            self.session.close()
            raise

    def _check_own_origin(self):
        # Another program on port 443 would answer the health probe as well: make sure the
        # requests reach the demo origin this bench started.
        deadline = time.monotonic() + 20
        while "GET /api/health" not in self.session.demo_requests():
            if self.session.demo.poll() is not None or time.monotonic() > deadline:
                last = (self.session.demo_requests().strip().splitlines() or [""])[-1]
                raise RuntimeError(f"the demo origin did not start (is port 443 in use?): {last}")
            self.session._probe_demo()
            time.sleep(0.1)

    def reports(self):
        return [json.loads(line[len("REPORT "):]) for line in self.session.demo_requests().splitlines()
                if line.startswith("REPORT ")]

    def private_env(self, name):
        """The session's environment with a HOME of its own, for a program whose profile must
        not meet the others' (an earlier build of the shell, say)."""
        home = self.session.tmp / f"home-{name}"
        env = dict(self.session.env, HOME=str(home))
        for key, folder in (("XDG_DATA_HOME", ".local/share"), ("XDG_STATE_HOME", ".local/state"),
                            ("XDG_CACHE_HOME", ".cache"), ("XDG_CONFIG_HOME", ".config")):
            env[key] = str(home / folder)
        home.mkdir(exist_ok=True)
        return env

    def run(self, args, timeout, last_step="done", env=None):
        """Runs a program until its page reports `last_step`; answers the reports of this run."""
        before = len(self.reports())
        log = self.session.tmp / f"{pathlib.Path(args[0]).name}.log"
        with open(log, "a") as out:
            proc = subprocess.Popen([str(a) for a in args], env=env or self.session.env, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        try:
            deadline = time.monotonic() + timeout
            while not any(r.get("step") == last_step for r in self.reports()[before:]):
                if proc.poll() is not None:
                    raise RuntimeError(f"{args[0]} ended ({proc.returncode}) before its page was done:\n"
                                       + log.read_text()[-2000:])
                if time.monotonic() > deadline:
                    requests = self.session.demo_requests().splitlines()[-5:]
                    raise TimeoutError(f"{args[0]}: its page was not done within {timeout} s; the last "
                                       "requests to the demo origin:\n" + "\n".join(requests))
                time.sleep(0.1)
        finally:
            try:
                # The engine's own processes share the program's process group.
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        return self.reports()[before:]

    def close(self):
        self.session.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
