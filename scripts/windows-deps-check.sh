#!/usr/bin/env bash
# Checks the Windows libraries of scripts/windows-deps.sh under Wine (building them first when
# the cache lacks them): tests/windows/deps_check/ is built with the Windows toolchain, which
# finds the libraries through pkg-config, and for Linux against the system's libraries; the
# Windows program runs under Wine against the demo origin on a free loopback port.
#   scripts/windows-deps-check.sh [work folder]   (default build/windows-deps-check)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/windows-deps-check}
source_dir=tests/windows/deps_check

scripts/windows-deps.sh >/dev/null
cmake -S "$source_dir" -B "$work/windows" -G Ninja \
  --toolchain "$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" >/dev/null
cmake --build "$work/windows" -j 2 >/dev/null

mkdir -p "$work/linux"
modules=(sqlite3 libbrotlidec libbrotlienc libsodium libcurl libidn2)
# shellcheck disable=SC2046  # pkg-config's flags are separate words
gcc -std=c11 -Wall -Wextra -Wconversion -Werror -O1 "$source_dir/deps_check.c" \
  -o "$work/linux/deps_check" $(pkg-config --cflags --libs "${modules[@]}")

/usr/bin/python3 "$source_dir/run_check.py" "$work/windows/deps_check.exe" \
  "$work/linux/deps_check" "$work"
