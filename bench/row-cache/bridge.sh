#!/usr/bin/env bash
# The row cache through the bridge: rows per second of batch inserts and of a select of all
# rows, from a hosted page in qel-desktop, on an Xvfb display of its own with the demo origin.
#
#   bench/row-cache/bridge.sh [build-dir] [rows] [rounds]   (default build/test, 10000, 3)
#
# With BASELINE=/path/to/another/qel-desktop, that build is measured in the same rounds too.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
rows=${2:-10000}
rounds=${3:-3}
if ! built=$(cmake --build "$build" --target qel-desktop 2>&1); then
  printf '%s\n' "$built" >&2
  exit 1
fi
exec bench/bridge/in-own-network.sh /usr/bin/python3 bench/row-cache/through_bridge.py \
  --shell "$build/src/qel-desktop" --rows "$rows" --rounds "$rounds" ${BASELINE:+--baseline "$BASELINE"}
