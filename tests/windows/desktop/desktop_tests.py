#!/usr/bin/env python3
"""qel-desktop.exe under Wine over the stand-in engine, one case per run:

    desktop_tests.py CASE

The programs come from the environment that ctest sets (tests/windows/desktop/CMakeLists.txt):
QEL_DESKTOP (a test copy beside the stand-in), QEL_DESKTOP_SDK_LOADER (a copy beside the SDK's
own loader), QEL_STAND_IN_CONTROL, QEL_XVFB, QEL_HOSTED_HOST; the prefix is the one of
tests/windows (wine_tests.py make_prefix). Each program runs on an Xvfb screen of the case's
own, whose windows the case reads as the Linux tests do (xwininfo, xprop).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from wine_tests import (WEBVIEW2_RUNTIME_KEY, WINESERVER, drive_c, expect, expect_equal, fail, text_of, user_dir,  # noqa: E402
                        wait_for, windows_path, wine, wine_environment)

REPO = Path(__file__).resolve().parents[3]

DESKTOP = os.environ.get("QEL_DESKTOP", "")
SDK_LOADER_COPY = os.environ.get("QEL_DESKTOP_SDK_LOADER", "")
CONTROL = os.environ.get("QEL_STAND_IN_CONTROL", "")
TEST_INSTALLER = os.environ.get("QEL_TEST_INSTALLER", "")
MESSAGE_BOX_READER = os.environ.get("QEL_MESSAGE_BOX_READER", "")
IDENTIFIER = os.environ.get("QEL_APP_IDENTIFIER", "")
XVFB = os.environ.get("QEL_XVFB") or "Xvfb"
HOSTED = "https://" + os.environ.get("QEL_HOSTED_HOST", "localhost")
ASSETS = "http://qel-shell.localhost"
# Nothing a test navigates to may start the machine's own browser.
QUIET = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"}


class Screen:
    """An Xvfb server of the case's own."""

    def __init__(self, size):
        self.number = next(n for n in range(140, 400) if not Path(f"/tmp/.X{n}-lock").exists()
                           and not Path(f"/tmp/.X11-unix/X{n}").exists())
        self.display = f":{self.number}"
        self.process = subprocess.Popen([XVFB, self.display, "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: Path(f"/tmp/.X11-unix/X{self.number}").exists(), "the Xvfb screen", timeout=20)

    def x(self, *args):
        return subprocess.run(list(args), env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True, check=True).stdout

    def windows(self):
        """{title: (x, y, width, height, mwm decorations)} of the program's mapped top-level
        windows, as Wine made them in X."""
        found = {}
        for line in self.x("xwininfo", "-root", "-children").splitlines():
            line = line.strip()
            if '("qel-desktop.exe"' not in line or "Default IME" in line:
                continue
            window = line.split()[0]
            info = self.x("xwininfo", "-id", window)
            if "Map State: IsViewable" not in info:
                continue
            fields = dict(part.strip().split(":", 1) for part in info.splitlines() if ":" in part)
            hints = self.x("xprop", "-id", window, "_MOTIF_WM_HINTS")
            decorations = int(hints.split("=")[1].split(",")[2], 16) if "=" in hints else None
            title = line.split('"')[1]
            found.setdefault(title, []).append((int(fields["Absolute upper-left X"]),
                                                int(fields["Absolute upper-left Y"]),
                                                int(fields["Width"]), int(fields["Height"]), decorations))
        return found

    def stop(self):
        self.process.kill()
        self.process.wait()


class Desktop:
    """qel-desktop.exe started on a screen, with the stand-in's pipe to drive it."""

    def __init__(self, size="1920x1080", env=None):
        subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.screen = Screen(size)
        self.pipe = f"qel-desktop-test-{os.getpid()}"
        self.env = {**QUIET, "DISPLAY": self.screen.display, "QEL_STAND_IN_PIPE": self.pipe, **(env or {})}
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["wine", DESKTOP], env=wine_environment(self.env),
                                        stdout=self.out, stderr=self.err)
        wait_for(self.started, "the main window's start page", timeout=90)

    def started(self):
        if self.process.poll() is not None:
            fail(f"qel-desktop.exe ended at once ({self.process.returncode}): {self.output()}")
        code, out, _ = wine(CONTROL, self.pipe, json.dumps({"op": "state"}), env=self.env, check=False)
        if code != 0:
            return False
        views = json.loads(out)["webviews"]
        return bool(views) and views[0]["source"] == ASSETS + "/index.html"

    def output(self):
        return text_of(self.out), text_of(self.err)

    def command(self, request):
        code, out, err = wine(CONTROL, self.pipe, json.dumps(request), env=self.env, check=False)
        expect(code == 0, f"the control program failed ({code}) for {request}: {out}{err}")
        return json.loads(out)

    def state(self):
        state = self.command({"op": "state"})
        expect_equal(state["unimplemented"], [], "engine calls the stand-in does not offer")
        expect_equal(state["failures"], {"wrong_thread": [], "abandoned_deferrals": 0},
                     "engine calls from another thread, and deferrals never completed")
        return state

    def view(self, view_id):
        return next(v for v in self.state()["webviews"] if v["id"] == view_id)

    def stop(self):
        """Closes every window the way a page does; the program then ends with status 0."""
        try:
            for view in self.state()["webviews"]:
                if not view["closed"]:
                    self.command({"op": "close_request", "webview": view["id"]})
            self.process.wait(timeout=60)
            expect_equal(self.process.returncode, 0, f"the status once every window closed {self.output()}")
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.screen.stop()


def call(desktop, view_id, source, operation, origin=None, args=None, call_id=1):
    """A call of the page interface as a web message from the document at `source`; answers
    the reply the page receives, or None."""
    message = {"operation": operation, "args": json.dumps(args or {}), "id": call_id,
               "origin": origin if origin is not None else source_origin(source)}
    desktop.command({"op": "web_message", "webview": view_id, "source": source, "json": json.dumps(message)})
    for posted in reversed(desktop.view(view_id)["posted"]):
        reply = json.loads(posted["string"]) if "string" in posted else None
        if reply and reply.get("id") == call_id:
            return reply
    return None


def source_origin(source):
    scheme, rest = source.split("://", 1)
    return f"{scheme}://{rest.split('/', 1)[0]}"


# --- cases ---------------------------------------------------------------------------------

def read_message_box(screen):
    """The message box some program shows on the screen, answered with OK: {title, text}."""
    code, out, err = wine(MESSAGE_BOX_READER, "90", env={**QUIET, "DISPLAY": screen.display}, check=False,
                          timeout=120)
    expect(code == 0, f"no message box: {out}{err}")
    return json.loads(out.strip().splitlines()[-1])


def no_runtime():
    """Without the WebView2 Runtime the program ends with the engine's reason, on standard error
    and in a message box the user reads: the stand-in's forced failure, and the SDK's own
    loader, which finds no runtime under Wine; so does an engine that cannot make the main
    window's webview."""
    subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine("reg", "delete", WEBVIEW2_RUNTIME_KEY, "/f", check=False)
    screen = Screen("1280x800")
    try:
        no_engine = "error while running qel desktop: cannot start the WebView2 engine: "
        # (program, environment, what the line begins with, the error it ends with)
        cases = ((DESKTOP, {"QEL_STAND_IN_ENVIRONMENT_ERROR": "0x80070002"}, no_engine, "0x80070002"),
                 (SDK_LOADER_COPY, {}, no_engine, "0x80070002"),
                 # An engine that starts but cannot make the main window's webview.
                 (DESKTOP, {"QEL_STAND_IN_CONTROLLER_ERROR": "0x80070005"},
                  "error while running qel desktop: cannot create the webview: ", "0x80070005"))
        for program, env, begins, error in cases:
            out_file, err_file = tempfile.TemporaryFile(), tempfile.TemporaryFile()
            process = subprocess.Popen(["wine", program], stdout=out_file, stderr=err_file,
                                       env=wine_environment({**QUIET, "DISPLAY": screen.display, **env}))
            box = read_message_box(screen)
            code = process.wait(timeout=60)
            err = text_of(err_file)
            lines = [line for line in err.strip().splitlines() if line.startswith("error while running")]
            expect(code == 1 and len(lines) == 1 and lines[0].startswith(begins)
                   and lines[0].endswith(f"({error})"), f"{program} {env}: status {code}, standard error {err!r}")
            expect_equal(box, {"title": "qel", "text": lines[0]}, "the message box the user reads")
            print(lines[0])
    finally:
        screen.stop()
        wine("reg", "add", WEBVIEW2_RUNTIME_KEY, "/v", "pv", "/t", "REG_SZ", "/d", "142.0.0.0", "/f")


def geometry():
    """The main window: the largest 16:9 size within 80 % x 85 % of the screen's logical size,
    centred in the work area, frameless (no decorations asked of X), with the webview filling
    it; at 120 DPI (scale 1.25) the same pixels are 1228.8 x 691.2 logical pixels."""
    desktop_key = r"HKCU\Control Panel\Desktop"
    # (screen, DPI, (x, y, width, height) in pixels, inner size in logical pixels, scale)
    for size, dpi, expected, inner, scale in (
            ("1920x1080", 96, (192, 108, 1536, 864), {"width": 1536, "height": 864}, 1),
            ("3440x1440", 96, (632, 108, 2176, 1224), {"width": 2176, "height": 1224}, 1),
            ("1920x1080", 120, (192, 108, 1536, 864), {"width": 1228.8, "height": 691.2}, 1.25)):
        wine("reg", "add", desktop_key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        desktop = Desktop(size)
        try:
            windows = wait_for(lambda: desktop.screen.windows().get("qel"), "the main window")
            expect_equal(windows, [(*expected, 0)], f"the main window on {size} at {dpi} DPI (x, y, w, h, decorations)")
            main = desktop.view(1)
            expect_equal(main["bounds"], [0, 0, expected[2], expected[3]], "the webview's bounds")
            expect_equal((main["visible"], main["settings"]["IsWebMessageEnabled"]), (True, True),
                         "the webview shown, with web messages")
            source = ASSETS + "/index.html"
            expect_equal((call(desktop, 1, source, "window:inner-size", call_id=1)["value"],
                          call(desktop, 1, source, "window:scale-factor", call_id=2)["value"]),
                         (inner, scale), "the inner size and scale factor the page reads")
        finally:
            desktop.stop()
            wine("reg", "delete", desktop_key, "/v", "LogPixels", "/f", check=False)


# Address -> allowed in the main window (the others are handed to the system or refused).
MAIN_WINDOW_ADDRESSES = [
    (ASSETS + "/index.html?recover=slow&attempt=1", True),
    (HOSTED + "/", True),
    (HOSTED + "/worlds/42", True),
    ("about:blank", True),
    (f"blob:{HOSTED}/0f3c", True),
    (HOSTED + "/site/about", False),
    ("https://example.com/", False),
    ("http://example.com/", False),
    ("mailto:team@example.com", False),
    ("qel://open/world/1", False),
    ("file:///C:/windows/win.ini", False),
    ("data:text/html,hi", False),
    ("about:srcdoc", False),
    ("blob:https://example.com/0f3c", False),
]
# What an iframe may load, by the frame rule.
IFRAME_ADDRESSES = [
    ("https://example.com/embed", True),
    ("http://example.com/embed", True),
    ("about:srcdoc", True),
    ("data:text/html,hi", True),
    (ASSETS + "/index.html", False),
    ("file:///C:/windows/win.ini", False),
    ("qel://open/world/1", False),
    ("mailto:team@example.com", False),
]
# Requests for the asset host -> status; None: not the asset host, left to the network.
ASSET_REQUESTS = [
    (ASSETS + "/index.html", 200),
    (ASSETS + "/no-such-file.js", 404),
    ("http://qel-shell.localhost:8080/index.html", 404),
    ("https://qel-shell.localhost/index.html", 404),
    ("http://user@qel-shell.localhost/index.html", 404),
    ("http://qel-shell.localhost.example.com/index.html", None),
    ("http://other.localhost/index.html", None),
]


def navigation():
    """The main frame's navigations through the navigation hook, iframes' through the frame
    rule, and the asset host answered from the built-in assets."""
    desktop = Desktop()
    try:
        results = [(uri, not desktop.command({"op": "navigate", "webview": 1, "uri": uri})["cancelled"])
                   for uri, _ in MAIN_WINDOW_ADDRESSES]
        expect_equal(results, MAIN_WINDOW_ADDRESSES, "the main window's navigations (address, allowed)")

        frame = desktop.command({"op": "frame", "webview": 1, "name": "embed"})["frame"]
        results = [(uri, not desktop.command({"op": "frame_navigate", "frame": frame, "uri": uri})["cancelled"])
                   for uri, _ in IFRAME_ADDRESSES]
        expect_equal(results, IFRAME_ADDRESSES, "an iframe's navigations (address, allowed)")
        desktop.command({"op": "frame_destroy", "frame": frame})

        results = []
        for uri, _ in ASSET_REQUESTS:
            answer = desktop.command({"op": "resource", "webview": 1, "uri": uri})
            results.append((uri, answer["response"]["status"] if answer["filtered"] and answer["response"] else None))
        expect_equal(results, ASSET_REQUESTS, "requests for the asset host (address, status)")
        page = desktop.command({"op": "resource", "webview": 1, "uri": ASSETS + "/index.html"})["response"]
        expect("Content-Type: text/html" in page["headers"] and "<html" in page["body"],
               f"the start page's answer: {page['headers']}")
    finally:
        desktop.stop()


def new_windows():
    """A page's new-window requests: the sign-in pop-up keeps its frame and the page's size, a
    print window is frameless 900 x 1000, anything else opens nothing (and never the engine's
    own pop-up); an iframe opens nothing without a user gesture, the page one window at a time."""
    desktop = Desktop()
    try:
        sign_in = desktop.command({"op": "new_window", "webview": 1, "uri": "https://appleid.apple.com/auth",
                                   "features": {"left": 100, "top": 50, "width": 500, "height": 600}})
        printing = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/7"})
        expect_equal((sign_in["handled"], printing["handled"]), (True, True), "both requests answered")
        for uri, frame in (("https://example.com/", None), (ASSETS + "/index.html", None),
                           (HOSTED + "/print/8", {"name": "embed", "source": "https://example.com/embed"})):
            request = {"op": "new_window", "webview": 1, "uri": uri, "user_initiated": frame is None}
            if frame:
                request["frame"] = frame
            expect_equal(desktop.command(request), {"handled": True, "new_window": None},
                         f"a request for {uri} {'from an iframe ' if frame else ''}")
        # Without the user, the page's own document opens one window at a time, however many it
        # asks for; an iframe's requests, for a window or for the browser, open nothing.
        unasked = [desktop.command({"op": "new_window", "webview": 1, "uri": f"{HOSTED}/print/loop-{k}",
                                    "user_initiated": False})["new_window"] for k in range(4)]
        expect(unasked[0] is not None and unasked[1:] == [None] * 3,
               f"one window without the user, got {unasked}")
        for uri in (HOSTED + "/print/9", "https://example.com/away", "mailto:someone@example.com"):
            request = {"op": "new_window", "webview": 1, "uri": uri, "user_initiated": False,
                       "frame": {"name": "embed", "source": "https://example.com/embed"}}
            expect_equal(desktop.command(request), {"handled": True, "new_window": None},
                         f"an iframe's request for {uri} without the user")
        pop_up = desktop.view(sign_in["new_window"])
        print_view = desktop.view(printing["new_window"])
        expect_equal((pop_up["opener"], pop_up["source"], print_view["opener"], print_view["source"]),
                     (1, "https://appleid.apple.com/auth", 1, HOSTED + "/print/7"),
                     "the new windows' openers and the addresses the engine loaded into them")
        # A pop-up's own requests open nothing.
        expect_equal(desktop.command({"op": "new_window", "webview": sign_in["new_window"],
                                      "uri": "https://appleid.apple.com/more"}),
                     {"handled": True, "new_window": None}, "a request of the sign-in pop-up")

        windows = wait_for(lambda: (w := desktop.screen.windows()) and sum(map(len, w.values())) == 4 and w,
                           "four windows")
        (px, py, pw, ph, pdecorations), = windows["appleid.apple.com"]
        expect((pw, ph) == (500, 600) and pdecorations != 0,
               f"the sign-in pop-up: 500 x 600 with its frame, got {windows['appleid.apple.com']}")
        print_windows = [w for w in windows["qel"] if w[2:4] == (900, 1000)]
        expect(len(print_windows) == 2 and all(w[4] == 0 for w in print_windows),
               f"the print window: frameless 900 x 1000, got {windows['qel']}")
    finally:
        desktop.stop()


def bridge():
    """The bridge's access check on the caller's window and origin: the origin is the one the
    engine reports for the sending document, never a wider one the message claims."""
    desktop = Desktop()
    try:
        print_view = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/1"})["new_window"]
        pop_up = desktop.command({"op": "new_window", "webview": 1, "uri": "https://appleid.apple.com/a"})["new_window"]
        # (window, document, origin the message claims (None: the document's own), allowed)
        matrix = [
            (1, ASSETS + "/index.html", None, True),
            (1, HOSTED + "/worlds/1", None, True),
            (1, f"blob:{HOSTED}/0f3c", HOSTED, True),
            (1, "http://localhost:3000/dev", None, True),
            (1, "https://example.com/", None, False),
            (1, "https://example.com/", ASSETS, False),
            (1, "https://example.com/", HOSTED, False),
            (1, HOSTED + "/sandboxed", "null", False),
            (1, "about:blank", "null", False),
            (print_view, HOSTED + "/print/1", None, True),
            (pop_up, "https://appleid.apple.com/a", None, False),
            (pop_up, HOSTED + "/", None, False),
        ]
        results = []
        for number, (view, source, origin, _) in enumerate(matrix, start=1):
            reply = call(desktop, view, source, "app:name", origin=origin, call_id=number)
            expect(reply is not None, f"no reply for {source} in webview {view}")
            results.append((view, source, origin, reply["ok"]))
            if reply["ok"]:
                expect_equal(reply["value"], "qel", "the answer of app:name")
        expect_equal(results, matrix, "the access matrix (window, document, claimed origin, allowed)")

        # A document of the hosted origin that its response's policy sandboxes has an opaque
        # origin, whatever its address and whatever origin its messages claim; so has a window
        # it opens. (document, the response's headers or None for no response, allowed)
        csp = "Content-Security-Policy"
        documents = [
            ("/sandboxed", [(csp, "sandbox allow-scripts")], False),
            ("/next", [], True),
            ("/same-origin", [(csp, "sandbox allow-scripts allow-same-origin")], True),
            ("/report-only", [(csp + "-Report-Only", "sandbox")], True),
            ("/several", [("content-security-policy", "default-src 'self'"),
                          ("CONTENT-SECURITY-POLICY", "img-src *, SandBox allow-forms allow-scripts")], False),
            ("/no-content", [], False),  # a 204 leaves the sandboxed document in place
            ("/plain", [], True),
            ("/first-wins", [(csp, "sandbox allow-same-origin; sandbox")], True),
            ("/sandboxed#top", [(csp, "sandbox allow-scripts")], False),
        ]
        # The engine promises no order between a document's response and its content: the
        # table holds either way.
        for order, content_first in enumerate((False, True)):
            results = []
            for number, (path, headers, _) in enumerate(documents, start=200 + 100 * order):
                status = 204 if path == "/no-content" else 200
                record = desktop.command({"op": "navigate", "webview": 1, "uri": HOSTED + path,
                                          "response": {"status": status, "headers": headers,
                                                       "content_first": content_first}})
                expect(not record["cancelled"], f"the navigation to {path}")
                source = HOSTED + ("/several" if path == "/no-content" else path)
                reply = call(desktop, 1, source, "app:name", origin=HOSTED, call_id=number)
                expect(reply is not None, f"no reply for {path}")
                results.append((path, headers, reply["ok"]))
                if not reply["ok"]:
                    expect("null" in reply["value"] and HOSTED not in reply["value"],
                           f"the refusal names the opaque origin: {reply['value']}")
            expect_equal(results, documents, "the sandboxed documents (document, headers, allowed), "
                         + ("content before response" if content_first else "response before content"))

        desktop.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/sandboxed",
                         "response": {"headers": [(csp, "sandbox allow-scripts allow-popups")]}})
        opened = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/2"})["new_window"]
        expect(opened is not None, "the print window of the sandboxed document")
        desktop.command({"op": "navigate", "webview": opened, "uri": HOSTED + "/print/2",
                         "response": {"headers": []}})
        expect_equal(call(desktop, opened, HOSTED + "/print/2", "app:name", origin=HOSTED, call_id=500)["ok"],
                     False, "a call from the window a sandboxed document opened")
        desktop.command({"op": "navigate", "webview": 1, "uri": ASSETS + "/index.html"})

        # Events reach the documents that listen, as JSON values.
        expect_equal(call(desktop, 1, ASSETS + "/index.html", "event:listen", args={"event": "ping"},
                          call_id=100)["ok"], True, "listening")
        expect_equal(call(desktop, 1, ASSETS + "/index.html", "event:emit",
                          args={"event": "ping", "payload": {"n": 1}}, call_id=101)["ok"], True, "emitting")
        events = wait_for(lambda: [json.loads(p["json"]) for p in desktop.view(1)["posted"] if "json" in p],
                          "the event")
        expect_equal(events, [{"event": "ping", "payload": {"n": 1}}], "the events the page received")
    finally:
        desktop.stop()


