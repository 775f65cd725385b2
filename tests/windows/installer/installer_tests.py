#!/usr/bin/env python3
"""qel Desktop's installer under Wine, one case per run:  installer_tests.py CASE

The installers (QEL_INSTALLER_A and QEL_INSTALLER_B, versions QEL_VERSION_A and
QEL_VERSION_B, each signed beside itself as .minisig) package a stand-in for qel-desktop.exe
that records every start into the file QEL_STAND_IN_RECORD names (stand_in_main.cpp). The
update loop installs qel-desktop.exe itself, as A and B, over the stand-in engine
(QEL_DESKTOP_INSTALLER_A, QEL_DESKTOP_INSTALLER_B), driven through the engine's pipe
(QEL_STAND_IN_CONTROL). The prefix is the one of tests/windows (WINEPREFIX). The cases that show windows run on the X
display ctest gives them (xvfb-run); every case begins with no copy installed.
"""
import base64
import functools
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import wine_tests  # noqa: E402
from wine_tests import (HOME, PREFIX, WINESERVER, expect, expect_equal, fail, text_of, user_dir,  # noqa: E402
                        windows_path)

# The installers and the programs they start take longer than the adapters' cases.
wait_for = functools.partial(wine_tests.wait_for, timeout=60)

IDENTIFIER = os.environ["QEL_APP_IDENTIFIER"]
INSTALLER = {"A": os.environ["QEL_INSTALLER_A"], "B": os.environ["QEL_INSTALLER_B"]}
VERSION = {"A": os.environ["QEL_VERSION_A"], "B": os.environ["QEL_VERSION_B"]}
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + IDENTIFIER
SCHEME_KEY = r"HKCU\Software\Classes\qel"
RECORD = PREFIX / "drive_c" / "stand-in-record.jsonl"
SOURCE = Path(__file__).resolve().parents[3]
HOSTED = "https://" + os.environ.get("QEL_HOSTED_HOST", "localhost")
ASSETS = "http://qel-shell.localhost"


def environment(extra=None):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(PREFIX), "WINEDEBUG": "-all", "HOME": str(HOME),
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "QEL_STAND_IN_RECORD": windows_path(RECORD),
    })
    env.update(extra or {})
    return env


def wine(*args, env=None, timeout=120, check=True):
    """Runs a program to its end; output through files, as Wine's services outlive it."""
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        code = subprocess.run(["wine", *args], env=environment(env), stdout=out_file,
                              stderr=err_file, timeout=timeout).returncode
        out, err = text_of(out_file), text_of(err_file)
    if check and code != 0:
        fail(f"wine {' '.join(args)} ended with {code}\n{out}{err}")
    return code, out, err


def install_dir():
    return user_dir() / "AppData" / "Local" / "Programs" / "qel"


def shortcut():
    return user_dir() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "qel.lnk"


def registry(root):
    """{(key relative to root, value name): (type, data)} under a key and its subkeys; the
    default value's name is None. Empty when the key does not exist."""
    code, out, _ = wine("reg", "query", root, "/s", check=False)
    if code != 0:
        return {}
    full_root = root.replace("HKCU", "HKEY_CURRENT_USER", 1)
    values, key = {}, None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()[len(full_root):]
            continue
        parts = line.strip().split("    ")
        if key is not None and len(parts) >= 2 and parts[1].startswith("REG_"):
            name = None if parts[0] == "(Default)" else parts[0]
            values[(key, name)] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def all_records():
    if not RECORD.exists():
        return []
    return [json.loads(line) for line in RECORD.read_text().splitlines() if line]


def records():
    """The program's starts."""
    return [r for r in all_records() if "exe" in r]


def version_resource(path):
    _, out, _ = wine(os.environ["QEL_VERSION_READER"], path)
    return json.loads(out)["version"]


def install(which, *switches, env=None):
    code, out, err = wine(INSTALLER[which], *switches, env=env, check=False)
    expect_equal(code, 0, f"the status of installer {which} {switches} ({out}{err})")


def uninstall(*switches):
    """Runs the installed uninstaller and waits for it: it continues from a copy of itself in
    the temporary folder and removes its own uninstall entry last."""
    wine(str(install_dir() / "uninstall.exe"), *switches)
    # It may first have to close a running copy, which gets ten seconds, then more to end.
    wine_tests.wait_for(lambda: not registry(UNINSTALL_KEY) and not install_dir().exists(),
                        "the uninstaller to finish", timeout=180)


def clean_slate():
    """No copy installed, nothing recorded; the Wine server restarted on this case's display
    (a window needs the desktop to have been made on one)."""
    subprocess.run([WINESERVER, "-k"], env=environment(), capture_output=True)
    subprocess.run([WINESERVER, "-w"], env=environment(), capture_output=True)
    if (install_dir() / "uninstall.exe").exists():
        uninstall("/S")
    shutil.rmtree(install_dir(), ignore_errors=True)
    for key in (UNINSTALL_KEY, SCHEME_KEY):
        wine("reg", "delete", key, "/f", check=False)
    shortcut().unlink(missing_ok=True)
    RECORD.unlink(missing_ok=True)


