#!/usr/bin/env bash
# Second-launch benchmark: with qel-desktop running on an Xvfb display of its own, time later
# launches that each hand an address over (process start to exit), against the start of a
# trivial C++ program built the same way, alternately in one run, with and without DISPLAY.
# Prints medians and ratios.
#
#   bench/second-launch/run.sh [build-dir] [runs]     (default build/test, 41 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/xvfb.sh
build=${1:-build/test}
runs=${2:-41}
cmake --build "$build" -j2 --target qel-desktop qel-bench-trivial qel-bench-second-launch >/dev/null

xvfb=
tmp=$(mktemp -d)
shell_pid=
trap '[ -n "$shell_pid" ] && kill "$shell_pid" 2>/dev/null; kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
start_xvfb
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$build/src/qel-desktop" >"$tmp/shell.log" 2>&1 &
shell_pid=$!
# Running once it has registered its scheme, the last step of its startup.
for _ in $(seq 300); do
  grep -qs 'x-scheme-handler/qel=' "$XDG_CONFIG_HOME/mimeapps.list" && break
  sleep 0.1
done
grep -qs 'x-scheme-handler/qel=' "$XDG_CONFIG_HOME/mimeapps.list" || {
  echo "qel-desktop did not start:" >&2
  cat "$tmp/shell.log" >&2
  exit 1
}

"$build/bench/second-launch/qel-bench-second-launch" "$build/src/qel-desktop" \
  "$build/bench/second-launch/qel-bench-trivial" "$runs"
