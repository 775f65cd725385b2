#!/usr/bin/env bash
# Reads built ELF executables and libraries and fails when one lacks the hardening a product
# build must carry: position-independent executable, full RELRO with immediate binding, stack
# protector, _FORTIFY_SOURCE and a non-executable stack (a library is position-independent by
# its nature).
#
#   scripts/check-hardening.sh build/release/src/qel-desktop [more ELF files...]
set -euo pipefail
if (($# == 0)); then
  echo "usage: $0 ELF-FILE..." >&2
  exit 2
fi

status=0
for elf in "$@"; do
  missing=()
  header=$(readelf -hW "$elf")
  segments=$(readelf -lW "$elf")
  dynamic=$(readelf -dW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")

  kind="PIE"
  if grep -q 'INTERP' <<<"$segments"; then
    grep -q 'Type:[[:space:]]*DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" ||
      missing+=("position-independent executable")
  else
    kind="shared library"
    grep -q 'Type:[[:space:]]*DYN' <<<"$header" || missing+=("shared library")
  fi
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=("RELRO")
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW|\(BIND_NOW\)' <<<"$dynamic" ||
    missing+=("immediate binding (full RELRO)")
  grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector")
  # Fortified calls import __*_chk functions; a program whose every call the compiler proved
  # safe has none, and then the note compiled in with the same flags must show the level.
  note=$(readelf -p .rodata "$elf" 2>/dev/null | grep -o 'qel-hardening _FORTIFY_SOURCE=[0-9]' || true)
  grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols" || grep -Eq '=[23]$' <<<"$note" ||
    missing+=("_FORTIFY_SOURCE")
  stack=$(grep 'GNU_STACK' <<<"$segments" || true)
  if [[ -z $stack ]] || grep -Eq 'RWE|[[:space:]]E[[:space:]]' <<<"$stack"; then
    missing+=("non-executable stack")
  fi

  if ((${#missing[@]})); then
    status=1
    for m in "${missing[@]}"; do
      echo "$elf: missing hardening: $m" >&2
    done
  else
    echo "$elf: $kind, full RELRO, stack protector, _FORTIFY_SOURCE, non-executable stack"
  fi
done
exit $status
