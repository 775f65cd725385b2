"""A page whose web process dies, in the real shell: the main window loads its page again, a
second death within minutes sends it to the start page's display-problem mode (which waits for
the user), and a print window closes; links handed over afterwards still reach the page."""

import json
import os
import signal
import subprocess
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

HOSTED = "https://localhost/"
CRASH_PAGE = "qel-shell://localhost/index.html?recover=webkit-crash"


def descendants(pid):
    """The process ids below `pid`, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def web_processes(session):
    """The shell's web content processes (not the network process)."""
    pids = []
    for pid in descendants(session.shell.pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip().startswith("WebKitWebProces"):
                    pids.append(pid)
        except OSError:
            pass
    return pids


def kill(pids):
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def finished_loads(session, url):
    return sum(1 for e in session.probe_events() if e[0] == "finished" and e[-1] == url)


def deep_links(session):
    links = []
    for line in session.demo_requests().splitlines():
        if line.startswith("REPORT "):
            finding = json.loads(line[len("REPORT "):])
            if finding.get("step") == "deep-link":
                links.append(finding["value"])
    return links


class RendererRecovery(unittest.TestCase):
    def session(self, *demo_args):
        session = Session(BINARY, PROBE, demo=True, demo_args=demo_args)
        self.addCleanup(session.close)
        return session

    def test_one_death_reloads_the_page_and_a_second_goes_to_the_display_problem_page(self):
        session = self.session()
        session.start_shell()
        session.wait_for_load(HOSTED, timeout=120)
        session._wait_for(lambda: web_processes(session), "a web process", timeout=90)
        window = session.visible_windows()[0]
        time.sleep(1)
        loads = finished_loads(session, HOSTED)

        kill(web_processes(session))
        session._wait_for(lambda: finished_loads(session, HOSTED) > loads, "the page loaded again", timeout=90)
        session._wait_for(lambda: web_processes(session), "a new web process", timeout=90)
        self.assertEqual(session.visible_windows(), [window], "the same window")

        # The reloaded page takes links handed over by a later launch.
        second = subprocess.run([BINARY, "qel://open/world/8"], env=session.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        session._wait_for(lambda: "qel://open/world/8" in deep_links(session), "the link in the reloaded page", timeout=90)

        # A second death soon after: the start page in its display-problem mode, which stays.
        kill(web_processes(session))
        session.wait_for_load(CRASH_PAGE, timeout=90)
        loads = finished_loads(session, HOSTED)
        time.sleep(5)
        self.assertEqual(finished_loads(session, HOSTED), loads, "no launch by itself")
        self.assertEqual(session.probe_events()[-1][-1], CRASH_PAGE, "nothing started since")
        self.assertEqual(session.visible_windows(), [window])

        session.shell.terminate()
        session.wait_shell()
        lines = [line for line in session.shell_stderr.splitlines() if "process ended" in line]
        self.assertEqual(lines, [
            "window `main`: the page's process ended (crashed); loading the page again",
            "window `main`: the page's process ended (crashed) again; back to the start screen",
        ])

    def test_a_print_window_whose_page_process_dies_closes(self):
        session = self.session("--scenario", "print-window")
        session.start_shell()
        session.wait_for_load(HOSTED, timeout=120)
        main = session.visible_windows()[0]
        session._wait_for(lambda: web_processes(session), "a web process", timeout=90)
        before = set(web_processes(session))
        x, y, width, height = session.geometry(main)
        time.sleep(0.5)
        session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        session.wait_for_load(HOSTED + "print/demo", timeout=90)
        session._wait_for(lambda: len(session.visible_windows()) == 2, "the print window", timeout=90)

        # The print window's own process when it has one, else the one it shares with the
        # window that opened it.
        own = set(web_processes(session)) - before
        shared = not own
        loads = finished_loads(session, HOSTED)
        kill(own or before)
        session._wait_for(lambda: session.visible_windows() == [main], "the print window closed", timeout=90)
        if shared:
            session._wait_for(lambda: finished_loads(session, HOSTED) > loads, "the main window's page again", timeout=90)
        session.shell.terminate()
        session.wait_shell()
        lines = [line for line in session.shell_stderr.splitlines() if "process ended" in line]
        self.assertIn("window `print-0`: the page's process ended (crashed); the window is closed", lines)
        self.assertEqual(len(lines), 2 if shared else 1, lines)


if __name__ == "__main__":
    e2e_main.run(globals())
