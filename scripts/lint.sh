#!/usr/bin/env bash
# Formatting, the layers, and static analysis of the project's C++ sources.
#   scripts/lint.sh [build-dir]   (default build/test; it needs compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' | grep -v -E '^(fuzz)/')
clang-format --dry-run --Werror "${sources[@]}"
# The layers ARCHITECTURE.md draws: no room includes one above it.
scripts/check-layers.py

tidy=$(command -v clang-tidy-16 || command -v clang-tidy)
quiet_tidy='^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed|^Use -header-filter|^Error while processing'
# Sources for Windows only are checked against the Windows cross build, when there is one.
windows_only='^(runtime/windows|runtime/webview2|tests/windows|installer/windows|src/windows)/'
# cmake/ holds sources added only to hardened (optimised) builds; the test build cannot check them.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v -E "$windows_only|^cmake/")
printf '%s\n' "${units[@]}" | xargs -P 2 -n 4 "$tidy" -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-include --extra-arg="$PWD/scripts/clang-tidy-prelude.hpp" \
  2> >(grep -v -E "$quiet_tidy" >&2)

windows_build=build/windows
if [[ -f $windows_build/compile_commands.json ]]; then
  # clang finds MinGW's headers by the target, but not the libstdc++ of its "-posix" compiler.
  cxx=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")/include/c++
  mapfile -t windows_units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -E "$windows_only")
  printf '%s\n' "${windows_units[@]}" | xargs -P 2 -n 4 "$tidy" -p "$windows_build" --quiet \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-isystem"$cxx" \
    --extra-arg=-isystem"$cxx/x86_64-w64-mingw32" --extra-arg=-isystem"$cxx/backward" \
    --extra-arg=-std=c++2b --extra-arg=-include --extra-arg="$PWD/scripts/clang-tidy-prelude.hpp" \
    2> >(grep -v -E "$quiet_tidy" >&2)
else
  echo "lint: no Windows build ($windows_build); its own sources were not analysed"
fi
echo "lint: clean"
