#!/usr/bin/env bash
# Installs what is missing, builds and runs qel Desktop. It installs and builds only what running
# the Linux shell needs: the tests, the Windows build and their tools are scripts/test.sh's.
#
# When the hosted application (https://qel.app) answers, the product build runs against it.
# Otherwise the demo build runs against the local demo hosted origin (demo/server.py on
# https://localhost), whose page is a short tour of what the shell offers it. Without a display,
# the shell runs under xvfb-run with openbox for a while (QEL_RUN_SECONDS, long enough for the
# start screen to hand over to the hosted page), and a screenshot is saved to
# build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh run
jobs=${QEL_JOBS:-2}

mkdir -p build
if curl -fsS --max-time 5 -o /dev/null https://qel.app/api/health 2>/dev/null; then
  preset=release
else
  preset=demo
  echo "qel.app is not reachable: running the demo build against the local demo hosted origin"
  if ! curl -fsS --max-time 2 -o /dev/null --cacert demo/tls/localhost.crt https://localhost/api/health 2>/dev/null; then
    /usr/bin/python3 demo/server.py > build/demo-server.log 2>&1 &
    demo_pid=$!
    trap 'kill $demo_pid 2>/dev/null || true' EXIT
  fi
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs" --target qel-desktop
binary="build/$preset/src/qel-desktop"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi

seconds=${QEL_RUN_SECONDS:-20}
echo "no display: running under Xvfb for ${seconds}s, then saving build/screenshot.png"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  "$1" &
  shell=$!
  sleep "$2"
  import -window root build/screenshot.png
  kill "$shell"; wait "$shell" 2>/dev/null || true
' _ "$binary" "$seconds"
echo "screenshot: build/screenshot.png"
