#!/usr/bin/env bash
# Bridge round-trip benchmark: a hosted page's `update_state` calls in qel-desktop against a
# bare WebKit2GTK program's message round trip on the same page (floor_webview.cpp), on an
# Xvfb display of its own with the demo origin (port 443). Prints medians, 99th percentiles
# and ratios.
#
#   bench/bridge/run.sh [build-dir] [calls] [rounds]   (default build/test, 10000, 3)
#
# With BASELINE=/path/to/an/earlier/qel-desktop, that build is measured in the same rounds too,
# so a change is compared before and after on one loaded machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
calls=${2:-10000}
rounds=${3:-3}
if ! built=$(cmake --build "$build" --target qel-desktop qel-bench-bridge-floor 2>&1); then
  printf '%s\n' "$built" >&2
  exit 1
fi
exec bench/bridge/in-own-network.sh /usr/bin/python3 bench/bridge/round_trip.py --shell "$build/src/qel-desktop" \
  --floor "$build/bench/bridge/qel-bench-bridge-floor" --calls "$calls" --rounds "$rounds" \
  ${BASELINE:+--baseline "$BASELINE"}