def second_launch():
    """A second launch hands its qel: address to the running program, which tells the page that
    listens; the second launch ends at once with status 0 and opens nothing."""
    desktop = Desktop()
    try:
        expect_equal(call(desktop, 1, ASSETS + "/index.html", "event:listen", args={"event": "deep-link"})["ok"],
                     True, "listening for deep links")
        code, out, err = wine(DESKTOP, "qel://open/world/7", env=desktop.env, check=False)
        expect_equal((code, out, err.strip()), (0, "", ""), "the second launch's status and output")
        events = wait_for(lambda: [json.loads(p["json"]) for p in desktop.view(1)["posted"] if "json" in p],
                          "the deep link")
        expect_equal(events, [{"event": "deep-link", "payload": "qel://open/world/7"}], "what the page received")
        expect_equal(len(desktop.state()["webviews"]), 1, "the webviews after the second launch")
    finally:
        desktop.stop()


def update_launch():
    """At launch, an installer staged by an earlier run, and still offered by the update
    service, is started with the installer's arguments, and the program ends."""
    work = Path(tempfile.mkdtemp(prefix="qel-desktop-updates-"))
    updates = work / "updates"
    updates.mkdir()
    installer = updates / "qel-0.1.25-setup.exe"
    installer.write_bytes(Path(TEST_INSTALLER).read_bytes())
    signature = subprocess.run([str(REPO / "demo/update-signing/sign-update.sh"), str(installer), "0.1.25",
                                "windows-x86_64", IDENTIFIER], check=True, capture_output=True,
                               text=True).stdout.strip()
    (updates / "manifest.json").write_text(json.dumps({
        "version": "0.1.25", "notes": "test", "pub_date": "2026-12-01T12:00:00Z",
        "url": HOSTED + "/updates/qel-0.1.25-setup.exe", "signature": signature}))
    staging = user_dir() / "AppData" / "Local" / IDENTIFIER
    # A newer version that ran in this prefix before (the installer's update loop) would
    # raise the floor above the staged installer: start from a fresh installation's state.
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir(parents=True)
    (staging / "pending-update-0.1.25.exe").write_bytes(installer.read_bytes())
    (staging / "pending-update-0.1.25.exe.minisig").write_text(signature)
    record = drive_c() / "update-record.json"
    record.unlink(missing_ok=True)

    server = subprocess.Popen(["/usr/bin/python3", str(REPO / "demo/server.py"), "--updates", str(updates)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False)
    screen = Screen("1920x1080")
    try:
        wait_for(lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", "--cacert", str(REPO / "demo/tls/localhost.crt"),
                                         HOSTED + "/api/health"]).returncode == 0, "the update service")
        code, out, err = wine(DESKTOP, env={**QUIET, "DISPLAY": screen.display,
                                            "QEL_RECORD_FILE": windows_path(record)}, check=False, timeout=120)
        expect("qel 0.1.25 was downloaded earlier; installing it now" in err, f"the launch step's line: {err}")
        expect_equal(code, 0, f"the status once the installer started ({err})")
        data = json.loads(wait_for(lambda: record.exists() and record.read_text(), "the installer's record"))
        expect_equal(data["args"][1:], ["/P", "/R", "/UPDATE", "/ARGS"], "the installer's arguments")
    finally:
        server.kill()
        screen.stop()
        shutil.rmtree(work, ignore_errors=True)

