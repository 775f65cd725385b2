#!/usr/bin/env bash
# Size of the product's executables, stripped as they ship: the shell, split into program code
# and data and the embedded built-in assets (the start page's media apart), the launcher that
# starts it and the shell's web-process extension; their code and data against the budget of
# 3 MiB.
#
#   bench/size/run.sh [build-dir]     (default build/release; built first if needed)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" --target qel-desktop qel-desktop-shell qel-desktop-bridge >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
strip -o "$tmp/qel-desktop-shell" "$build/src/qel-desktop-shell"
strip -o "$tmp/qel-desktop" "$build/src/qel-desktop"
strip -o "$tmp/extension.so" "$build/src/qel-desktop-extension/libqel-desktop-bridge.so"
total=$(stat -c %s "$tmp/qel-desktop-shell")
launcher=$(stat -c %s "$tmp/qel-desktop")
extension=$(stat -c %s "$tmp/extension.so")

# The embedded assets, as the generated assembly lists them: "// /path: N bytes, ...".
read -r assets media < <(awk '
  /^  \/\/ \/.*: [0-9]+ bytes/ {
    bytes = $3; path = $2; sub(/:$/, "", path); all += bytes
    if (path ~ /\.(mp4|webm|jpg|jpeg|png|webp|mp3|ogg|opus|wav)$/) media += bytes
  }
  END { print all + 0, media + 0 }' "$build/frontend/embedded_assets.S")
code=$((total - assets + launcher + extension))

kib() { awk -v b="$1" 'BEGIN { printf "%8.1f KiB", b / 1024 }'; }
echo "qel-desktop-shell, stripped:  $(kib "$total")"
echo "  built-in assets:            $(kib "$assets")  (media $(kib "$media"), text $(kib $((assets - media))))"
echo "qel-desktop (launcher):       $(kib "$launcher")"
echo "web-process extension:        $(kib "$extension")"
echo "code and data of all three:   $(kib "$code")"
awk -v c="$code" 'BEGIN { printf "code and data / 3 MiB budget: %.2fx\n", c / (3 * 1048576) }'
echo "sections of the stripped shell:"
size -A "$tmp/qel-desktop-shell" | awk '$2 ~ /^[0-9]+$/ && $2 > 4096 { printf "  %-22s %8.1f KiB\n", $1, $2 / 1024 }'
