"""The demo origin's update service: what the shell's updater asks at the hosted origin.

  /api/desktop/update/<target>/<arch>/<version>
                 the manifest.json of the updates folder when there is one, else 204 (no
                 update offered)
  /downloads/updates/<name>.json
                 the static fallback manifest: 204 as well
  /updates/<file>
                 a file of the updates folder (the installers the manifest names)
"""

import pathlib

from aiohttp import web


def add_update_routes(app: web.Application, folder: str | None) -> None:
    updates = pathlib.Path(folder).resolve() if folder else None

    async def manifest(_request: web.Request) -> web.StreamResponse:
        path = updates / "manifest.json" if updates else None
        if path is None or not path.is_file():
            return web.Response(status=204)
        return web.FileResponse(path, headers={"Content-Type": "application/json",
                                               "Cache-Control": "no-store"})

    async def no_update(_request: web.Request) -> web.Response:
        return web.Response(status=204)

    async def update_file(request: web.Request) -> web.FileResponse:
        if updates is None:
            raise web.HTTPNotFound()
        path = (updates / request.match_info["name"]).resolve()
        if updates not in path.parents or not path.is_file():
            raise web.HTTPNotFound()
        return web.FileResponse(path)

    app.router.add_get("/api/desktop/update/{target}/{arch}/{version}", manifest)
    app.router.add_get("/downloads/updates/{name}", no_update)
    app.router.add_get("/updates/{name:[A-Za-z0-9._-]+}", update_file)