def downloads():
    """Every download the engine starts is put to the shell: the hosted page's own are saved in
    the known Downloads folder under safe, unique names, once complete; an embed's only with
    the user's click; a sandboxed document's never. The user's files stay byte for byte, and the
    page hears of its own downloads only."""
    folder = user_dir() / "Downloads"
    folder.mkdir(parents=True, exist_ok=True)
    for path in folder.iterdir():
        path.unlink()
    user_files = {"report.pdf": b"the user's report", "big.bin": b"the user's big file",
                  "thesis.odt": b"the user's thesis"}
    for name, data in user_files.items():
        (folder / name).write_bytes(data)
    proposed = windows_path(folder) + "\\"
    desktop = Desktop()
    try:
        desktop.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/", "response": {"headers": []}})
        for number, kind in enumerate(("started", "progress", "finished", "failed"), start=1):
            expect_equal(call(desktop, 1, HOSTED + "/", "event:listen",
                              args={"event": f"qel://download-{kind}"}, call_id=number)["ok"], True,
                         f"listening for {kind}")
        frame = desktop.command({"op": "frame", "webview": 1, "name": "embed"})["frame"]

        def download(uri, name, top=False, frame=None, user=False, data=b"", end=None):
            """One download the engine starts; answers whether the shell let it go ahead."""
            request = {"op": "download", "webview": 1, "uri": uri, "path": proposed + name,
                       "total": len(data) or -1, "top": top, "user_initiated": user}
            if frame:
                request["frame"] = frame
            started = desktop.command(request)
            if started.get("cancelled", True):
                return False
            expect_equal(started["handled"], True, f"{name}: the engine's own download interface stays hidden")
            expect(started["path"].startswith(windows_path(folder)) and started["path"].endswith(".part"),
                   f"{name}: written to a partial file of its own in the folder: {started['path']}")
            for chunk in (data[: len(data) // 2], data[len(data) // 2:]):
                desktop.command({"op": "download_data", "download": started["download"],
                                 "bytes": chunk.decode("latin-1")})
            desktop.command({"op": "download_end", "download": started["download"], **(end or {})})
            return True

        # (what, the download, allowed)
        table = [
            ("main-frame attachment", lambda: download(HOSTED + "/files/report", "report.pdf", top=True,
                                                      data=b"first report"), True),
            ("the same name again", lambda: download(HOSTED + "/files/report2", "report.pdf", top=True,
                                                    data=b"second report"), True),
            ("<a download> clicked", lambda: download(HOSTED + "/files/clicked", "clicked.txt", user=True,
                                                     data=b"clicked"), True),
            ("the page's blob", lambda: download(f"blob:{HOSTED}/5f0c", "export.csv", data=b"id,name\n"), True),
            ("third-party embed", lambda: download("https://ads.example/x", "from-third-party-frame.exe",
                                                   frame=frame, data=b"evil"), False),
            ("third-party embed, clicked", lambda: download("https://ads.example/y", "clicked-in-frame.txt",
                                                            frame=frame, user=True, data=b"asked for"), True),
            ("another site's blob", lambda: download("blob:https://ads.example/1", "blob.exe", data=b"x"), False),
            ("path parts and a dot", lambda: download(HOSTED + "/files/dots", "..\\.bashrc", top=True,
                                                      data=b"dots"), True),
            ("control characters", lambda: download(HOSTED + "/files/ctl", "a\u0001b\u007f.txt", top=True,
                                                    data=b"ctl"), True),
            ("a device name", lambda: download(HOSTED + "/files/con", "CON.txt", top=True, data=b"con"), True),
            ("cut off mid-way", lambda: download(HOSTED + "/files/big", "big.bin", top=True, data=b"half a file",
                                                 end={"interrupt": "network_failed"}), True),
        ]
        results = [(what, run()) for what, run, _ in table]
        expect_equal(results, [(what, allowed) for what, _, allowed in table], "the downloads (what, allowed)")

        # A sandboxed document of the hosted origin downloads nothing, not even its own page's.
        desktop.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/sandboxed",
                         "response": {"headers": [("Content-Security-Policy", "sandbox allow-scripts")]}})
        expect_equal((download(HOSTED + "/files/s", "sandboxed.bin", top=True, data=b"s"),
                      download("blob:null/77", "sandboxed-blob.bin", user=True, data=b"s")),
                     (False, False), "a sandboxed document's downloads")
        desktop.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/", "response": {"headers": []}})
        # The page's new document hears only what it listens for itself.
        expect_equal(call(desktop, 1, HOSTED + "/", "event:listen", args={"event": "qel://download-started"},
                          call_id=40)["ok"], True, "the new document listening")

        files = {p.name: p.read_bytes() for p in folder.iterdir()}
        for name, data in user_files.items():
            expect_equal(files.get(name), data, f"the user's {name}")
        # Wine keeps a file's alternate data streams as files of their own ("name:stream"):
        # each download carries the mark of the web, and nothing else is added.
        marks = {name.split(":")[0]: data for name, data in files.items()
                 if name.endswith(":Zone.Identifier")}
        added = {name: data for name, data in files.items()
                 if name not in user_files and ":" not in name}
        for name in added:
            expect(b"ZoneId=3" in marks.get(name, b""), f"the mark of the web on {name}: {marks}")
        expect_equal(added, {
            "report (1).pdf": b"first report",
            "report (2).pdf": b"second report",
            "clicked.txt": b"clicked",
            "export.csv": b"id,name\n",
            "clicked-in-frame.txt": b"asked for",
            "bashrc": b"dots",
            "a_b_.txt": b"ctl",
            "_CON.txt": b"con",
        }, "the downloads in the folder")

        # The page heard of its own downloads (not of the embed's); the cut-off one failed.
        events = [json.loads(p["json"]) for p in desktop.view(1)["posted"] if "json" in p]
        ends = [(e["event"], e["payload"].get("name") or e["payload"].get("reason")) for e in events
                if e["event"] in ("qel://download-finished", "qel://download-failed")]
        expect_equal(ends, [("qel://download-finished", "report (1).pdf"),
                            ("qel://download-finished", "report (2).pdf"),
                            ("qel://download-finished", "clicked.txt"),
                            ("qel://download-finished", "export.csv"),
                            ("qel://download-finished", "bashrc"),
                            ("qel://download-finished", "a_b_.txt"),
                            ("qel://download-finished", "_CON.txt"),
                            ("qel://download-failed", "the connection failed")], "the page's download events")
        expect_equal(desktop.view(1)["source"], HOSTED + "/", "the page stays where it was")

        # The page cancels a running download: the engine is told, and its partial file goes.
        request = {"op": "download", "webview": 1, "uri": HOSTED + "/files/slow", "path": proposed + "slow.bin",
                   "total": 100, "top": True}
        started = desktop.command(request)
        desktop.command({"op": "download_data", "download": started["download"], "bytes": "some"})
        # Events reach the page from the event loop, after the engine's call has returned.
        download_id = wait_for(
            lambda: [e["payload"]["id"] for e in (json.loads(p["json"]) for p in desktop.view(1)["posted"]
                                                   if "json" in p)
                     if e["event"] == "qel://download-started" and e["payload"]["name"] == "slow.bin"],
            "the slow download's start")[-1]
        reply = call(desktop, 1, HOSTED + "/", "download:cancel", args={"id": download_id}, call_id=50)
        expect_equal((reply["ok"], reply["value"]), (True, True), "the page's cancel")
        ended = desktop.command({"op": "download_end", "download": started["download"]})
        expect_equal(ended["cancel_calls"], 1, "the engine's download was cancelled")
        expect(not any(p.name.startswith("slow") for p in folder.iterdir()), "nothing of the cancelled one stays")
        reply = call(desktop, 1, HOSTED + "/", "download:cancel", args={"id": 999}, call_id=51)
        expect_equal((reply["ok"], reply["value"]), (False, "no such download"), "an unknown download")
    finally:
        desktop.stop()