BESIDE = {"A": ["WebView2Loader.dll", "retired.dll"], "B": ["WebView2Loader.dll"]}


def kept_copy_of(which, folder, windows_folder):
    """Checks that the installation folder keeps version `which` in "previous"."""
    previous = folder / "previous"
    expect_equal(sorted(p.name for p in previous.iterdir()),
                 sorted(["qel-desktop.exe", "installed-files.txt", "uninstall.exe", *BESIDE[which]]),
                 f"the kept copy of {which}")
    expect_equal(version_resource(windows_folder + "\\previous\\qel-desktop.exe").get("FileVersion"),
                 VERSION[which], "the kept copy's version")


def installed_as(which, kept=None, folder=None, windows_folder=None):
    """Checks that version `which` is what is installed, file by file and key by key; `kept`
    is the version kept in "previous", if any. `folder` (with its Windows form) is the
    installation folder when it is not the default one."""
    folder = folder or install_dir()
    windows_folder = windows_folder or windows_path(folder)
    exe = windows_folder + "\\qel-desktop.exe"
    beside = BESIDE[which]
    left = sorted(str(p.relative_to(folder)) for p in folder.glob("*/**/*"))
    expect_equal(sorted(p.name for p in folder.iterdir()),
                 sorted(["qel-desktop.exe", "installed-files.txt", "uninstall.exe", *beside,
                         *(["previous"] if kept else [])]),
                 f"the installed files of {which} (in its folders: {left})")
    if kept:
        kept_copy_of(kept, folder, windows_folder)
    expect_equal((folder / "installed-files.txt").read_text("utf-16").split(),
                 ["qel-desktop.exe", *beside], "the list of installed files")
    resource = version_resource(exe)
    expect_equal((resource.get("FileVersion"), resource.get("ProductVersion")),
                 (VERSION[which], VERSION[which]), "the installed program's version resource")

    expect_equal(registry(SCHEME_KEY), {
        ("", None): ("REG_SZ", f"URL:{IDENTIFIER} protocol"),
        ("", "URL Protocol"): ("REG_SZ", ""),
        ("\\DefaultIcon", None): ("REG_SZ", exe + ",0"),
        ("\\shell\\open\\command", None): ("REG_SZ", f'"{exe}" "%1"'),
    }, "the qel scheme's keys (as the program itself writes them)")

    entry = registry(UNINSTALL_KEY)
    size = entry.pop(("", "EstimatedSize"), ("", "0x0"))
    uninstaller = windows_folder + "\\uninstall.exe"
    expect_equal(entry, {
        ("", "DisplayName"): ("REG_SZ", "qel"),
        ("", "DisplayVersion"): ("REG_SZ", VERSION[which]),
        ("", "Publisher"): ("REG_SZ", "qel"),
        ("", "DisplayIcon"): ("REG_SZ", exe + ",0"),
        ("", "InstallLocation"): ("REG_SZ", windows_folder),
        ("", "UninstallString"): ("REG_SZ", f'"{uninstaller}"'),
        ("", "QuietUninstallString"): ("REG_SZ", f'"{uninstaller}" /S'),
        ("", "NoModify"): ("REG_DWORD", "0x1"),
        ("", "NoRepair"): ("REG_DWORD", "0x1"),
    }, "the uninstall entry")
    kib = int(size[1], 16)
    expect(size[0] == "REG_DWORD" and kib * 1024 >= (folder / "qel-desktop.exe").stat().st_size,
           f"the estimated size: {size}")
    link = shortcut().read_bytes()
    expect(exe.encode() in link or exe.encode("utf-16-le") in link,
           f"the Start-menu shortcut does not lead to {exe}")


# --- cases ------------------------------------------------------------------------------------

def silent_install():
    clean_slate()
    install("A", "/S")
    installed_as("A")
    expect_equal(records(), [], "starts of the program without /R")
    # The installer carries the version too.
    resource = version_resource("Z:" + INSTALLER["A"].replace("/", "\\"))
    expect_equal((resource.get("ProductName"), resource.get("FileVersion")),
                 ("qel", VERSION["A"]), "the installer's own version resource")


def switches():
    """What each combination of switches does, over A or as a fresh installation."""
    program_arguments = ["qel:open/item?id=7", "two words", 'say "hi"', "C:\\trail\\", "",
                         "/S", "/D=C:\\elsewhere", "/UPDATE"]
    table = [
        # A installed first, B's switches, the arguments B is started with (None: not started)
        (True, ["/S"], None),
        (True, ["/S", "/R"], []),
        (True, ["/P", "/R", "/UPDATE", "/ARGS", "qel:open/x"], ["qel:open/x"]),
        # A fresh installation: the /D= among the program's arguments is not the folder.
        (False, ["/S", "/R", "/UPDATE", "/ARGS", *program_arguments], program_arguments),
        (True, ["/P", "/UPDATE", "/ARGS", "not", "started"], None),
        (False, ["/p", "/r", "/args"], []),
    ]
    exe = windows_path(install_dir() / "qel-desktop.exe")
    for a_first, switches_given, started in table:
        clean_slate()
        if a_first:
            install("A", "/S")
        install("B", *switches_given)
        installed_as("B", kept="A" if a_first else None)
        if started is None:
            time.sleep(1)
            expect_equal(records(), [], f"starts after {switches_given}")
        else:
            got = wait_for(records, f"the program's start after {switches_given}")
            expect_equal(got, [{"exe": exe, "args": started, "version": VERSION["B"]}],
                         f"the start after {switches_given}")


