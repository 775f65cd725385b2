#!/usr/bin/env python3
"""Holds the code to the house's layers (ARCHITECTURE.md, runtime/README.md).

Every #include "..." of the runtime's sources is checked against the rooms its folder may
include; runtime/ keeps no loose sources at its root. Prints each breach and exits 1 when
there is one.

    scripts/check-layers.py [checkout]   (default: the checkout this script is in)
"""
import pathlib
import re
import sys

# The rooms of runtime/, each with the rooms it may include besides itself. A room lower in
# the list may include the rooms above it that are named; never one below it.
ROOMS = {
    "base": [],
    "url": ["base"],
    "async": ["base"],
    "web": ["base", "url"],
    "os": ["base"],
    "app": ["base", "url", "async", "web", "os", "bridge", "downloads"],
    "bridge": ["base", "url", "async", "web", "os", "app", "downloads"],
    "downloads": ["base", "url", "async", "web", "os", "app", "bridge"],
    "launch": ["base", "url", "async", "web", "os", "app", "bridge", "downloads"],
    "sql": ["base", "url", "async", "web", "os", "app", "bridge", "downloads"],
    "updater": ["base", "url", "async", "web", "os", "app", "bridge", "downloads"],
    # The platform's services: everything neutral, never the App itself nor an engine.
    "linux": ["base", "url", "async", "web", "os", "app", "bridge", "downloads", "launch", "sql",
              "updater"],
    "windows": ["base", "url", "async", "web", "os", "app", "bridge", "downloads", "launch", "sql",
                "updater"],
    # The engines: the App's backend and window interfaces, and their own platform's folder.
    "gtk": ["base", "url", "async", "web", "os", "app", "bridge", "downloads", "linux"],
    "webview2": ["base", "url", "async", "web", "os", "app", "bridge", "downloads", "windows"],
}
# Headers of an allowed room that a room must still not include: the App itself is above the
# platform and the engines, which reach it only through the interfaces it gives them.
NEVER = {
    room: ["runtime/app/app.hpp"] for room in ("linux", "windows", "gtk", "webview2")
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".cpp", ".hpp", ".h", ".c", ".in")


def breaches(root: pathlib.Path):
    runtime = root / "runtime"
    for loose in sorted(runtime.iterdir()):
        if loose.is_file() and loose.suffix in SOURCES:
            yield f"{loose.relative_to(root)}: a source file at the runtime's root; it belongs in a room"
    for path in sorted(runtime.rglob("*")):
        if not path.is_file() or not path.name.endswith(SOURCES):
            continue
        relative = path.relative_to(runtime)
        if len(relative.parts) < 2:
            continue
        room = relative.parts[0]
        if room not in ROOMS:
            yield f"{path.relative_to(root)}: runtime/{room}/ is not a room of the house"
            continue
        allowed = set(ROOMS[room]) | {room}
        text = path.read_text(encoding="utf-8", errors="replace")
        for included in INCLUDE.findall(text):
            where = f"{path.relative_to(root)} includes {included}"
            if included.startswith("src/"):
                yield f"{where}: the runtime never includes qel Desktop's own code"
            elif included.startswith("runtime/"):
                parts = included.split("/")
                target = parts[1] if len(parts) > 2 else ""
                if target not in allowed:
                    yield f"{where}: runtime/{room}/ may not include runtime/{target or '(root)'}/"
                elif included in NEVER.get(room, []):
                    yield f"{where}: runtime/{room}/ may not include the App"


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(breaches(root))
    for line in found:
        print(line)
    if found:
        print(f"check-layers: {len(found)} include(s) break the layers", file=sys.stderr)
        return 1
    print("check-layers: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
