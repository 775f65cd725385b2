#!/usr/bin/python3
"""The updater's proxy choice and update check on a network as users have it.

  proxy_network_test.py <qel_updater_proxy_check>

Runs in a private network namespace of its own (unshare -rn) when the system allows one, so
that nothing but loopback exists and an unknown name resolves nowhere; otherwise on loopback.
The update service answers for the name "updates.test", which only the test proxy
(connect_proxy.py) resolves: a check that succeeds went through the proxy.

Each case runs the check program with its own desktop settings (GSettings keyfile backend,
GNOME's proxy resolver), PAC file (through GLib's PAC runner on a private session bus) or
environment, and reads the routes it chose and the outcome.
"""

import http.server
import json
import os
import pathlib
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = pathlib.Path(__file__).resolve().parent
DRIVER = ""
NAME = "updates.test"


def in_private_network() -> None:
    if os.environ.get("QEL_PRIVATE_NETWORK") or not shutil.which("unshare"):
        return
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        print("no private network namespace here: running on loopback", file=sys.stderr)
        return
    script = "ip link set lo up && exec \"$@\""
    os.environ["QEL_PRIVATE_NETWORK"] = "1"
    os.execvp("unshare", ["unshare", "-rn", "sh", "-c", script, "sh", sys.executable,
                          *sys.argv])


class NoContent(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:  # noqa: N802 (the library's name)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args) -> None:
        pass


class Proxy:
    def __init__(self, *flags: str) -> None:
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "connect_proxy.py"), "--map", f"{NAME}=127.0.0.1", *flags],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]
        self.url = f"http://127.0.0.1:{self.port}"

    def close(self) -> list:
        self.process.stdin.close()
        self.process.wait(timeout=10)
        return self.process.stderr.read().splitlines()


