#!/usr/bin/env bash
# Verification benchmark of the updater: a 200 MB installer stand-in, signed by a throwaway
# minisign key, verified by b2sum (the hashing floor), by `minisign -V` and by the updater,
# side by side in one run. Prints the times and the throughput ratios.
#
#   bench/updater/run.sh [build-dir] [runs]     (default build/test, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
runs=${2:-5}
cmake --build "$build" -j2 --target qel-bench-updater-verify >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 200000000 /dev/urandom >"$tmp/installer.bin"
minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" </dev/null >/dev/null
minisign -S -s "$tmp/key.sec" -m "$tmp/installer.bin" -x "$tmp/installer.bin.minisig" \
  -t "qel-release product=app.qel.bench version=1.0.0 target=linux-$(uname -m)" </dev/null >/dev/null

"$build/bench/updater/qel-bench-updater-verify" \
  "$tmp/installer.bin" "$tmp/key.pub" "$tmp/installer.bin.minisig" "$runs"
