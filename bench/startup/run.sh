#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first finished load of the start page,
# and memory at that moment, for qel-desktop and for a bare WebKit2GTK window built with the
# same toolchain that shows the same start page in a window of the same size (see
# bare_webview.cpp), run alternately on one Xvfb display. Prints medians and ratios.
#
#   bench/startup/run.sh [build-dir] [runs]     (default build/test, 7 runs each)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/xvfb.sh
build=${1:-build/test}
runs=${2:-7}
cmake --build "$build" --target qel-desktop qel-bench-bare-webview qel-webview-probe >/dev/null

probe=$(realpath "$build/tools/webview_probe/libqel-webview-probe.so")
xvfb=
tmp=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
start_xvfb
# One profile for each program, kept across runs: both start warm after the first run.
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

measure() {  # program [arguments...] -> "ms ui_peak_kib tree_kib"
  local out="$tmp/probe.log"
  rm -f "$out"
  QEL_PROBE_LOG="$out" LD_PRELOAD="$probe" setsid "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 200); do grep -q '^finished' "$out" 2>/dev/null && break; sleep 0.1; done
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk '$1 == "finished" {print $2, $3, $4; found = 1; exit} END {if (!found) print "nan 0 0"}' "$out" 2>/dev/null
}

declare -a bare_ms qel_ms bare_ui qel_ui bare_tree qel_tree
# A first, unrecorded run of each warms the page cache and the profiles.
# The floor shows the same start page: the built page and catalog, the media beside them.
bare=("$build/bench/startup/qel-bench-bare-webview" "$build/frontend/stamped" frontend)
measure "${bare[@]}" >/dev/null
measure "$build/src/qel-desktop" >/dev/null
for ((i = 0; i < runs; i++)); do
  read -r ms ui tree < <(measure "${bare[@]}")
  bare_ms+=("$ms"); bare_ui+=("$ui"); bare_tree+=("$tree")
  read -r ms ui tree < <(measure "$build/src/qel-desktop")
  qel_ms+=("$ms"); qel_ui+=("$ui"); qel_tree+=("$tree")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
bm=$(median "${bare_ms[@]}"); qm=$(median "${qel_ms[@]}")
bu=$(median "${bare_ui[@]}"); qu=$(median "${qel_ui[@]}")
bt=$(median "${bare_tree[@]}"); qt=$(median "${qel_tree[@]}")
printf '%-34s %12s %12s %8s\n' "start-up, median of $runs" "bare webview" "qel-desktop" "ratio"
awk -v b="$bm" -v q="$qm" 'BEGIN {printf "%-34s %9.1f ms %9.1f ms %8.2f\n", "process start to first load", b, q, q/b}'
awk -v b="$bu" -v q="$qu" 'BEGIN {printf "%-34s %8.1f MiB %8.1f MiB %8.2f\n", "UI process peak RSS", b/1024, q/1024, q/b}'
awk -v b="$bt" -v q="$qt" 'BEGIN {printf "%-34s %8.1f MiB %8.1f MiB %8.2f\n", "process tree RSS at first load", b/1024, q/1024, q/b}'
