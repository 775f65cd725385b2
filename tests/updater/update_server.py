#!/usr/bin/python3
"""A local update service for the updater tests.

Listens on loopback only, on ports the system picks:
  https        127.0.0.1 with the test certificate (demo/tls), which test builds trust
  https_other  127.0.0.2 with the same certificate, which does not name that address
  http         127.0.0.1, plain HTTP (the target of redirects that must be refused)
and prints them as one JSON line on standard output once it listens. It ends when its
standard input closes, so it never outlives the test that started it.

Every site answers every path from a route table that the test writes as JSON to the file
given by --routes (re-read on each request):
  {"/path": {"status": 200, "body": "text" | "file": "/abs/path", "content_type": "...",
             "location": "https://...", "stall": "before" | "body",
             "etag": "\"v1\"", "last_modified": "<HTTP date>", "ranges": true,
             "cut_after": 100, "cuts": 1, "announce": 1073741824, "drip": 100}}
  etag, last_modified  sent as validators
  ranges               a "Range: bytes=N-" request whose If-Range matches a validator gets
                       206 with the rest; without it, Range is ignored (200, whole body)
  cut_after            the first `cuts` (default 1) answers on this path since the route
                       table changed send that many
                       body bytes and then break the connection
  announce             the Content-Length announced: when the connection is cut, or else
                       with the body sent and the connection then held open
  unsatisfiable        a request with a Range header gets 416 with `unsatisfiable` bytes of
                       body
  drip                 the body is sent at this many bytes per second
A path without a route answers 404. Each request is appended to the --log file as one JSON
line {"site", "path", "accept", "user_agent", "range", "if_range"} before it is answered.
"""

import argparse
import asyncio
import json
import pathlib
import socket
import ssl
import sys

from aiohttp import web

STALL_SECONDS = 3600


def build_app(site: str, args: argparse.Namespace) -> web.Application:
    routes_file = pathlib.Path(args.routes)
    log_file = pathlib.Path(args.log)
    cuts = {}

    async def answer(request: web.Request) -> web.StreamResponse:
        with log_file.open("a", encoding="utf-8") as log:
            log.write(json.dumps({
                "site": site,
                "path": request.path_qs,
                "accept": request.headers.get("Accept", ""),
                "user_agent": request.headers.get("User-Agent", ""),
                "range": request.headers.get("Range", ""),
                "if_range": request.headers.get("If-Range", ""),
            }) + "\n")
        try:
            routes_text = routes_file.read_text(encoding="utf-8")
            routes = json.loads(routes_text)
        except (OSError, ValueError):
            routes_text, routes = "", {}
        if cuts.get("routes") != routes_text:  # a new route table cuts afresh
            cuts.clear()
            cuts["routes"] = routes_text
        route = routes.get(request.path_qs) or routes.get(request.path)
        if route is None:
            return web.Response(status=404, text="no route")

        if route.get("stall") == "before":
            await asyncio.sleep(STALL_SECONDS)
        status = int(route.get("status", 200))
        headers = {}
        if "location" in route:
            headers["Location"] = route["location"]
        if "file" in route:
            body = pathlib.Path(route["file"]).read_bytes()
        else:
            body = route.get("body", "").encode("utf-8")
        content_type = route.get("content_type", "application/octet-stream")

        validators = [v for v in (route.get("etag"), route.get("last_modified")) if v]
        if route.get("etag"):
            headers["ETag"] = route["etag"]
        if route.get("last_modified"):
            headers["Last-Modified"] = route["last_modified"]
        asked = request.headers.get("Range", "")
        if route.get("unsatisfiable") and asked:
            return web.Response(status=416, body=b"x" * int(route["unsatisfiable"]),
                                headers={"Content-Range": f"bytes */{len(body)}"})
        if (route.get("ranges") and status == 200 and asked.startswith("bytes=")
                and asked.endswith("-") and request.headers.get("If-Range") in validators):
            start = int(asked[len("bytes="):-1])
            if 0 < start < len(body):
                headers["Content-Range"] = f"bytes {start}-{len(body) - 1}/{len(body)}"
                status = 206
                body = body[start:]

        cut_key = (site, request.path)
        if "cut_after" in route and cuts.get(cut_key, 0) < int(route.get("cuts", 1)):
            cuts[cut_key] = cuts.get(cut_key, 0) + 1
            response = web.StreamResponse(status=status, headers=headers)
            response.content_type = content_type
            response.content_length = int(route.get("announce", len(body)))
            await response.prepare(request)
            await response.write(body[: int(route["cut_after"])])
            await asyncio.sleep(0.2)
            request.transport.abort()
            return response
        if "drip" in route:
            response = web.StreamResponse(status=status, headers=headers)
            response.content_type = content_type
            response.content_length = len(body)
            await response.prepare(request)
            step = max(1, int(route["drip"]))
            for at in range(0, len(body), step):
                await response.write(body[at:at + step])
                await asyncio.sleep(1)
            return response

        if "announce" in route:
            response = web.StreamResponse(status=status, headers=headers)
            response.content_type = content_type
            response.content_length = int(route["announce"])
            await response.prepare(request)
            await response.write(body)
            await asyncio.sleep(STALL_SECONDS)
            return response
        if route.get("stall") == "body":
            # Announces the whole body, sends the first part, then nothing more.
            response = web.StreamResponse(status=status, headers=headers)
            response.content_type = content_type
            response.content_length = len(body)
            await response.prepare(request)
            await response.write(body[: len(body) // 2])
            await asyncio.sleep(STALL_SECONDS)
            return response
        if status == 204:
            return web.Response(status=204, headers=headers)
        return web.Response(status=status, body=body, headers=headers, content_type=content_type)

    app = web.Application()
    app.router.add_route("GET", "/{tail:.*}", answer)
    return app


async def serve(args: argparse.Namespace) -> None:
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(args.cert, args.key)
    ports = {}
    runners = []
    for site, host, context in (("https", "127.0.0.1", tls), ("https_other", "127.0.0.2", tls),
                                ("http", "127.0.0.1", None)):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((host, 0))
        ports[site] = listener.getsockname()[1]
        runner = web.AppRunner(build_app(site, args), access_log=None)
        await runner.setup()
        await web.SockSite(runner, listener, ssl_context=context).start()
        runners.append(runner)
    print(json.dumps(ports), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()

    def on_input() -> None:
        if not sys.stdin.buffer.raw.read(4096):
            stop.set()

    loop.add_reader(sys.stdin.fileno(), on_input)
    await stop.wait()
    for runner in runners:
        await runner.cleanup()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