CRASH_PAGE = ASSETS + "/index.html?recover=webkit-crash"


def requested(desktop, view_id):
    """The addresses the program asked the webview to load, in order."""
    return desktop.view(view_id)["requested"]


def renderer_loss():
    """Each kind of process failure the engine reports: the main window loads its page again
    after the first loss, goes to the start page's display-problem mode after a second one
    within minutes, and a print window closes. The end of the browser process takes every
    webview: the engine is started anew and the main window gets a new webview in the same
    window. Links handed over by a later launch still reach the page."""
    desktop = Desktop()
    try:
        page = HOSTED + "/worlds/1"
        desktop.command({"op": "navigate", "webview": 1, "uri": page, "response": {"headers": []}})
        # A GPU process that ends is the engine's own business.
        desktop.command({"op": "process_failed", "webview": 1, "kind": "gpu_exited"})
        expect_equal(requested(desktop, 1)[-1], ASSETS + "/index.html", "nothing asked after a GPU failure")

        desktop.command({"op": "process_failed", "webview": 1, "kind": "render_exited"})
        wait_for(lambda: desktop.view(1)["source"] == page, "the page loaded again")
        expect_equal(requested(desktop, 1)[-1], page, "the page asked for again")

        # With a print window open, the browser process ends: the engine is started anew.
        printing = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/3"})["new_window"]
        expect(printing is not None, "the print window")
        raised = desktop.command({"op": "process_failed", "webview": 1, "kind": "browser_exited"})["raised"]
        expect_equal(raised, 2, "webviews told of the browser process's end")
        state = wait_for(lambda: (st := desktop.state()) and len(st["environments"]) == 2 and
                         any(v["environment"] == 2 for v in st["webviews"]) and st, "the engine started again")
        old_main = desktop.view(1)
        main = next(v for v in state["webviews"] if v["environment"] == 2)
        expect_equal(main["parent"], old_main["parent"], "the new webview in the main window")
        # A second loss within minutes: the start page in its display-problem mode.
        wait_for(lambda: desktop.view(main["id"])["source"] == CRASH_PAGE, "the display-problem page")
        wait_for(lambda: len(desktop.screen.windows().get("qel", [])) == 1, "the print window closed")
        expect_equal([v["id"] for v in desktop.state()["webviews"] if v["environment"] == 2 and not v["closed"]],
                     [main["id"]], "no webview left for the print window")

        # An unresponsive page is a loss too; the start page stays.
        desktop.command({"op": "process_failed", "webview": main["id"], "kind": "render_unresponsive"})
        wait_for(lambda: requested(desktop, main["id"]).count(CRASH_PAGE) == 2, "the display-problem page again")

        # The deep-link queue carries on into the new webview.
        expect_equal(call(desktop, main["id"], CRASH_PAGE, "event:listen", args={"event": "deep-link"},
                          origin=ASSETS, call_id=900)["ok"], True, "listening in the new webview")
        code, out, err = wine(DESKTOP, "qel://open/world/9", env=desktop.env, check=False)
        expect_equal(code, 0, f"the second launch ({out}{err})")
        events = wait_for(lambda: [json.loads(p["json"]) for p in desktop.view(main["id"])["posted"] if "json" in p],
                          "the deep link")
        expect_equal(events, [{"event": "deep-link", "payload": "qel://open/world/9"}], "what the page received")
    finally:
        desktop.stop()
    _, err = desktop.output()
    lines = [line for line in err.splitlines() if "process ended" in line or "engine ended" in line]
    expect_equal(lines, [
        "window `main`: the page's process ended (exited); loading the page again",
        "the WebView2 engine ended; starting it again",
        "window `main`: the page's process ended (the engine ended) again; back to the start screen",
        "window `print-0`: the page's process ended (the engine ended); the window is closed",
        "window `main`: the page's process ended (not responding) again; back to the start screen",
    ], "the lines on standard error")


