#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the test build (unit, integration,
# start-page and end-to-end tests), the product build with its hardening check and smoke test,
# the unit tests under ASan/UBSan and under TSan, the Windows cross build with its tests under
# Wine, and lint.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

jobs=${QEL_JOBS:-2}
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j 1

# The product build: its hardening, and the executable started as a user without a connection.
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release

for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

# The Windows build, cross-compiled, with its tests under Wine.
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows

scripts/lint.sh build/test
