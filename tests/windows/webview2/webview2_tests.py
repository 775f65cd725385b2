#!/usr/bin/env python3
"""The WebView2 backend under Wine, over the stand-in engine; one case per run:

    webview2_tests.py CASE

The programs come from the environment that ctest sets (tests/windows/webview2/
CMakeLists.txt): QEL_WEBVIEW2_STAND_IN_TEST, QEL_WEBVIEW2_EVENT_LOOP_TEST,
QEL_STAND_IN_CONTROL; the prefix is the one of
tests/windows (wine_tests.py make_prefix). Webviews live in windows, and Wine makes windows
only with a display: each program that has them runs on an Xvfb screen of its own.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from wine_tests import expect, expect_equal, fail, text_of, wait_for, wine, wine_environment  # noqa: E402

STAND_IN_TEST = os.environ.get("QEL_WEBVIEW2_STAND_IN_TEST", "")
CONTROL = os.environ.get("QEL_STAND_IN_CONTROL", "")
EVENT_LOOP_TEST = os.environ.get("QEL_WEBVIEW2_EVENT_LOOP_TEST", "")
XVFB_RUN = os.environ.get("QEL_XVFB_RUN") or "xvfb-run"


class OnScreen:
    """A Wine program started in the background on a virtual screen of its own."""

    def __init__(self, *args, env=None, screen="1920x1080x24"):
        # A Wine server left by a program without a screen (the prefix's set-up, the adapter
        # tests) would give this program no display driver: it is ended first, so that this
        # program's own server starts on the virtual screen.
        subprocess.run(["wineserver", "-k"], env=wine_environment(env), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [XVFB_RUN, "--auto-servernum", "--server-args", f"-screen 0 {screen}", "wine", *args],
            env=wine_environment(env), stdout=self.out, stderr=self.err)

    def output(self):
        return text_of(self.out), text_of(self.err)

    def wait(self, timeout=120):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail(f"the program did not end: {self.output()}")
        return self.process.returncode


def stand_in():
    """The COM plumbing's cases, each driven through the stand-in's in-process control."""
    program = OnScreen(STAND_IN_TEST)
    code = program.wait()
    out, err = program.output()
    print(out, end="")
    expect(code == 0, f"the stand-in cases failed ({code}):\n{err}")


def event_loop():
    """The event loop's tasks and end, and the engine's start with its folder and arguments."""
    code, out, err = wine(EVENT_LOOP_TEST, check=False)
    print(out, end="")
    expect(code == 0, f"the event loop cases failed ({code}):\n{err}")


def control(pipe, request):
    code, out, err = wine(CONTROL, pipe, json.dumps(request), check=False)
    expect(code == 0, f"the control program failed ({code}) on {request}: {out}{err}")
    return json.loads(out)


def stand_in_pipe():
    """The stand-in driven from outside the process, as the tests of qel-desktop.exe drive it:
    commands over its pipe, events raised on the program's own event loop."""
    pipe = f"qel-stand-in-{os.getpid()}"
    program = OnScreen(STAND_IN_TEST, "serve", env={"QEL_STAND_IN_PIPE": pipe})
    try:
        wait_for(lambda: program.process.poll() is not None or "ready" in program.output()[0],
                 "the program to start", timeout=60)
        expect(program.process.poll() is None, f"the program ended at once: {program.output()}")

        record = control(pipe, {"op": "navigate", "webview": 1, "uri": "https://blocked.test/"})
        expect_equal(record["cancelled"], True, "a navigation the program's handler cancels")
        record = control(pipe, {"op": "navigate", "webview": 1, "uri": "https://example.test/"})
        expect_equal(record["cancelled"], False, "a navigation it lets through")

        outcome = control(pipe, {"op": "new_window", "webview": 1, "uri": "https://example.test/pop"})
        expect_equal(outcome, {"handled": True, "new_window": 2},
                     "a new window answered after the program's deferral")

        control(pipe, {"op": "web_message", "webview": 1, "source": "https://example.test/",
                       "json": json.dumps({"operation": "ping"})})
        state = control(pipe, {"op": "state"})
        posted = [json.loads(p["json"]) for p in state["webviews"][0]["posted"]]
        expect_equal(posted, [{"source": "https://example.test/", "message": {"operation": "ping"},
                               "is_text": False}], "what the page received")
        expect_equal(control(pipe, {"op": "no such op"}), {"error": "unknown op: no such op"},
                     "an unknown command")

        # The program ends on the request, so its answer may not cross the pipe before it goes.
        wine(CONTROL, pipe, json.dumps({"op": "close_request", "webview": 1}), check=False)
        expect_equal(program.wait(), 0, "the program's status after the page asked to close")
    finally:
        if program.process.poll() is None:
            program.process.kill()


CASES = {f.__name__: f for f in (stand_in, stand_in_pipe, event_loop)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(f"usage: webview2_tests.py {{{'|'.join(CASES)}}}")
    began = time.monotonic()
    CASES[sys.argv[1]]()
    print(f"{sys.argv[1]}: passed in {time.monotonic() - began:.1f} s")