def new_window_failures():
    """A new window whose webview the engine cannot make: the page's request is still answered
    (no window), whether the engine refuses at once or through its handler, and the window
    goes; every deferral the program took is completed (Desktop.state checks)."""
    desktop = Desktop()
    try:
        for at_once in (False, True):
            desktop.command({"op": "fail_controllers", "count": 1, "error": "0x80004005", "at_once": at_once})
            answer = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/5"})
            expect_equal(answer, {"handled": True, "new_window": None},
                         f"the request when the webview fails {'at once' if at_once else 'later'}")
        wait_for(lambda: len(desktop.screen.windows().get("qel", [])) == 1, "only the main window")
        # Afterwards a print window opens as usual.
        answer = desktop.command({"op": "new_window", "webview": 1, "uri": HOSTED + "/print/6"})
        expect(answer["new_window"] is not None, f"a print window: {answer}")
    finally:
        desktop.stop()
    _, err = desktop.output()
    expect("cannot create the webview" in err, f"the failure on standard error: {err}")


CASES = {f.__name__: f for f in (no_runtime, geometry, navigation, new_windows, bridge, second_launch,
                                 update_launch, downloads, renderer_loss,
                                 new_window_failures)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(f"usage: desktop_tests.py {{{'|'.join(CASES)}}}")
    began = time.monotonic()
    CASES[sys.argv[1]]()
    print(f"{sys.argv[1]}: passed in {time.monotonic() - began:.1f} s")
