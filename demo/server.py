#!/usr/bin/python3
"""A local stand-in for the hosted qel application.

Serves the hosted origin https://localhost (loopback, port 443 by default) with the demo
certificate in tls/, which only test and demo builds of qel Desktop trust:

  /api/health   answers 200 when the service is up (the start page probes it)
  /api/demo/scenario   the --scenario the demo page acts out (tests use it)
  /api/demo/report     POST: a scenario's findings, printed as "REPORT <json>"
  /sandboxed-page*     served with "Content-Security-Policy: sandbox allow-scripts"
  /             the hosted application's demo page (site/index.html)
  /print/...    a printable page (site/print.html), opened in the shell's print window;
                /print/rows... is the print page that writes to the row cache (site/print-rows.html)
  /api/demo/no-content?tag=T[&hold=S]  answers 204 No Content (S seconds late), so a link to it
                leaves the page where it is; /api/demo/no-content/seen?tag=T says whether it was asked
  /bench/<file>  a benchmark page of site/bench/, cross-origin isolated
  /api/demo/bench  the --bench-size the benchmark pages work with
  /api/desktop/update/...  the update service (updates.py): the --updates folder's offer
  /<file>       other files of site/

Each request is written to standard output as one line "METHOD PATH", followed by
" visit=N" when the browser sent the visit-counting cookie, so tests can follow what the
shell asked for and whether it kept its cookies. Options let a test slow the hosted page down or take it offline.
"""

import argparse
import asyncio
import json
import pathlib
import ssl
import sys
import urllib.parse

from aiohttp import web

from updates import add_update_routes

HERE = pathlib.Path(__file__).resolve().parent
SITE = HERE / "site"
VISIT_COOKIE = "qel_demo_visits"


