#!/usr/bin/env bash
# Memory benchmark of an update: a 200 MB installer stand-in, signed by a throwaway minisign
# key, served by the updater tests' local HTTPS service and downloaded, verified and copied
# by the updater as an update would be. Prints the peak resident memory above the idle figure
# of each part (see memory_bench.cpp). Needs a build that trusts the test certificate (the
# test preset), minisign and python3-aiohttp.
#
#   bench/updater/run_memory.sh [build-dir]     (default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
cmake --build "$build" -j2 --target qel-bench-updater-memory >/dev/null

tmp=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
head -c 200000000 /dev/urandom >"$tmp/installer.bin"
minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" </dev/null >/dev/null
minisign -S -s "$tmp/key.sec" -m "$tmp/installer.bin" -x "$tmp/installer.bin.minisig" \
  -t "qel-release product=app.qel.bench version=1.0.0 target=linux-$(uname -m)" </dev/null >/dev/null
printf '{"/installer.bin": {"file": "%s"}}' "$tmp/installer.bin" >"$tmp/routes.json"

mkfifo "$tmp/stdin" "$tmp/ports"
/usr/bin/python3 tests/updater/update_server.py --cert demo/tls/localhost.crt --key demo/tls/localhost.key \
  --routes "$tmp/routes.json" --log "$tmp/log" <"$tmp/stdin" >"$tmp/ports" &
server_pid=$!
exec 3>"$tmp/stdin"  # the server ends when this closes
read -r ports <"$tmp/ports"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["https"])' "$ports")

"$build/bench/updater/qel-bench-updater-memory" "https://localhost:$port/installer.bin" \
  "$tmp/installer.bin" "$tmp/key.pub" "$tmp/installer.bin.minisig"