def update_running():
    """/UPDATE over a copy that runs: asked to close, it closes; one that ignores the request
    is ended. Either way B replaces A, A's retired file goes, and B starts with the link."""
    exe = windows_path(install_dir() / "qel-desktop.exe")
    for behaviour, status in (("close", 0), ("ignore", 1)):
        clean_slate()
        install("A", "/S")
        running = subprocess.Popen(["wine", exe], env=environment({"QEL_STAND_IN_WINDOW": behaviour}),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(records, "the running copy")
        time.sleep(1)  # its window shows once it has recorded
        install("B", "/P", "/R", "/UPDATE", "/ARGS", "qel:open/after-update")
        try:
            code = running.wait(timeout=30)
        except subprocess.TimeoutExpired:
            running.kill()
            fail(f"the running copy ({behaviour}) was left running")
        expect_equal(code, status, f"how the copy that would {behaviour} ended")
        installed_as("B", kept="A")
        got = wait_for(lambda: records()[1:], "the start of B")
        expect_equal(got, [{"exe": exe, "args": ["qel:open/after-update"], "version": VERSION["B"]}],
                     "the start after the update")


def uninstall_cases():
    """The uninstaller removes the program, its shortcut, its scheme and its entry; the user's
    data stay unless /REMOVEDATA; a scheme another program has taken since stays too."""
    local = user_dir() / "AppData" / "Local" / IDENTIFIER
    roaming = user_dir() / "AppData" / "Roaming" / IDENTIFIER
    other = r'"C:\other\qel.exe" "%1"'
    for switches_given, scheme_taken, data_kept in ((["/S"], False, True),
                                                    (["/S", "/REMOVEDATA"], True, False)):
        clean_slate()
        install("A", "/S")
        for folder in (local, roaming):
            (folder / "cache").mkdir(parents=True, exist_ok=True)
            (folder / "cache" / "rows.sqlite").write_text("the user's rows")
        if scheme_taken:
            wine("reg", "add", SCHEME_KEY + r"\shell\open\command", "/ve", "/d", other, "/f")
        # Names in the list that lead out of the folder are not followed.
        outside = install_dir().parent / "beside-the-folder.txt"
        outside.write_text("not the program's")
        listed = install_dir() / "installed-files.txt"
        listed.write_text(listed.read_text("utf-16") + "..\\beside-the-folder.txt\r\n" +
                          windows_path(outside) + "\r\n", "utf-16")
        running = subprocess.Popen(["wine", windows_path(install_dir() / "qel-desktop.exe")],
                                   env=environment({"QEL_STAND_IN_WINDOW": "close"}),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(records, "the running copy")
        uninstall(*switches_given)
        try:
            running.wait(timeout=60)
        except subprocess.TimeoutExpired:
            running.kill()
            fail("the running copy was left running")
        expect(not install_dir().exists(), "the installation folder is left")
        expect(not shortcut().exists(), "the shortcut is left")
        expect_equal(registry(UNINSTALL_KEY), {}, "the uninstall entry")
        scheme = registry(SCHEME_KEY)
        if scheme_taken:
            expect_equal(scheme.get(("\\shell\\open\\command", None)), ("REG_SZ", other),
                         "the scheme another program took")
        else:
            expect_equal(scheme, {}, "the scheme's keys")
        expect(outside.exists(), "a listed name outside the folder was removed")
        outside.unlink()
        for folder in (local, roaming):
            expect_equal((folder / "cache" / "rows.sqlite").exists(), data_kept,
                         f"the user's data in {folder} after {switches_given}")


def signatures():
    """The installers verify as the updater verifies before staging or starting one: with the
    build's key, for their own version only, and not once changed."""
    check = os.environ["QEL_SIGNATURE_CHECK"]
    with tempfile.TemporaryDirectory(dir=PREFIX / "drive_c") as work:
        tampered = Path(work) / "tampered.exe"
        data = bytearray(Path(INSTALLER["A"]).read_bytes())
        data[len(data) // 2] ^= 0x01
        tampered.write_bytes(bytes(data))
        signature = {w: subprocess.run(["base64", "-w0", INSTALLER[w] + ".minisig"], check=True,
                                       capture_output=True, text=True).stdout for w in "AB"}
        table = [
            (INSTALLER["A"], VERSION["A"], signature["A"], "verified"),
            (INSTALLER["B"], VERSION["B"], signature["B"], "verified"),
            (str(tampered), VERSION["A"], signature["A"], "The signature verification failed"),
            # A's genuine installer offered as B, and B's signature on A's bytes.
            (INSTALLER["A"], VERSION["B"], signature["A"],
             "The signature does not name this product, version and target"),
            (INSTALLER["A"], VERSION["A"], signature["B"], "The signature verification failed"),
        ]
        for installer, version, sig, expected in table:
            inside = Path(installer).is_relative_to(PREFIX / "drive_c")
            path = windows_path(installer) if inside else "Z:" + installer.replace("/", "\\")
            _, out, _ = wine(check, path, version, sig, check=False)
            expect_equal(out.strip(), expected, f"the check of {Path(installer).name} as {version}")


def signature_of(installer):
    return base64.b64encode(Path(installer + ".minisig").read_bytes()).decode()


def update_service(folder):
    """The demo hosted origin (https://localhost, port 443) offering the update in `folder`."""
    server = subprocess.Popen(["/usr/bin/python3", str(SOURCE / "demo" / "server.py"), "--updates",
                               str(folder)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def listening():
        if server.poll() is not None:
            fail(f"the update service ended: {server.stderr.read().decode()}")
        try:
            socket.create_connection(("127.0.0.1", 443), timeout=1).close()
            return True
        except OSError:
            return False

    wait_for(listening, "the update service")
    return server


class Program:
    """qel-desktop.exe as installed, over the stand-in engine, driven through the engine's pipe
    (tests/windows/stand_in_engine/control.cpp); `env` reaches the programs it starts too."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.env = {"QEL_STAND_IN_PIPE": pipe,
                    # Nothing the program is asked to open may start the machine's browser.
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"}

    def command(self, request):
        code, out, err = wine(os.environ["QEL_STAND_IN_CONTROL"], self.pipe, json.dumps(request),
                              env=self.env, check=False)
        return json.loads(out) if code == 0 else None

    def start_page_shown(self):
        state = self.command({"op": "state"})
        if state is None or not state["webviews"]:
            return None
        expect_equal(state["unimplemented"], [], "engine calls the stand-in does not offer")
        return state["webviews"][0]["source"] == ASSETS + "/index.html" and state

    def call(self, operation, args, call_id):
        """The page's call as the start page makes it; answers the reply it receives."""
        message = {"operation": operation, "args": json.dumps(args), "id": call_id, "origin": ASSETS}
        self.command({"op": "web_message", "webview": 1, "source": ASSETS + "/index.html",
                      "json": json.dumps(message)})
        replies = [json.loads(p["string"]) for p in self.posted() if "string" in p]
        reply = next((r for r in replies if r.get("id") == call_id), None)
        expect(reply is not None and reply["ok"], f"the reply to {operation}: {reply}")
        return reply.get("value")

    def posted(self):
        return next(v for v in self.command({"op": "state"})["webviews"] if v["id"] == 1)["posted"]

    def events(self):
        return [json.loads(p["json"]) for p in self.posted() if "json" in p]

    def close(self):
        """Closes its windows as a page does; answers once the program has ended."""
        for view in self.command({"op": "state"})["webviews"]:
            if not view["closed"]:
                self.command({"op": "close_request", "webview": view["id"]})
        wait_for(lambda: self.command({"op": "state"}) is None, "the program to end")


def update_loop():
    """The whole loop with qel-desktop.exe over the stand-in engine: A, installed, loads the
    hosted app and its update worker stages B from the update service; A's next launch, given a
    link, installs B with the switches of the updater's passive mode; the installer replaces A
    and starts B, which hands the link to the page and removes the staged installer; then the
    uninstaller leaves nothing of the program."""
    installers = {w: os.environ[f"QEL_DESKTOP_INSTALLER_{w}"] for w in "AB"}
    clean_slate()
    # A fresh installation's state: no version floor or staged installer of an earlier case.
    data = [user_dir() / "AppData" / "Local" / IDENTIFIER, user_dir() / "AppData" / "Roaming" / IDENTIFIER]
    for folder in data:
        shutil.rmtree(folder, ignore_errors=True)
    code, out, err = wine(installers["A"], "/S", check=False)
    expect_equal(code, 0, f"the status of A's installer ({out}{err})")
    installed_as("A")
    exe = windows_path(install_dir() / "qel-desktop.exe")
    staged = data[0] / f"pending-update-{VERSION['B']}.exe"
    link = "qel:open/item?id=42"
    program = Program(f"qel-installer-loop-{os.getpid()}")
    with tempfile.TemporaryDirectory() as updates, tempfile.TemporaryFile() as err_file:
        name = Path(installers["B"]).name
        shutil.copy(installers["B"], Path(updates) / name)
        (Path(updates) / "manifest.json").write_text(json.dumps({
            "version": VERSION["B"], "notes": "", "pub_date": "2026-01-01T00:00:00Z",
            "url": f"{HOSTED}/updates/{name}", "signature": signature_of(installers["B"])}))
        server = update_service(updates)
        first = subprocess.Popen(["wine", exe], env=environment(program.env),
                                 stdout=subprocess.DEVNULL, stderr=err_file)
        try:
            # A's first run: the start page, then the hosted app; once that has loaded, the
            # update worker finds B, downloads, verifies and stages it.
            wait_for(program.start_page_shown, "A's start page", timeout=90)
            expect_equal(program.call("app:version", {}, 1), VERSION["A"], "the version A reports")
            navigation = program.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/"})
            expect(navigation and not navigation["cancelled"], f"the hosted app's load: {navigation}")
            # The worker's line, read while A runs (its standard error is a file).
            line = f"qel {VERSION['B']} downloaded; it installs at the next launch\n"
            wait_for(lambda: text_of(err_file) == line, f"A's line {line!r}", timeout=120)
            expect_equal(staged.read_bytes(), Path(installers["B"]).read_bytes(), "the staged installer")
            program.close()
            expect_equal(first.wait(timeout=30), 0, f"A's status ({text_of(err_file)})")

            # A's next launch installs B and ends; the installer starts B with the link.
            code, _, err = wine(exe, link, env=program.env, check=False)
            expect(f"qel {VERSION['B']} was downloaded earlier; installing it now" in err,
                   f"the launch step's line: {err}")
            expect_equal(code, 0, "the status of A once it has started the installer")
            wait_for(program.start_page_shown, "B's start page", timeout=90)
            expect_equal(program.call("app:version", {}, 1), VERSION["B"], "the version B reports")
            installed_as("B", kept="A")
            # The page, once it listens, receives the address B was started with.
            program.call("event:listen", {"event": "deep-link"}, 2)
            program.call("event:emit", {"event": "deep-link-ready"}, 3)
            events = wait_for(lambda: [e for e in program.events() if e["event"] == "deep-link"],
                              "the deep link")
            expect_equal(events, [{"event": "deep-link", "payload": link}], "what B's page received")
            expect_equal(program.call("deep-link:get-current", {}, 4), [link], "B's current deep link")
            wait_for(lambda: not staged.exists(), "B's launch step to remove the staged installer")
            program.close()
        finally:
            if first.poll() is None:
                first.kill()
            server.terminate()
            server.wait(timeout=30)
    uninstall("/S", "/REMOVEDATA")
    expect(not install_dir().exists() and not shortcut().exists(), "program files are left")
    expect_equal((registry(UNINSTALL_KEY), registry(SCHEME_KEY)), ({}, {}), "registry entries left")
    expect_equal([f for f in data if f.exists()], [], "the program's data folders")


def update_loop_held():
    """A staged update whose installer fails, with qel-desktop.exe itself: B's installer finds
    a file of A held by another program, keeps A and starts it again with the link A was given;
    that launch learns of the failure, and the launches after it start no installer of B."""
    installers = {w: os.environ[f"QEL_DESKTOP_INSTALLER_{w}"] for w in "AB"}
    clean_slate()
    local = user_dir() / "AppData" / "Local" / IDENTIFIER
    for folder in (local, user_dir() / "AppData" / "Roaming" / IDENTIFIER):
        shutil.rmtree(folder, ignore_errors=True)
    code, out, err = wine(installers["A"], "/S", check=False)
    expect_equal(code, 0, f"the status of A's installer ({out}{err})")
    exe = windows_path(install_dir() / "qel-desktop.exe")
    staged = local / f"pending-update-{VERSION['B']}.exe"
    link = "qel:open/item?id=43"
    program = Program(f"qel-installer-held-{os.getpid()}")
    with tempfile.TemporaryDirectory() as updates, tempfile.TemporaryFile() as err_file:
        name = Path(installers["B"]).name
        shutil.copy(installers["B"], Path(updates) / name)
        (Path(updates) / "manifest.json").write_text(json.dumps({
            "version": VERSION["B"], "notes": "", "pub_date": "2026-01-01T00:00:00Z",
            "url": f"{HOSTED}/updates/{name}", "signature": signature_of(installers["B"])}))
        server = update_service(updates)
        holder = None
        try:
            first = subprocess.Popen(["wine", exe], env=environment(program.env),
                                     stdout=subprocess.DEVNULL, stderr=err_file)
            wait_for(program.start_page_shown, "A's start page", timeout=90)
            program.command({"op": "navigate", "webview": 1, "uri": HOSTED + "/"})
            wait_for(staged.exists, "B staged", timeout=120)
            program.close()
            first.wait(timeout=30)

            holder = hold(windows_path(install_dir() / "retired.dll"), 600)
            code, _, err = wine(exe, link, env=program.env, check=False)
            expect(f"qel {VERSION['B']} was downloaded earlier; installing it now" in err,
                   f"the launch step's line: {err}")
            # The installer fails, keeps A and starts it with the link.
            wait_for(program.start_page_shown, "A's start page after the failed update", timeout=90)
            expect_equal(program.call("app:version", {}, 1), VERSION["A"], "the version that runs")
            program.call("event:listen", {"event": "deep-link"}, 2)
            program.call("event:emit", {"event": "deep-link-ready"}, 3)
            events = wait_for(lambda: [e for e in program.events() if e["event"] == "deep-link"],
                              "the deep link")
            expect_equal(events, [{"event": "deep-link", "payload": link}], "what A's page received")
            note = local / "failed-update.txt"
            wait_for(note.exists, "the note of the failed update")
            expect(note.read_text().startswith(
                f"{VERSION['B']}\nthe installed version was kept: cannot move retired.dll"),
                f"the failed update's note: {note.read_text()}")
            wait_for(lambda: not staged.exists(), "the staged B to go")
            installed_as("A")
            program.close()

            # The next launch runs A and starts no installer.
            again = subprocess.Popen(["wine", exe], env=environment(program.env),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            wait_for(program.start_page_shown, "A's start page once more", timeout=90)
            expect_equal(program.call("app:version", {}, 1), VERSION["A"], "the version that runs")
            program.close()
            again.wait(timeout=30)
            said = again.stderr.read()
            expect("installing it now" not in said and "install failed" not in said,
                   f"the launch after the failure said: {said}")
            installed_as("A")
        finally:
            if holder is not None:
                holder.kill()
                holder.wait()
            server.terminate()
            server.wait(timeout=30)


def release():
    """scripts/release-windows.sh: the installer signed for its version with the given key,
    the two manifests naming it; a key the build does not trust, or a plain-http address,
    gives nothing."""
    script = SOURCE / "scripts" / "release-windows.sh"
    build = os.environ["QEL_BUILD_DIR"]
    version = VERSION["A"]
    name = f"qel-desktop-{version}-setup.exe"
    demo_key = SOURCE / "demo" / "update-signing" / "demo-update.key"
    with tempfile.TemporaryDirectory(dir=PREFIX / "drive_c") as work:
        out = Path(work) / "release"
        run = subprocess.run([str(script), version, "--key", str(demo_key), "--base-url",
                              "https://downloads.example/qel/", "--build-dir", build, "--out",
                              str(out), "--notes", "Faster start", "--pub-date",
                              "2026-12-01T10:00:00Z"], capture_output=True, text=True)
        expect(run.returncode == 0, f"the release failed: {run.stdout}{run.stderr}")
        expect_equal(sorted(p.name for p in out.iterdir()),
                     sorted([name, name + ".minisig", "manifest.json", "windows-x86_64.json"]),
                     "the release's files")
        entry = {"url": f"https://downloads.example/qel/{name}",
                 "signature": base64.b64encode((out / (name + ".minisig")).read_bytes()).decode()}
        common = {"version": version, "notes": "Faster start", "pub_date": "2026-12-01T10:00:00Z"}
        expect_equal(json.loads((out / "manifest.json").read_text()), {**common, **entry},
                     "the hosted endpoint's answer")
        expect_equal(json.loads((out / "windows-x86_64.json").read_text()),
                     {**common, "platforms": {"windows-x86_64-nsis": entry, "windows-x86_64": entry}},
                     "the static manifest")
        _, said, _ = wine(os.environ["QEL_SIGNATURE_CHECK"], windows_path(out / name), version,
                          entry["signature"], check=False)
        expect_equal(said.strip(), "verified", "the updater's check of the release")

        other_key = Path(work) / "other.key"
        subprocess.run(["minisign", "-G", "-W", "-p", str(Path(work) / "other.pub"), "-s",
                        str(other_key)], check=True, capture_output=True)
        published = {p.name: p.read_bytes() for p in out.iterdir()}
        good = ["--key", str(demo_key), "--base-url", "https://downloads.example/qel"]
        # Each refusal leaves a fresh folder empty and the published release as it was.
        for args, message in (
                (["--key", str(other_key), "--base-url", "https://downloads.example/qel"],
                 "does not belong to the updater key"),
                (["--key", str(demo_key), "--base-url", "http://downloads.example/qel"],
                 "must be an https address"),
                (good + ["--pub-date", "2026-12-14"], "invalid value for `pub_date`"),
                (good, "already holds a release"),
                (good + ["--replace", "--pub-date", "2026-12-14"], "invalid value for `pub_date`"),
                (["--key", str(other_key), "--base-url", "https://downloads.example/qel",
                  "--replace"], "does not belong to the updater key"),
        ):
            for target in (Path(work) / "refused", out):
                if message == "already holds a release" and target != out:
                    continue
                # A malformed address is refused before anything else; of the rest, over a
                # published release without --replace, the published release is the refusal.
                said = (message if target != out or "--replace" in args
                        or message == "must be an https address" else "already holds a release")
                run = subprocess.run([str(script), version, *args, "--build-dir", build, "--out",
                                      str(target)], capture_output=True, text=True)
                expect(run.returncode != 0 and said in run.stderr,
                       f"{args} into {target.name}: status {run.returncode}, {run.stderr}")
            refused = Path(work) / "refused"
            expect(not refused.exists() or not any(refused.iterdir()),
                   f"{args} left files: {list(refused.iterdir()) if refused.exists() else []}")
            expect_equal({p.name: p.read_bytes() for p in out.iterdir()}, published,
                         f"the published release after {args}")
            expect_equal(sorted(p.name for p in out.parent.iterdir()), ["other.key", "other.pub", "release"],
                         "what the refusals left beside the release")
        # Asked to, it replaces the release whole.
        run = subprocess.run([str(script), version, *good, "--replace", "--notes", "Again",
                              "--build-dir", build, "--out", str(out)], capture_output=True, text=True)
        expect(run.returncode == 0, f"the replacement failed: {run.stdout}{run.stderr}")
        expect_equal(json.loads((out / "manifest.json").read_text())["notes"], "Again",
                     "the replaced release's notes")

def result_file():
    return user_dir() / "AppData" / "Local" / IDENTIFIER / "install-result.txt"


def hold(path, seconds):
    """Another program holding `path` (a Windows path) open for `seconds`; answers it once it
    holds the file."""
    holder = subprocess.Popen(["wine", os.environ["QEL_FILE_HOLDER"], path, str(seconds)],
                              env=environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    expect_equal(holder.stdout.readline().strip(), "holding", f"the hold of {path}")
    return holder


def failed_as_told(which, reason_start):
    lines = result_file().read_text().splitlines()
    expect(lines[0] == f"failed {VERSION[which]}" and len(lines) == 2 and
           lines[1].startswith(reason_start), f"the installer's result: {lines}")


def failed_updates():
    """An update that cannot finish leaves the installed version as it was, installed,
    registered and started again with the link it was given, and says why: a file of it held
    by another program, a full disk, an installer ended midway. One installer at a time."""
    exe = windows_path(install_dir() / "qel-desktop.exe")

    # A held file: nothing is switched, and A starts again with the link.
    clean_slate()
    install("A", "/S")
    holder = hold(windows_path(install_dir() / "retired.dll"), 600)
    try:
        code, out, err = wine(INSTALLER["B"], "/S", "/R", "/UPDATE", "/ARGS", "qel:open/held",
                              check=False)
        expect_equal(code, 2, f"the status of B over a held file ({out}{err})")
        failed_as_told("B", "the installed version was kept: cannot move retired.dll")
        installed_as("A")
        got = wait_for(records, "A's start after the failed update")
        expect_equal(got, [{"exe": exe, "args": ["qel:open/held"], "version": VERSION["A"]}],
                     "the start after the failed update")
    finally:
        holder.kill()
        holder.wait()
    # Once the file is free, B installs and A is kept beside it.
    subprocess.run([WINESERVER, "-w"], env=environment(), capture_output=True)
    install("B", "/S", "/UPDATE")
    installed_as("B", kept="A")
    expect_equal(result_file().read_text(), f"installed {VERSION['B']}\n", "the installer's result")

    # A full disk: A on a small drive of its own, with less room left than B needs.
    clean_slate()
    mount = Path(tempfile.mkdtemp(prefix="qel-small-disk-"))
    drive = PREFIX / "dosdevices" / "q:"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(mount)], check=True)
    try:
        drive.unlink(missing_ok=True)
        drive.symlink_to(mount)
        folder, windows_folder = mount / "qel", "Q:\\qel"
        install("A", "/S", "/D=" + windows_folder)
        installed_as("A", folder=folder, windows_folder=windows_folder)
        room = shutil.disk_usage(mount).free
        needed = Path(INSTALLER["B"]).stat().st_size  # B's files take more than its installer
        (mount / "filler").write_bytes(b"\0" * max(room - needed // 2, 0))
        code, out, err = wine(INSTALLER["B"], "/S", "/UPDATE", check=False)
        expect_equal(code, 2, f"the status of B on a full disk ({out}{err})")
        failed_as_told("B", "the files of qel")
        (mount / "filler").unlink()
        installed_as("A", folder=folder, windows_folder=windows_folder)
        wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)
    finally:
        subprocess.run([WINESERVER, "-k"], env=environment(), capture_output=True)
        subprocess.run([WINESERVER, "-w"], env=environment(), capture_output=True)
        drive.unlink(missing_ok=True)
        subprocess.run(["umount", str(mount)], check=False)
        mount.rmdir()

    # An installer ended midway (while it waits for a copy that will not close): A stays. A
    # second installer meanwhile is refused.
    clean_slate()
    install("A", "/S")
    running = subprocess.Popen(["wine", exe], env=environment({"QEL_STAND_IN_WINDOW": "ignore"}),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(records, "the running copy")
    first = subprocess.Popen(["wine", INSTALLER["B"], "/S", "/UPDATE"], env=environment(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: (install_dir() / "update.partial" / "installed-files.txt").exists(),
                 "B's files beside A's")
        code, _, _ = wine(INSTALLER["B"], "/S", "/UPDATE", check=False)
        expect_equal(code, 2, "the status of a second installer beside the first")
        first.kill()
    finally:
        first.wait()
        running.kill()
        running.wait()
    subprocess.run([WINESERVER, "-k"], env=environment(), capture_output=True)
    subprocess.run([WINESERVER, "-w"], env=environment(), capture_output=True)
    expect_equal(result_file().read_text(), f"installing {VERSION['B']}\n", "the ended installer's word")
    shutil.rmtree(install_dir() / "update.partial")  # what the next installer clears first
    installed_as("A")
    install("B", "/S", "/UPDATE")
    installed_as("B", kept="A")


def remove_data():
    """/REMOVEDATA waits while the engine's processes still hold the user's data, and says so
    in its status when something could not be removed."""
    local = user_dir() / "AppData" / "Local" / IDENTIFIER
    cookies = local / "EBWebView" / "Default" / "Cookies"
    for seconds, removed in ((15, True), (600, False)):
        clean_slate()
        install("A", "/S")
        cookies.parent.mkdir(parents=True, exist_ok=True)
        cookies.write_text("the engine's cookies")
        holder = hold(windows_path(cookies), seconds)
        # Run in place (_?=) so that its status is the uninstaller's own.
        runner = PREFIX / "drive_c" / "uninstall-in-place.exe"
        shutil.copy(install_dir() / "uninstall.exe", runner)
        try:
            code, _, _ = wine(windows_path(runner), "/S", "/REMOVEDATA",
                              "_?=" + windows_path(install_dir()), check=False, timeout=180)
        finally:
            holder.kill()
            holder.wait()
            runner.unlink()
        expect_equal((code, cookies.exists()), (0 if removed else 2, not removed),
                     f"the status and the cookies left with a hold of {seconds} s")
        expect_equal(registry(UNINSTALL_KEY), {}, "the uninstall entry")
        shutil.rmtree(local, ignore_errors=True)


def folder_switch():
    """A folder given as the installer's start-up code takes it (/D= last, unquoted, in
    capitals, spaces and all) is where the program goes; one it would ignore is refused."""
    for switches_given, folder in (
            (["/S", "/D=C:\\qel", "elsewhere"], "qel elsewhere"),
            (["/S", "/D=C:\\qel elsewhere"], None),  # quoted on the command line
            (["/S", "/d=C:\\qel-lower"], None),
    ):
        clean_slate()
        code, out, err = wine(INSTALLER["A"], *switches_given, check=False)
        if folder is None:
            expect_equal(code, 2, f"the status with {switches_given}")
            expect_equal((registry(UNINSTALL_KEY), install_dir().exists()), ({}, False),
                         f"what {switches_given} installed")
        else:
            expect_equal(code, 0, f"the status with {switches_given} ({out}{err})")
            target = PREFIX / "drive_c" / folder
            installed_as("A", folder=target, windows_folder="C:\\" + folder)
            wine(str(target / "uninstall.exe"), "/S")
            wait_for(lambda: not target.exists(), "the uninstaller to finish")


WEBVIEW2_MACHINE_KEY = (r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients"
                        r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
WEBVIEW2_DOWNLOAD = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"


def runtime_check():
    """Without the WebView2 Runtime the installer installs qel but does not start it, and says
    what is missing and where to get it; a version of 0.0.0.0 is no runtime; recorded for the
    machine (the 32-bit view) or for the user, the runtime lets /R start qel."""
    clean_slate()
    try:
        wine("reg", "delete", wine_tests.WEBVIEW2_RUNTIME_KEY, "/f", check=False)
        with tempfile.TemporaryFile() as out_file:
            installer = subprocess.Popen(["wine", INSTALLER["A"], "/P", "/R"], env=environment(),
                                         stdout=out_file, stderr=subprocess.STDOUT)
            _, read, err = wine(os.environ["QEL_MESSAGE_BOX_READER"], "90", check=False, timeout=150)
            box = json.loads(read.strip().splitlines()[-1]) if read.strip() else {}
            expect_equal(installer.wait(timeout=120), 0, "the installer's status without the runtime")
        expect("Microsoft Edge WebView2 Runtime" in box.get("text", "") and WEBVIEW2_DOWNLOAD in box.get("text", ""),
               f"the message names the runtime and where to get it: {box} {err}")
        expect((install_dir() / "qel-desktop.exe").exists(), "qel is installed all the same")
        time.sleep(3)
        expect_equal(records(), [], "starts of a program that cannot run")

        wine("reg", "add", wine_tests.WEBVIEW2_RUNTIME_KEY, "/v", "pv", "/t", "REG_SZ", "/d", "0.0.0.0", "/f")
        install("A", "/S", "/R")
        time.sleep(3)
        expect_equal(records(), [], "starts with a removed runtime (version 0.0.0.0)")

        for key in (WEBVIEW2_MACHINE_KEY, wine_tests.WEBVIEW2_RUNTIME_KEY):
            wine("reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", "142.0.0.0", "/f")
            other = wine_tests.WEBVIEW2_RUNTIME_KEY if key == WEBVIEW2_MACHINE_KEY else WEBVIEW2_MACHINE_KEY
            wine("reg", "delete", other, "/f", check=False)
            before = len(records())
            install("A", "/S", "/R")
            wait_for(lambda: len(records()) > before, f"the start with the runtime under {key}")
    finally:
        wine("reg", "delete", WEBVIEW2_MACHINE_KEY, "/f", check=False)
        wine("reg", "add", wine_tests.WEBVIEW2_RUNTIME_KEY, "/v", "pv", "/t", "REG_SZ", "/d", "142.0.0.0", "/f")


CASES = {"silent_install": silent_install, "switches": switches, "update_running": update_running,
         "uninstall": uninstall_cases, "signatures": signatures, "update_loop": update_loop,
         "release": release, "failed_updates": failed_updates, "folder_switch": folder_switch,
         "remove_data": remove_data, "update_loop_held": update_loop_held,
         "runtime_check": runtime_check}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(f"usage: installer_tests.py {{{'|'.join(CASES)}}}")
    began = time.monotonic()
    try:
        CASES[sys.argv[1]]()
    finally:
        # The next test starts its own server, without this case's display.
        subprocess.run([WINESERVER, "-k"], env=environment(), capture_output=True)
    print(f"{sys.argv[1]}: passed in {time.monotonic() - began:.1f} s")
