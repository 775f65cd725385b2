#!/usr/bin/env bash
# Formatting and static analysis of the project's C++ sources.
#   scripts/lint.sh [build-dir]   (default build/test; it needs compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' | grep -v -E '^(fuzz)/')
clang-format --dry-run --Werror "${sources[@]}"

tidy=$(command -v clang-tidy-16 || command -v clang-tidy)
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
printf '%s\n' "${units[@]}" | xargs -P 2 -n 4 "$tidy" -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-include --extra-arg="$PWD/scripts/clang-tidy-prelude.hpp" \
  2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed|^Use -header-filter|^Error while processing' >&2)
echo "lint: clean"