def closed_port() -> int:
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProxyNetworkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="qel-proxy-"))
        cert, key = cls.dir / "cert.pem", cls.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", f"/CN={NAME}", "-addext", f"subjectAltName=DNS:{NAME}",
                        "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        cls.cert = cert
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NoContent)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.endpoint = f"https://{NAME}:{cls.server.server_address[1]}/api/desktop/update"
        cls.proxy = Proxy()
        cls.auth_proxy = Proxy("--auth")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.shutdown()
        cls.proxy.close()
        cls.auth_proxy.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def environment(self, env: dict = None, desktop: dict = None) -> dict:
        """A clean environment with `env` set and, with `desktop`, GNOME's proxy settings."""
        base = {k: v for k, v in os.environ.items()
                if not k.lower().endswith("_proxy") and not k.startswith(("XDG_", "GSETTINGS", "GIO_"))}
        base.update(env or {})
        if desktop is not None:
            config = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
            keyfile = config / "glib-2.0" / "settings" / "keyfile"
            keyfile.parent.mkdir(parents=True)
            groups = {}
            for key, value in desktop.items():
                group, _, name = key.rpartition("/")
                groups.setdefault(group, []).append(f"{name}={value}")
            keyfile.write_text("".join(f"[{g}]\n" + "\n".join(lines) + "\n\n"
                                       for g, lines in groups.items()))
            base.update({"XDG_CONFIG_HOME": str(config), "GSETTINGS_BACKEND": "keyfile",
                         "XDG_CURRENT_DESKTOP": "GNOME", "GIO_USE_PROXY_RESOLVER": "gnome"})
        return base

    def run_driver(self, env: dict, *args: str) -> list:
        command = [DRIVER, *args]
        if "autoconfig-url" in env.get("QEL_DESKTOP_KEYS", ""):
            command = ["dbus-run-session", "--", *command]
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def routes(self, env: dict) -> list:
        return self.run_driver(env, "route", self.endpoint)

    def check(self, env: dict) -> str:
        return self.run_driver(env, "check", self.endpoint, str(self.cert), NAME)[0]

    def pac(self, answer: str) -> str:
        script = self.dir / f"proxy-{abs(hash(answer))}.pac"
        script.write_text(f'function FindProxyForURL(url, host) {{ return "{answer}"; }}\n')
        return f"file://{script}"

    def test_the_choice_as_a_table(self) -> None:
        p = self.proxy.url
        dead = f"127.0.0.1:{closed_port()}"
        cases = [
            ("nothing set", self.environment(), ["DIRECT"]),
            ("environment", self.environment({"https_proxy": p}), [p]),
            ("environment, host in no_proxy",
             self.environment({"https_proxy": p, "no_proxy": ".test"}), ["DIRECT"]),
            ("desktop manual", self.environment(desktop={
                "system/proxy/mode": "'manual'",
                "system/proxy/https/host": "'127.0.0.1'",
                f"system/proxy/https/port": str(self.proxy.port)}), [p]),
            ("desktop manual wins over the environment", self.environment(
                {"https_proxy": f"http://{dead}"}, desktop={
                    "system/proxy/mode": "'manual'",
                    "system/proxy/https/host": "'127.0.0.1'",
                    "system/proxy/https/port": str(self.proxy.port)}), [p]),
            ("desktop ignore-hosts", self.environment(desktop={
                "system/proxy/mode": "'manual'",
                "system/proxy/ignore-hosts": f"['{NAME}']",
                "system/proxy/https/host": "'127.0.0.1'",
                "system/proxy/https/port": str(self.proxy.port)}), ["DIRECT"]),
            ("desktop says none: the environment counts", self.environment(
                {"https_proxy": p}, desktop={"system/proxy/mode": "'none'"}), [p]),
        ]
        for what, env, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.routes(env)[1:], expected)

    def test_checks_through_the_proxy_the_settings_name(self) -> None:
        desktop = self.environment(desktop={
            "system/proxy/mode": "'manual'",
            "system/proxy/https/host": "'127.0.0.1'",
            "system/proxy/https/port": str(self.proxy.port)})
        for what, env in [("environment", self.environment({"https_proxy": self.proxy.url})),
                          ("desktop settings", desktop)]:
            with self.subTest(what):
                self.assertEqual(self.check(env), "no update")

    def test_direct_failure_says_which_route_it_took(self) -> None:
        line = self.check(self.environment())
        self.assertTrue(line.startswith(
            "failed: Could not fetch a valid release JSON from the remote: "), line)
        self.assertIn(f"request to {self.endpoint} failed", line)
        self.assertIn("(direct (from ", line)

    def test_a_proxy_asking_for_credentials_is_named(self) -> None:
        line = self.check(self.environment({"https_proxy": self.auth_proxy.url}))
        self.assertIn(f"the proxy {self.auth_proxy.url} asks for a user name and password "
                      "(407 Proxy Authentication Required); signing in to a proxy is not "
                      "supported", line)
        self.assertIn(f"request to {self.endpoint} failed: ", line)
        self.assertIn(f"(through proxy {self.auth_proxy.url} (from ", line)

    def test_pac_choices_are_tried_in_order(self) -> None:
        dead = f"127.0.0.1:{closed_port()}"
        def pac_env(answer: str) -> dict:
            env = self.environment(desktop={"system/proxy/mode": "'auto'",
                                            "system/proxy/autoconfig-url": f"'{self.pac(answer)}'"})
            env["QEL_DESKTOP_KEYS"] = "autoconfig-url"
            return env
        probe = self.routes(pac_env(f"PROXY {dead}; DIRECT"))
        if probe[1:] == ["DIRECT"]:
            self.skipTest("GLib's PAC runner cannot run scripts here (libproxy1-plugin-webkit)")
        self.assertEqual(probe[1:], [f"http://{dead}", "DIRECT"])
        self.assertEqual(self.check(pac_env(
            f"PROXY {dead}; PROXY 127.0.0.1:{self.proxy.port}; DIRECT")), "no update")
        line = self.check(pac_env(f"PROXY {dead}; DIRECT"))
        self.assertIn(f"proxy http://{dead}: request to {self.endpoint} failed", line)
        self.assertIn(f"; direct: request to {self.endpoint} failed", line)
        self.assertIn(f"(through proxy http://{dead}, then direct (from desktop settings))", line)


if __name__ == "__main__":
    in_private_network()
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
