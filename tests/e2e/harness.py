"""Runs the real qel-desktop under Xvfb (with openbox as window manager) for end-to-end tests.

Each Session gets its own X display of the requested size, its own HOME and XDG folders, and
optionally the demo hosted origin; it finds the shell's windows with xdotool and reads their
geometry and properties the way the window system sees them.
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]


def _run(args, env=None, check=True, timeout=20):
    return subprocess.run(args, env=env, check=check, timeout=timeout, capture_output=True, text=True)


class Session:
    def __init__(self, binary, probe=None, width=1920, height=1080, window_manager=True, demo=False,
                 demo_args=()):
        self.binary = str(binary)
        self.probe = probe
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="qel-e2e-"))
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.procs = []
        self.demo_log = self.tmp / "demo.log"
        self._start_display(width, height)
        if window_manager:
            self._spawn(["openbox", "--sm-disable"], log="openbox.log")
            self._wait_for(lambda: _run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                        check=False).stdout.find("window id") >= 0, "openbox",
                            timeout=60)
        if demo:
            self.demo = self._spawn(["/usr/bin/python3", str(REPO / "demo" / "server.py"), *demo_args],
                                    log=self.demo_log)
            self._wait_for(lambda: "GET" in self.demo_requests() or self._probe_demo(), "demo origin")
        self.shell = None

    # -- processes ------------------------------------------------------------------------
    def _start_display(self, width, height):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            display = pipe.readline().strip()
        self.procs.append(xvfb)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": f":{display}",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.tmp / "run"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "NO_AT_BRIDGE": "1",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        (self.tmp / "run").mkdir(mode=0o700)

    def _spawn(self, args, log):
        with open(self.tmp / log if isinstance(log, str) else log, "w") as out:
            proc = subprocess.Popen(args, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        self.procs.append(proc)
        return proc

    def _probe_demo(self):
        return _run(["curl", "-s", "-o", "/dev/null", "--cacert", str(REPO / "demo/tls/localhost.crt"),
                     "https://localhost/api/health"], check=False).returncode == 0

    def _wait_for(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.1)
        raise TimeoutError(f"timed out waiting for {what}")

    def start_shell(self, *args):
        """Starts qel-desktop; with a probe, its web views' events go to probe_log."""
        env = dict(self.env)
        self.probe_log = self.tmp / f"probe-{time.monotonic_ns()}.log"
        if self.probe:
            env["LD_PRELOAD"] = str(self.probe)
            env["QEL_PROBE_LOG"] = str(self.probe_log)
        with open(self.tmp / "shell.out", "a") as out:
            self.shell = subprocess.Popen([self.binary, *args], env=env, stdout=out, stderr=subprocess.PIPE,
                                          text=True)
        return self.shell

    def probe_events(self):
        """The probe's lines so far, each split into words."""
        try:
            return [line.split(" ") for line in self.probe_log.read_text().splitlines()]
        except FileNotFoundError:
            return []

    def wait_for_load(self, url, timeout=30):
        """Waits until a web view of the shell has finished loading the address."""
        self._wait_for(lambda: any(e[0] == "finished" and e[-1] == url for e in self.probe_events()),
                       f"a finished load of {url}", timeout)

    def wait_for_probe(self, predicate, what, timeout=30):
        self._wait_for(lambda: any(predicate(e) for e in self.probe_events()), what, timeout)

    def wait_shell(self, timeout=20):
        try:
            _, err = self.shell.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.shell.kill()
            raise
        self.shell_stderr = err
        return self.shell.returncode

    def close(self):
        if self.shell and self.shell.poll() is None:
            self.shell.kill()
            self.shell.wait()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM) if proc.pid != os.getpid() else None
                except (ProcessLookupError, PermissionError):
                    proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install_recording_opener(self, *schemes):
        """Makes a script that records the addresses it is given the user's handler of the
        schemes (e.g. "https", "mailto"); answers a function that lists what it was given."""
        record = self.tmp / "opened.txt"
        script = self.tmp / "record-url.sh"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        script.chmod(0o755)
        apps = self.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "qel-test-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recording opener\n"
            f"Exec={script} %u\nMimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\n")
        config = self.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=qel-test-opener.desktop\n" for s in schemes))
        return lambda: record.read_text().splitlines() if record.exists() else []

    # -- the window system's view ---------------------------------------------------------
    def x(self, *args, check=True):
        return _run(list(args), env=self.env, check=check).stdout

    def visible_windows(self, name="^qel$", timeout=20):
        """Viewable windows whose title matches, as X window ids."""
        found = []

        def probe():
            out = _run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env, check=False).stdout
            found[:] = [int(w) for w in out.split()]
            return bool(found)

        self._wait_for(probe, f"a visible window named {name}", timeout)
        return found

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window))
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def frame_extents(self, window):
        out = self.x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
        if "=" not in out:
            return None
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def title(self, window):
        return self.x("xdotool", "getwindowname", str(window)).strip()

    def mean_brightness(self, window):
        """Mean luminance of the window's pixels, 0 (black) to 1 (white)."""
        shot = self.tmp / f"window-{window}.png"
        self.x("import", "-window", str(window), str(shot))
        return float(_run(["convert", str(shot), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]).stdout)

    def screenshot(self, path):
        self.x("import", "-window", "root", str(path))

    def close_window(self, window):
        """Asks the window manager to close the window, as the user's close button would."""
        self.x("wmctrl", "-i", "-c", hex(window))

    def demo_requests(self):
        try:
            return self.demo_log.read_text()
        except FileNotFoundError:
            return ""

    def findings(self):
        """What the demo page's scenarios reported, by step (the last report of each step)."""
        found = {}
        for line in self.demo_requests().splitlines():
            if line.startswith("REPORT "):
                finding = json.loads(line[len("REPORT "):])
                found[finding["step"]] = finding
        return found

    def wait_for_findings(self, last_step, timeout=60):
        """Waits until the scenario has reported its last step; answers every finding."""
        self._wait_for(lambda: last_step in self.findings(), f"the scenario's step {last_step!r}", timeout)
        return self.findings()

    def wait_for_request(self, line, timeout=30):
        """Waits for a request to the demo origin whose log line begins with `line`."""
        self._wait_for(lambda: any(l == line or l.startswith(line + " ") for l in self.demo_requests().splitlines()),
                       f"the request {line!r}", timeout)
