#!/usr/bin/env python3
"""The Windows build under Wine, one case per run:  wine_tests.py CASE
                                                 wine_tests.py gtest PROGRAM

The programs and the prefix come from the environment that ctest sets (tests/windows/
CMakeLists.txt): WINEPREFIX, QEL_PROBE, QEL_TEST_INSTALLER, QEL_VERSION_READER,
QEL_ADAPTER_TESTS, QEL_APP, QEL_UPDATE_FLOW, QEL_APP_IDENTIFIER, QEL_VERSION, and for the
update flow the local update service (QEL_UPDATE_SERVER, QEL_UPDATE_SERVER_PYTHON,
QEL_TLS_DIR) and the minisign tool (QEL_MINISIGN). `make_prefix` makes the prefix, every
other case uses it, `stop_prefix` stops its Wine server. `gtest` runs a GoogleTest program.

Wine runs headless: no display is passed on, and nothing here needs one.
"""
import base64
import json
import ntpath
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PREFIX = Path(os.environ["WINEPREFIX"])
HOME = PREFIX.parent / (PREFIX.name + "-home")
IDENTIFIER = os.environ.get("QEL_APP_IDENTIFIER", "")
VERSION = os.environ.get("QEL_VERSION", "")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def wine_environment(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({
        "WINEPREFIX": str(PREFIX),
        "WINEDEBUG": "-all",
        # No Mono or Gecko (nothing here uses .NET or HTML, and there is no network to fetch
        # them), and no menu builder: nothing of the prefix reaches the desktop's menus or
        # handler associations.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        # Wine links the user's Documents, Desktop and the like to HOME: a home of the prefix's
        # own keeps the tests out of the real one.
        "HOME": str(HOME),
    })
    env.update(extra or {})
    return env


def wine(*args, cwd=None, env=None, timeout=60, check=True):
    """Runs a program to its end. Its output goes through files, not pipes: Wine's own
    services, started on demand, inherit the output handles and outlive the program."""
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        code = subprocess.run(["wine", *args], cwd=cwd, env=wine_environment(env),
                              stdout=out_file, stderr=err_file, timeout=timeout).returncode
        out, err = (text_of(f) for f in (out_file, err_file))
    if check and code != 0:
        fail(f"wine {' '.join(args)} ended with {code}\n{out}{err}")
    return code, out, err


def text_of(file):
    file.seek(0)
    return file.read().decode("utf-8", "replace").replace("\r\n", "\n")


class Started:
    """A program started in the background, its output collected in files."""

    def __init__(self, *args, env=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["wine", *args], env=wine_environment(env),
                                        stdout=self.out, stderr=self.err)

    def output(self):
        return text_of(self.out), text_of(self.err)


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        fail(f"{what}:\n  expected {expected!r}\n  got      {actual!r}")


def drive_c():
    return PREFIX / "drive_c"


def user_dir():
    """The Wine user's profile folder: the one in C:\\users besides Public."""
    profiles = [p for p in (drive_c() / "users").iterdir() if p.name != "Public"]
    expect(len(profiles) == 1, f"the prefix has no single user profile: {profiles}")
    return profiles[0]


def windows_path(path):
    """The C: form of a path inside the prefix's drive_c."""
    return "C:\\" + str(Path(path).relative_to(drive_c())).replace("/", "\\")


def copy_program(source, folder_in_c, name=None):
    """Copies a program into drive_c and answers its Windows path."""
    folder = drive_c() / folder_in_c
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / (name or Path(source).name)
    shutil.copy2(source, target)
    return windows_path(target)


def registry_values(root):
    """{(key, value name): data} of the REG_SZ values under a key and its subkeys, read back
    with `reg query /s`; the default value's name is None."""
    code, out, _ = wine("reg", "query", root, "/s", check=False)
    values = {}
    key = None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
            continue
        parts = line.strip().split("    ")
        if key and len(parts) >= 2 and parts[1] == "REG_SZ":
            name = None if parts[0] == "(Default)" else parts[0]
            values[(key, name)] = parts[2] if len(parts) > 2 else ""
    return values if code == 0 else {}


def wait_for(predicate, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


# --- cases ------------------------------------------------------------------------------------

WEBVIEW2_RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def make_prefix():
    if PREFIX.exists():
        subprocess.run([WINESERVER, "-k"], env=wine_environment(), capture_output=True)
        shutil.rmtree(PREFIX)
    shutil.rmtree(HOME, ignore_errors=True)
    PREFIX.mkdir(parents=True)
    HOME.mkdir()
    began = time.monotonic()
    # One Wine server for the whole run (until stop_prefix), rather than one per program.
    subprocess.run([WINESERVER, "-p"], env=wine_environment(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    wine("wineboot", "-i", timeout=300)
    print(f"wineboot -i took {time.monotonic() - began:.1f} s")
    expect((drive_c() / "windows" / "system32").is_dir(), "the prefix has no Windows folder")
    # The WebView2 Runtime as its installer records it for the user: the stand-in engine plays
    # its part, and the installers start the program only when it is there.
    wine("reg", "add", WEBVIEW2_RUNTIME_KEY, "/v", "pv", "/t", "REG_SZ", "/d", "142.0.0.0", "/f")


def stop_prefix():
    subprocess.run([WINESERVER, "-k"], env=wine_environment(), capture_output=True)


def adapters():
    code, out, err = wine(os.environ["QEL_ADAPTER_TESTS"], check=False)
    print(out, err, end="")
    expect(code == 0, "the adapter cases failed")


def folders():
    roaming = user_dir() / "AppData" / "Roaming"
    local = user_dir() / "AppData" / "Local"
    _, out, _ = wine(os.environ["QEL_PROBE"], "folders")
    expect_equal(out.splitlines(), [windows_path(roaming / IDENTIFIER), windows_path(local / IDENTIFIER),
                                    windows_path(local / IDENTIFIER / "cache")],
                 "the known folders joined with the identifier")

    # The folders come from the user's known-folder settings, not from environment variables:
    # moving Local AppData in the registry moves the answer; changing %LOCALAPPDATA% does not.
    moved = user_dir() / "Moved Local"
    moved.mkdir(parents=True, exist_ok=True)
    shell_folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
    wine("reg", "add", shell_folders, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d",
         windows_path(moved), "/f")
    try:
        _, out, _ = wine(os.environ["QEL_PROBE"], "folders", env={"LOCALAPPDATA": "C:\\elsewhere"})
        expect_equal(out.splitlines()[1], windows_path(moved / IDENTIFIER),
                     "the local folder after the user moved it")
    finally:
        wine("reg", "add", shell_folders, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d",
             r"%USERPROFILE%\AppData\Local", "/f")


def registry():
    root = r"HKCU\Software\Classes\qel"
    # Values left by some earlier program are replaced, keys that exist are reused.
    wine("reg", "add", root, "/ve", "/d", "stale", "/f")
    wine("reg", "add", root + r"\shell\open\command", "/ve", "/d", "stale.exe %1", "/f")

    key = "HKEY_CURRENT_USER\\Software\\Classes\\qel"
    for folder in ("Program Files/qel Desktop", "users/Public/other copy"):
        exe = copy_program(os.environ["QEL_PROBE"], folder, "qel-desktop.exe")
        wine(exe, "register", "qel")
        values = registry_values(root)
        expect_equal(values, {
            (key, None): f"URL:{IDENTIFIER} protocol",
            (key, "URL Protocol"): "",
            (key + "\\DefaultIcon", None): exe + ",0",
            (key + "\\shell\\open\\command", None): f'"{exe}" "%1"',
        }, "the values under HKCU\\Software\\Classes\\qel")

    # A name that is not a scheme never reaches the registry path.
    code, _, err = wine(os.environ["QEL_PROBE"], "register", "qel\\..\\evil", check=False)
    expect(code == 1 and "not a scheme name" in err, f"a bad scheme name was accepted: {code} {err}")
    expect(not registry_values(r"HKCU\Software\Classes\evil"), "a bad scheme name wrote a key")


def first_instance(hand_overs):
    """Starts the probe as the running instance; answers it once it is ready."""
    first = Started(os.environ["QEL_PROBE"], env={"QEL_PROBE_HAND_OVERS": str(hand_overs)})

    def ready():
        if first.process.poll() is not None:
            fail(f"the first instance ended at once: {first.output()}")
        return first.output()[0].startswith("ready\n")

    wait_for(ready, "the first instance to start")
    return first


def hand_overs_of(first, timeout=30):
    try:
        first.process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        first.process.kill()
        fail(f"the first instance did not receive every hand-over: {first.output()}")
    out, err = first.output()
    expect(first.process.returncode == 0, f"the first instance ended with {first.process.returncode}: {err}")
    return [json.loads(line) for line in out.splitlines()[1:] if line]


def single_instance():
    probe = os.environ["QEL_PROBE"]
    probe_windows = "Z:" + probe.replace("/", "\\")
    work = drive_c() / "work" / "a folder"
    work.mkdir(parents=True, exist_ok=True)
    first = first_instance(2)
    tricky = ["qel://open/item?x=1", "two words", 'say "hi"', "C:\\trail\\", "", "ünï"]
    code, out, err = wine(probe, *tricky, cwd=work, check=False)
    expect_equal((code, out), (0, ""), f"the second launch's status and output ({err})")
    code, out, _ = wine(probe, cwd=user_dir(), check=False)
    expect_equal((code, out), (0, ""), "the third launch's status and output")
    received = hand_overs_of(first)
    expect_equal(received, [
        {"cwd": windows_path(work), "args": [probe_windows, *tricky]},
        {"cwd": windows_path(user_dir()), "args": [probe_windows]},
    ], "what the running instance received")

    # Records that are too large or malformed are dropped unanswered; the running instance
    # goes on serving later launches.
    running = first_instance(1)
    for case in ("oversized", "malformed"):
        _, out, _ = wine(probe, "send-raw", case)
        expect_equal(out.strip(), "dropped", f"the answer to an {case} record")
    wine(probe, "qel://after")
    expect_equal([r["args"][1:] for r in hand_overs_of(running)], [["qel://after"]],
                 "what the running instance received after the broken records")

    # Launches that stay silent, stop part-way or send a byte at a time hold up no real launch.
    running = first_instance(2)
    holder = Started(probe, "hold-idle", "20")
    wait_for(lambda: holder.output()[0].startswith("holding"), "the idle connections")
    for link in ("qel://while-idle", "qel://still-idle"):
        code, _, err = wine(probe, link, check=False)
        expect_equal(code, 0, f"the launch among idle connections ({err})")
    holder.process.kill()
    expect_equal([r["args"][1:] for r in hand_overs_of(running)],
                 [["qel://while-idle"], ["qel://still-idle"]],
                 "what the running instance received among idle connections")

    # Launches at the same moment: exactly one runs, and it receives every other one.
    launches = [Started(probe, f"simultaneous-{i}", env={"QEL_PROBE_HAND_OVERS": "4"})
                for i in range(5)]
    for launch in launches:
        try:
            launch.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            launch.process.kill()
    outputs = [launch.output()[0] for launch in launches]
    errors = [launch.output()[1] for launch in launches]
    statuses = [launch.process.returncode for launch in launches]
    running = [out for out in outputs if out.startswith("ready")]
    expect(statuses == [0] * 5 and len(running) == 1,
           f"simultaneous launches: statuses {statuses}, outputs {outputs}, errors {errors}")
    received = sorted(json.loads(line)["args"][1] for line in running[0].splitlines()[1:])
    expect_equal(received, sorted(f"simultaneous-{i}" for i in range(5)
                                  if not outputs[i].startswith("ready")),
                 "the launches the running one received")

    # Once it has ended, the next launch runs in its place.
    again = first_instance(1)
    wine(probe, "qel://again")
    expect_equal(hand_overs_of(again)[0]["args"][1:], ["qel://again"], "the hand-over after a restart")


def opener():
    """An address of a registered scheme, opened through the shell, reaches the running
    instance: the opener asks Windows, which reads the scheme's registration and starts the
    registered program with the address, and that launch hands over.

    Windows reads per-user registrations (HKCU\\Software\\Classes) through its merged class
    view; Wine 8 has no such merge, so the values written there are copied, as written, to
    the machine's classes, where Wine's shell looks."""
    exe = copy_program(os.environ["QEL_PROBE"], "Program Files/qel opener", "qel-desktop.exe")
    wine(exe, "register", "qel-test")
    for (key, name), data in registry_values(r"HKCU\Software\Classes\qel-test").items():
        machine_key = key.replace("HKEY_CURRENT_USER", "HKLM", 1)
        wine("reg", "add", machine_key, *(["/ve"] if name is None else ["/v", name]), "/d", data, "/f")
    running = first_instance(1)
    wine(exe, "open", "qel-test://open/item?id=42")
    received = hand_overs_of(running)
    expect_equal(received[0]["args"], [exe, "qel-test://open/item?id=42"],
                 "the arguments of the launch Windows made for the address")


CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def connection_settings(flags, proxy="", bypass="", script=""):
    """The user's Internet settings as Windows keeps them (DefaultConnectionSettings): a version,
    a change counter and the flags (1 direct, 2 a proxy, 4 a script, 8 detect), then the proxy,
    the bypass list and the script's address, each a length and its characters."""
    blob = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        data = text.encode("ascii")
        blob += struct.pack("<I", len(data)) + data
    return (blob + bytes(32)).hex()


def proxy_choice():
    """The updater takes its proxy from the user's Windows settings, as WinHTTP reads them, and
    says where the choice came from."""
    probe = os.environ["QEL_PROBE"]
    cases = [
        ("no proxy", connection_settings(1), "https://updates.qel.example/latest.json",
         "direct (from Windows settings, no proxy)"),
        ("a manual proxy", connection_settings(3, "proxy.corp:3128", "<local>;*.internal"),
         "https://updates.qel.example/latest.json",
         "through proxy http://proxy.corp:3128 (from Windows settings, manual)"),
        ("an address on the bypass list", connection_settings(3, "proxy.corp:3128", "<local>;*.internal"),
         "https://mirror.internal/latest.json", "direct (from Windows settings, bypass list)"),
        ("a proxy per scheme", connection_settings(3, "http=web.corp:80;https=secure.corp:8443"),
         "https://updates.qel.example/latest.json",
         "through proxy http://secure.corp:8443 (from Windows settings, manual)"),
    ]
    # A proxy script, served as a company's would be; its answer is tried in order.
    script_folder = Path(tempfile.mkdtemp(prefix="qel-pac-"))
    (script_folder / "proxy.pac").write_text(
        'function FindProxyForURL(url, host) { return "PROXY pac.corp:3128; DIRECT"; }\n')
    server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                              cwd=script_folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        port = server.stdout.readline().split("port ")[1].split(" ")[0]
        script = f"http://127.0.0.1:{port}/proxy.pac"
        # The script's answer in its order. Windows' proxy resolver keeps its "DIRECT"; Wine has
        # no resolver, and the older call it falls back on reports the proxies only.
        cases.append(("a proxy script", connection_settings(5, script=script),
                      "https://updates.qel.example/latest.json",
                      (f"through proxy http://pac.corp:3128, then direct (from Windows settings, PAC {script})",
                       f"through proxy http://pac.corp:3128 (from Windows settings, PAC {script})")))
        for what, blob, url, expected in cases:
            wine("reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                 "/d", blob, "/f")
            _, out, _ = wine(probe, "proxy", url)
            if isinstance(expected, tuple):
                expect(out.strip() in expected, f"{what}: expected one of {expected!r}, got {out.strip()!r}")
            else:
                expect_equal(out.strip(), expected, what)
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(script_folder, ignore_errors=True)
        wine("reg", "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f", check=False)


def installer():
    record = drive_c() / "record.json"
    record.unlink(missing_ok=True)
    source = copy_program(os.environ["QEL_TEST_INSTALLER"], "downloads")
    shell_arguments = ["qel://open", "two words", 'say "hi"', "C:\\trail\\",
                       "C:\\Program Files\\qel\\", "", "back\\\\\"q"]
    code, out, err = wine(os.environ["QEL_PROBE"], "install", source, *shell_arguments,
                          env={"QEL_RECORD_FILE": windows_path(record)}, check=False)
    expect_equal(code, 0, f"the status of the process that started the installer ({out}{err})")
    data = json.loads(wait_for(lambda: record.exists() and record.read_text(), "the installer's record"))
    started = data["exe"]
    expect_equal(data["args"], [started, "/P", "/R", "/UPDATE", "/ARGS", "install", source,
                                *shell_arguments], "the installer's arguments")
    folder = ntpath.dirname(started)
    expect_equal(ntpath.basename(started), "qel-0.1.25-setup.exe", "the installer's file name")
    expect_equal(ntpath.dirname(folder) + "\\", data["temp"], "the installer folder's place")
    expect(ntpath.basename(folder).startswith("qel-update-"), f"the installer folder: {folder}")
    # Only the user (and the system, which Windows always lets in) may reach the folder. Wine
    # keeps no access list of its own for a folder but derives one from the owner-only mode it
    # gave the folder; the temporary folder itself shows what an ordinary folder gets.
    print("installer folder:", data["folder_dacl"], " temporary folder:", data["temp_dacl"])
    aces = data["folder_dacl"].split("(")[1:]
    trustees = {ace.rstrip(")").split(";")[-1] for ace in aces}
    expect(data["folder_dacl"].startswith("D:") and trustees <= {data["user"], "SY"} and
           any(ace.startswith("A;") and ace.rstrip(")").endswith(f";FA;;;{data['user']}")
               for ace in aces),
           f"the installer folder is open to others: {data['folder_dacl']}")


def resources():
    code, out, err = wine(os.environ["QEL_VERSION_READER"], "Z:" + os.environ["QEL_PROBE"].replace("/", "\\"))
    info = json.loads(out)
    version = info["version"]
    for name in ("CompanyName", "FileDescription", "ProductName"):
        expect_equal(version.get(name), "qel", name)
    for name in ("FileVersion", "ProductVersion"):
        expect_equal(version.get(name), VERSION, name)
    expect_equal(version.get("fixed_file_version"), VERSION + ".0", "the fixed file version")
    expect_equal(version.get("fixed_product_version"), VERSION + ".0", "the fixed product version")
    manifest = info["manifest"]
    expect('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in manifest,
           f"the manifest asks for common controls 6.0.0.0: {manifest}")
    expect_equal(sorted(info["icon_sizes"]), [16, 24, 32, 48, 64, 256], "the icon group's sizes")
    expect_equal(info["subsystem"], "gui", "the subsystem")


class UpdateService:
    """tests/updater/update_server.py on loopback, its routes and request log in `work`."""

    def __init__(self, work):
        self.routes_file = work / "routes.json"
        self.log_file = work / "requests.log"
        self.set_routes({})
        tls = Path(os.environ["QEL_TLS_DIR"])
        self.process = subprocess.Popen(
            [os.environ["QEL_UPDATE_SERVER_PYTHON"], os.environ["QEL_UPDATE_SERVER"], "--cert", str(tls / "localhost.crt"),
             "--key", str(tls / "localhost.key"), "--routes", str(self.routes_file),
             "--log", str(self.log_file)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = json.loads(self.process.stdout.readline())["https"]

    def stop(self):
        self.process.stdin.close()  # the server ends with its standard input
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def set_routes(self, routes):
        partial = self.routes_file.with_suffix(".partial")
        partial.write_text(json.dumps(routes))
        partial.replace(self.routes_file)
        self.log_file.write_text("")

    def paths(self):
        return [json.loads(line)["path"] for line in self.log_file.read_text().splitlines()]


def update_flow():
    """An update offered by the local service over HTTPS (the test certificate trusted for the
    hosted host, localhost), downloaded, verified and staged in local application data; then
    the launch step starting it as a passive installer with the shell's arguments."""
    program = os.environ["QEL_UPDATE_FLOW"]
    minisign = os.environ["QEL_MINISIGN"]
    staging = user_dir() / "AppData" / "Local" / IDENTIFIER
    work = Path(tempfile.mkdtemp(prefix="qel-update-flow-"))
    service = None
    try:
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.run([minisign, "-G", "-W", "-p", work / "key.pub", "-s", work / "key.sec"],
                       check=True, stdout=subprocess.DEVNULL)
        pubkey = base64.b64encode((work / "key.pub").read_bytes()).decode()
        installer = work / "setup.exe"
        shutil.copy2(os.environ["QEL_TEST_INSTALLER"], installer)
        subprocess.run([minisign, "-S", "-s", work / "key.sec", "-m", installer, "-x",
                        work / "setup.exe.minisig", "-t",
                        f"qel-release product={IDENTIFIER} version=0.2.0 target=windows-x86_64"],
                       check=True, stdout=subprocess.DEVNULL)
        signature = base64.b64encode((work / "setup.exe.minisig").read_bytes()).decode()
        tampered = work / "tampered.exe"
        tampered.write_bytes(installer.read_bytes() + b"\0")

        service = UpdateService(work)
        origin = f"https://localhost:{service.port}"
        endpoint = origin + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"
        hosted_path = f"/api/desktop/update/windows/x86_64/{VERSION}"

        def offer(file):
            manifest = {"version": "0.2.0", "notes": "Release notes",
                        "pub_date": "2026-12-01T12:00:00Z", "url": origin + "/files/setup.exe",
                        "signature": signature}
            service.set_routes({hosted_path: {"body": json.dumps(manifest),
                                              "content_type": "application/json"},
                                "/files/setup.exe": {"file": str(file)}})

        def staged():
            return sorted(p.name for p in staging.iterdir() if p.name.startswith("pending-update-")) \
                if staging.is_dir() else []

        # A download that does not match its signature is not staged.
        offer(tampered)
        began = time.monotonic()
        code, out, _ = wine(program, "stage", endpoint, pubkey, check=False)
        print(f"tampered download ({time.monotonic() - began:.1f} s): {out}", end="")
        expect(code == 1 and out.startswith("failed: "), f"a tampered download: {code} {out}")
        expect_equal(staged(), [], "what a tampered download staged")

        offer(installer)
        began = time.monotonic()
        _, out, _ = wine(program, "stage", endpoint, pubkey)
        print(f"update cycle ({time.monotonic() - began:.1f} s): {out}", end="")
        expect_equal(out, "staged 0.2.0\n", "the update cycle's outcome")
        expect_equal(service.paths(), [hosted_path, "/files/setup.exe"], "the requests")
        expect_equal(staged(), ["pending-update-0.2.0.exe", "pending-update-0.2.0.exe.minisig"],
                     "the staged files")
        expect((staging / "pending-update-0.2.0.exe").read_bytes() == installer.read_bytes(),
               "the staged installer is not the one offered")

        record = drive_c() / "update-record.json"
        record.unlink(missing_ok=True)
        began = time.monotonic()
        code, out, err = wine(program, "launch", endpoint, pubkey,
                              env={"QEL_RECORD_FILE": windows_path(record)}, check=False)
        print(f"launch step ({time.monotonic() - began:.1f} s): {out}", end="")
        expect_equal((code, out), (0, "qel 0.2.0 was downloaded earlier; installing it now\n"),
                     f"the launch step's status and output ({err})")
        data = json.loads(wait_for(lambda: record.exists() and record.read_text(),
                                   "the installer's record"))
        expect_equal(data["args"][1:], ["/P", "/R", "/UPDATE", "/ARGS", "launch", endpoint, pubkey],
                     "the installer's arguments")
        expect(data["exe"].lower().endswith(".exe"), f"the installer started: {data['exe']}")
    finally:
        if service:
            service.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(staging, ignore_errors=True)


def app_startup():
    """The whole program over the fake backend: its startup shows the main window, registers
    the qel scheme in the user's classes for this executable and holds the single-instance
    guard; a second launch with a qel: address hands it over, and the first one sends it to
    its pages as a deep link."""
    root = r"HKCU\Software\Classes\qel"
    wine("reg", "delete", root, "/f", check=False)
    exe = copy_program(os.environ["QEL_APP"], "Program Files/qel Desktop", "qel-desktop.exe")
    first = Started(exe, env={"QEL_APP_DEEP_LINKS": "1"})

    def ready():
        if first.process.poll() is not None:
            fail(f"the first instance ended at once: {first.output()}")
        return "ready" in first.output()[0].splitlines()

    wait_for(ready, "the first instance's startup")
    key = "HKEY_CURRENT_USER\\Software\\Classes\\qel"
    expect_equal(registry_values(root), {
        (key, None): f"URL:{IDENTIFIER} protocol",
        (key, "URL Protocol"): "",
        (key + "\\DefaultIcon", None): exe + ",0",
        (key + "\\shell\\open\\command", None): f'"{exe}" "%1"',
    }, "the scheme's registration")

    code, out, err = wine(exe, "qel://open/item?id=42", check=False)
    expect_equal((code, out), (0, ""), f"the second launch's status and output ({err})")
    try:
        first.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        first.process.kill()
        fail(f"the first instance did not receive the address: {first.output()}")
    out, err = first.output()
    print(out, err, end="")
    expect_equal(first.process.returncode, 0, "the first instance's status")
    lines = out.splitlines()
    expect('deep-link "qel://open/item?id=42"' in lines, "the deep link sent to the pages")
    expect("main: created hidden" in lines and "main: show" in lines,
           "the main window was created hidden and shown")


def gtest(program):
    """A GoogleTest program: every case passes (skipped ones say why)."""
    code, out, err = wine(program, "--gtest_brief=1", "--gtest_print_time=0", check=False,
                          timeout=170)
    print(out, err, end="")
    expect(code == 0, f"{Path(program).name} ended with {code}")


CASES = {f.__name__: f for f in (make_prefix, stop_prefix, adapters, folders, registry,
                                 single_instance, opener, installer, resources, update_flow,
                                 app_startup, proxy_choice)}
# Cases that take a program to run.
PROGRAM_CASES = {f.__name__: f for f in (gtest,)}

if __name__ == "__main__":
    name = sys.argv[1] if len(sys.argv) > 1 else ""
    if not ((name in CASES and len(sys.argv) == 2) or (name in PROGRAM_CASES and len(sys.argv) == 3)):
        sys.exit(f"usage: wine_tests.py {{{'|'.join(CASES)}}} | {{{'|'.join(PROGRAM_CASES)}}} PROGRAM")
    began = time.monotonic()
    if name in CASES:
        CASES[name]()
    else:
        PROGRAM_CASES[name](sys.argv[2])
    print(f"{name}: passed in {time.monotonic() - began:.1f} s")
