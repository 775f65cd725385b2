#!/usr/bin/env python3
"""Runs deps_check.exe under Wine against the demo origin, and compares what must not differ
between the platforms with the same program built for Linux.

    run_check.py WINDOWS_EXE LINUX_EXE WORK_FOLDER

The Wine prefix is made in WORK_FOLDER with the helpers of tests/windows/wine_tests.py. The demo
server (demo/server.py) listens on a free loopback port, so the check needs no lock on 443.
"""
import json
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
WINDOWS_EXE, LINUX_EXE, WORK = (Path(a).resolve() for a in sys.argv[1:4])
os.environ["WINEPREFIX"] = str(WORK / "wine-prefix")
sys.path.insert(0, str(REPO / "tests" / "windows"))
import wine_tests as wt  # noqa: E402  (reads WINEPREFIX when imported)

CERT = REPO / "demo" / "tls" / "localhost.crt"

# Compile-time options that name the platform's own mechanism or compiler, not a behaviour.
PLATFORM_OPTIONS = ("COMPILER=", "MUTEX_PTHREADS", "MUTEX_W32", "OS_WIN", "WIN32_MALLOC",
                    "HAVE_ISNAN", "ATOMIC_INTRINSICS")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_demo(port):
    log = open(WORK / "demo-server.log", "wb")
    process = subprocess.Popen(["/usr/bin/python3", str(REPO / "demo" / "server.py"), "--port",
                                str(port), "--host", "127.0.0.1"], stdout=log,
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            wt.fail(f"the demo server ended with {process.returncode} (see {log.name})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.1)
    process.kill()
    wt.fail("the demo server did not start listening")


def key_pin(cert):
    """sha256//<base64> of the certificate's public key, as CURLOPT_PINNEDPUBLICKEY takes it."""
    key = subprocess.run(["openssl", "x509", "-in", str(cert), "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return "sha256//" + subprocess.run(["base64", "-w0"], input=digest, check=True,
                                       capture_output=True).stdout.decode()


def idna_inputs():
    """The non-ASCII hosts (or whole inputs) of the URL conformance data, one a line."""
    data = json.loads((REPO / "tests" / "url" / "data" / "urltestdata.json").read_text("utf-8"))
    lines = set()
    for case in data:
        if not isinstance(case, dict):
            continue
        for text in (case.get("input", ""), case.get("hostname", "")):
            host = text.split("//", 1)[-1].split("/", 1)[0].split("?", 1)[0].split("#", 1)[0]
            host = host.rsplit("@", 1)[-1]
            if host and not host.isascii() and "\n" not in host and "\r" not in host \
                    and "\0" not in host:
                lines.add(host)
    return sorted(lines)


def compare(what, linux_lines, windows_lines, allowed=()):
    def kept(lines):
        return [line for line in lines if not line.startswith(allowed)] if allowed else lines
    linux, windows = kept(linux_lines), kept(windows_lines)
    if linux == windows:
        print(f"ok {what}: {len(linux)} lines alike")
        return True
    only_linux = sorted(set(linux) - set(windows))
    only_windows = sorted(set(windows) - set(linux))
    print(f"FAILED {what}: Linux only {only_linux[:20]}, Windows only {only_windows[:20]}")
    return False


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    ok = True
    wt.make_prefix()
    server = None
    try:
        folder = wt.drive_c() / "deps-check"
        (folder / "data").mkdir(parents=True, exist_ok=True)
        exe = wt.copy_program(WINDOWS_EXE, "deps-check")
        cert = wt.copy_program(CERT, "deps-check")
        port = free_port()
        server = start_demo(port)
        url = f"https://localhost:{port}/"
        code, out, err = wt.wine(exe, "libraries", wt.windows_path(folder / "data"), url, cert,
                                 key_pin(CERT), check=False, timeout=180)
        print(out, err, end="")
        ok = ok and code == 0

        inputs = WORK / "idna-inputs.txt"
        inputs.write_text("".join(line + "\n" for line in idna_inputs()), "utf-8")
        wt.copy_program(inputs, "deps-check")
        _, windows_idna, _ = wt.wine(exe, "idna", wt.windows_path(folder / inputs.name))
        linux_idna = subprocess.run([str(LINUX_EXE), "idna", str(inputs)], check=True,
                                    capture_output=True, text=True).stdout
        ok = compare("idna (libidn2 on the URL conformance data's hosts)",
                     linux_idna.splitlines(), windows_idna.splitlines()) and ok

        _, windows_options, _ = wt.wine(exe, "sqlite-options")
        linux_options = subprocess.run([str(LINUX_EXE), "sqlite-options"], check=True,
                                       capture_output=True, text=True).stdout
        ok = compare("sqlite compile options", linux_options.splitlines(),
                     windows_options.splitlines(), PLATFORM_OPTIONS) and ok
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        wt.stop_prefix()
    print("deps check:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
