#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the test build (unit, integration,
# start-page and end-to-end tests), the product build with its hardening check and smoke test,
# the unit tests under ASan/UBSan and under TSan, the Windows cross build with its tests and
# the Windows libraries' self-check under Wine, and lint.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

jobs=${QEL_JOBS:-2}
# Compiler results are cached across checkouts of the project (paths are taken relative to the
# checkout), so a build of a tree like one built before costs little.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure_and_build() {
  cmake --preset "$1" "${launcher[@]}"
  cmake --build --preset "$1" -j "$jobs"
}

# The end-to-end tests take a display and the hosted origin's port, and their time-outs assume
# a machine that is not building at the same time: they run alone.
configure_and_build test
ctest --preset test -j 1

# The product build: its hardening, and the executable started as a user without a connection.
configure_and_build release
ctest --preset release

for preset in asan tsan windows; do
  configure_and_build "$preset"
done

# The Windows libraries checked on their own under Wine, against the same calls on Linux (a
# Wine prefix of its own and a free loopback port).
scripts/windows-deps-check.sh

# The suites under the sanitizers share no port, display or folder with each other or with
# lint: they run side by side. The Wine suite waits for a quiet machine: its time-outs stand
# for a user's patience, and a machine busy with two sanitized suites stretches Wine beyond it.
pids=()
for preset in asan tsan; do
  ctest --preset "$preset" >"build/$preset/ctest.log" 2>&1 &
  pids+=("$!")
done
scripts/lint.sh build/test >build/lint.log 2>&1 &
pids+=("$!")
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
ctest --preset windows >build/windows/ctest.log 2>&1 || status=1
for log in build/asan/ctest.log build/tsan/ctest.log build/windows/ctest.log build/lint.log; do
  echo "=== $log"
  cat "$log"
done
exit "$status"
