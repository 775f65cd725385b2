#!/usr/bin/python3
"""The connection diagnosis against local servers, one case per kind.

  diagnosis_test.py <qel_diagnose> <connect_proxy.py>

Runs in a private network namespace (unshare -rn) with loopback and one veth pair: v0 has
10.77.0.1/24 and a neighbour 10.77.0.2 that never answers (a silent host); there is no default
route, so 192.0.2.1 has no route and no name server can be reached. Without namespaces the
cases that need them are skipped.
"""

import http.server
import json
import os
import pathlib
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

DRIVER = ""
PROXY = ""
PRIVATE = os.environ.get("QEL_PRIVATE_NETWORK") == "1"


def in_private_network() -> None:
    if os.environ.get("QEL_PRIVATE_NETWORK") or not shutil.which("unshare"):
        return
    os.environ["QEL_PRIVATE_NETWORK"] = "0"
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        print("no private network namespace here: running on loopback", file=sys.stderr)
        return
    script = ("ip link set lo up && ip link add v0 type veth peer name v1 && "
              "ip addr add 10.77.0.1/24 dev v0 && ip link set v1 up && ip link set v0 up && "
              "ip neigh add 10.77.0.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent && "
              "QEL_PRIVATE_NETWORK=1 exec \"$@\"")
    os.execvp("unshare", ["unshare", "-rn", "sh", "-c", script, "sh", sys.executable, *sys.argv])


def make_handler(status: int, location: str = ""):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self) -> None:  # noqa: N802 (the library's name)
            self.send_response(status)
            if location:
                self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args) -> None:
            pass
    return Handler


def certificate(directory: pathlib.Path, name: str, host: str) -> tuple:
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", f"/CN={host}",
                    "-addext", f"subjectAltName=DNS:{host}", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DiagnosisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="qel-diagnosis-"))
        cls.trusted, trusted_key = certificate(cls.dir, "trusted", "localhost")
        cls.other_name, other_key = certificate(cls.dir, "other-name", "updates.test")
        untrusted, untrusted_key = certificate(cls.dir, "untrusted", "localhost")
        # Both trusted: the second names another host, so only its name is wrong.
        cls.anchors = cls.dir / "anchors.pem"
        cls.anchors.write_text(cls.trusted.read_text() + cls.other_name.read_text())
        cls.servers = []

        def serve(status: int, cert, key, location: str = "") -> int:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     make_handler(status, location))
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            cls.servers.append(server)
            return server.server_address[1]

        cls.ok = serve(204, cls.trusted, trusted_key)
        cls.unavailable = serve(503, cls.trusted, trusted_key)
        cls.portal = serve(302, cls.trusted, trusted_key, "https://portal.hotel.example/login")
        cls.same_host = serve(302, cls.trusted, trusted_key, "/api/health/")
        cls.untrusted = serve(204, untrusted, untrusted_key)
        cls.wrong_name = serve(204, cls.other_name, other_key)

        def proxy(*flags: str):
            process = subprocess.Popen([sys.executable, PROXY, *flags], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            return process, json.loads(process.stdout.readline())["port"]
        cls.proxy, cls.proxy_port = proxy()
        cls.auth_proxy, cls.auth_proxy_port = proxy("--auth")

    @classmethod
    def tearDownClass(cls) -> None:
        for server in cls.servers:
            server.shutdown()
        for process in (cls.proxy, cls.auth_proxy):
            process.stdin.close()
            process.wait(timeout=10)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def diagnose(self, url: str, trust=None, env: dict = None, wrap: list = ()) -> dict:
        environment = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        environment.update(env or {})
        trust_args = [str(trust or self.anchors), "localhost"]
        result = subprocess.run([*wrap, DRIVER, url, *trust_args], env=environment,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_each_kind(self) -> None:
        def at(port: int, host: str = "localhost") -> str:
            return f"https://{host}:{port}/api/health"
        cases = [
            ("reachable", at(self.ok), {}, "reachable", "answered HTTP 204"),
            ("redirect on the same host", at(self.same_host), {}, "reachable", "HTTP 302"),
            ("503", at(self.unavailable), {}, "server", "answered HTTP 503"),
            ("redirect to another host", at(self.portal), {}, "portal",
             "sending to portal.hotel.example"),
            ("refused", at(closed_port()), {}, "refused", "localhost refused the connection"),
            ("untrusted certificate", at(self.untrusted), {}, "tls",
             "not from a trusted authority"),
            ("certificate for another name", at(self.wrong_name, "localhost"), {}, "tls",
             "does not name localhost"),
            ("unreachable proxy", at(self.ok), {"https_proxy": f"http://127.0.0.1:{closed_port()}"},
             "proxy", "cannot be reached"),
            ("proxy asking for credentials", at(self.ok),
             {"https_proxy": f"http://127.0.0.1:{self.auth_proxy_port}"}, "proxy",
             "asks for a user name and password (407)"),
            ("through a working proxy", at(self.ok),
             {"https_proxy": f"http://127.0.0.1:{self.proxy_port}"}, "reachable",
             f"through the proxy http://127.0.0.1:{self.proxy_port}"),
        ]
        if PRIVATE:
            cases += [
                ("unknown name", "https://nowhere.invalid/api/health", {}, "name",
                 "nowhere.invalid does not resolve"),
                ("no route", "https://192.0.2.1/api/health", {}, "offline", "no route to 192.0.2.1"),
                ("silent host", "https://10.77.0.2/api/health", {}, "timeout",
                 "10.77.0.2 did not answer the connection"),
            ]
        for what, url, env, kind, detail in cases:
            with self.subTest(what):
                answer = self.diagnose(url, env=env)
                self.assertEqual(answer["kind"], kind, answer)
                self.assertIn(detail, answer["detail"])
                self.assertTrue(answer["proxy"], answer)

    @unittest.skipUnless(PRIVATE, "needs a private network namespace")
    def test_no_network_at_all(self) -> None:
        answer = self.diagnose(f"https://localhost:{self.ok}/api/health", wrap=["unshare", "-n"])
        self.assertEqual(answer, {"kind": "offline", "detail": "no network interface is up",
                                  "proxy": ""})


if __name__ == "__main__":
    in_private_network()
    PRIVATE = os.environ.get("QEL_PRIVATE_NETWORK") == "1"
    DRIVER, PROXY = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