def build_app(args: argparse.Namespace) -> web.Application:
    @web.middleware
    async def log_requests(request: web.Request, handler):
        visit = request.cookies.get(VISIT_COOKIE)
        note = f" visit={visit}" if visit else ""
        print(f"{request.method} {request.path_qs}{note}", flush=True)
        return await handler(request)

    async def health(_request: web.Request) -> web.Response:
        if args.health_status != 200:
            return web.Response(status=args.health_status, text="unavailable")
        return web.json_response({"status": "ok"}, headers={"Cache-Control": "no-store"})

    async def page(request: web.Request) -> web.StreamResponse:
        name = request.match_info.get("name") or "index.html"
        path = (SITE / name).resolve()
        if SITE not in path.parents or not path.is_file():
            raise web.HTTPNotFound()
        if path.suffix == ".html" and args.page_delay > 0:
            # Headers go out at once; the rest of the page arrives late, so the load stays
            # unfinished the way a slow network leaves it.
            response = web.StreamResponse(headers={"Content-Type": "text/html; charset=utf-8"})
            await response.prepare(request)
            body = path.read_bytes()
            await response.write(body[: len(body) // 2])
            await asyncio.sleep(args.page_delay)
            await response.write(body[len(body) // 2 :])
            await response.write_eof()
            return response
        headers = {"Cache-Control": "no-cache"}
        if name.startswith("sandboxed-page"):
            # A page of this origin that its server sandboxes: its documents get an opaque origin.
            headers["Content-Security-Policy"] = "sandbox allow-scripts"
        response = web.FileResponse(path, headers=headers)
        if path.suffix == ".html":
            # Counts the visits of this browser profile, so one can see the shell keep its
            # cookies from one launch to the next.
            seen = request.cookies.get(VISIT_COOKIE, "")
            visits = (int(seen) if seen.isdigit() else 0) + 1
            response.set_cookie(VISIT_COOKIE, str(visits), max_age=365 * 24 * 3600, secure=True,
                                httponly=True, samesite="Lax")
        return response

    async def scenario(_request: web.Request) -> web.Response:
        return web.json_response({"scenario": args.scenario}, headers={"Cache-Control": "no-store"})

    async def report(request: web.Request) -> web.Response:
        # What a scenario found out, one JSON line, for the tests to read.
        try:
            finding = json.loads(await request.text())
        except ValueError:
            raise web.HTTPBadRequest()
        print("REPORT " + json.dumps(finding), flush=True)
        return web.Response(status=204)

    async def bench_page(request: web.Request) -> web.FileResponse:
        # Cross-origin isolated, so that performance.now() ticks in tens of microseconds
        # rather than whole milliseconds.
        folder = SITE / "bench"
        path = (folder / request.match_info["name"]).resolve()
        if folder not in path.parents or not path.is_file():
            raise web.HTTPNotFound()
        return web.FileResponse(path, headers={
            "Cache-Control": "no-store",
            "Cross-Origin-Opener-Policy": "same-origin",
            "Cross-Origin-Embedder-Policy": "require-corp",
        })

    no_content_asked = set()

    async def no_content(request: web.Request) -> web.Response:
        # A link answered with nothing to show: the browser keeps the page it is on. Held back
        # for a while on request, so that a page can stop the navigation before it ends.
        no_content_asked.add(request.query.get("tag", ""))
        try:
            hold = min(float(request.query.get("hold", "0")), 60.0)
        except ValueError:
            raise web.HTTPBadRequest()
        if hold > 0:
            await asyncio.sleep(hold)
        return web.Response(status=204)

    async def no_content_seen(request: web.Request) -> web.Response:
        return web.json_response({"seen": request.query.get("tag", "") in no_content_asked},
                                 headers={"Cache-Control": "no-store"})

    async def download_file(request: web.Request) -> web.StreamResponse:
        # A file to download, answered as an attachment under the name asked for (or, with
        # inline=1, as plain data for a link's own download name). cut=1 ends the connection
        # half-way; hold=<s> waits half-way, so that a page can cancel the download.
        name = request.query.get("name", "file.bin")
        try:
            size = max(0, min(int(request.query.get("size", "64")), 16 * 1024 * 1024))
            hold = min(float(request.query.get("hold", "0")), 60.0)
        except ValueError:
            raise web.HTTPBadRequest()
        cut = request.query.get("cut") == "1"
        body = (name.encode("utf-8", "replace") + b"\n") * (size // max(1, len(name) + 1) + 1)
        body = body[:size]
        headers = {"Content-Type": "application/octet-stream", "Content-Length": str(size),
                   "Cache-Control": "no-store"}
        if request.query.get("inline") != "1":
            headers["Content-Disposition"] = "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")
        response = web.StreamResponse(headers=headers)
        await response.prepare(request)
        half = size // 2 if (cut or hold > 0) else size
        await response.write(body[:half])
        if cut:
            await asyncio.sleep(0.5)
            request.transport.close()
            return response
        if hold > 0:
            await asyncio.sleep(hold)
        await response.write(body[half:])
        await response.write_eof()
        return response

    async def bench_size(_request: web.Request) -> web.Response:
        return web.json_response({"size": args.bench_size}, headers={"Cache-Control": "no-store"})

    app = web.Application(middlewares=[log_requests])
    app.router.add_get("/bench/{name:[A-Za-z0-9._-]+}", bench_page)
    app.router.add_get("/api/demo/bench", bench_size)
    app.router.add_post("/api/demo/report", report)
    app.router.add_get("/api/health", health)
    app.router.add_get("/api/demo/scenario", scenario)
    app.router.add_get("/api/demo/no-content", no_content)
    app.router.add_get("/api/demo/no-content/seen", no_content_seen)
    app.router.add_get("/api/demo/file", download_file)
    add_update_routes(app, args.updates)
    async def print_page(request: web.Request) -> web.FileResponse:
        rows = request.match_info["rest"].startswith("rows")
        return web.FileResponse(SITE / ("print-rows.html" if rows else "print.html"))

    app.router.add_get("/print/{rest:.*}", print_page)
    app.router.add_get("/", page)
    app.router.add_get("/{name:[A-Za-z0-9._-]+}", page)
    return app


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", action="append", help="address to listen on (default 127.0.0.1 and ::1)")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", default=str(HERE / "tls" / "localhost.crt"))
    parser.add_argument("--key", default=str(HERE / "tls" / "localhost.key"))
    parser.add_argument("--page-delay", type=float, default=0.0,
                        help="seconds the second half of every HTML page is held back")
    parser.add_argument("--health-status", type=int, default=200,
                        help="status /api/health answers (e.g. 503 to look offline)")
    parser.add_argument("--scenario", default="",
                        help="what the demo page acts out once loaded (see site/index.html)")
    parser.add_argument("--second-port", type=int, default=None,
                        help="also serve the site on this port: a second origin, for embeds")
    parser.add_argument("--bench-size", type=int, default=10000,
                        help="calls or rows each measurement of a benchmark page makes")
    parser.add_argument("--updates", default=None,
                        help="folder with the update offered (manifest.json and installers); "
                             "without it no update is offered")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    hosts = args.host or ["127.0.0.1", "::1"]
    print(f"demo hosted origin on https://localhost:{args.port}", file=sys.stderr, flush=True)
    if args.second_port is None:
        web.run_app(build_app(args), host=hosts, port=args.port, ssl_context=context,
                    print=None, access_log=None)
        return 0
    print(f"and as a second origin on https://localhost:{args.second_port}", file=sys.stderr, flush=True)
    asyncio.run(serve_on_two_ports(build_app(args), hosts, args.port, args.second_port, context))
    return 0


async def serve_on_two_ports(app, hosts, port, second_port, context):
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    for listen_port in (port, second_port):
        for host in hosts:
            await web.TCPSite(runner, host=host, port=listen_port, ssl_context=context).start()
    await asyncio.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
