#!/usr/bin/env bash
# The deb-src entries matching the Debian archives that apt installs binary packages from.
#   deb-src-entries.sh --deb822     the entries of the deb822 files (*.sources), as deb822
#   deb-src-entries.sh --one-line   the entries of the one-line files (*.list), one-line
#   deb-src-entries.sh --present    succeeds when a Debian archive already has a deb-src entry
# Only Debian's own archives (URIs on debian.org) count; others (vendors' repositories) are
# left alone. Entries switched off ("Enabled: no", commented lines) are skipped.
set -euo pipefail

apt_dir=${APT_SOURCES_DIR:-/etc/apt}
shopt -s nullglob
deb822_files=("$apt_dir"/sources.list.d/*.sources)
one_line_files=()
[[ -f $apt_dir/sources.list ]] && one_line_files+=("$apt_dir/sources.list")
one_line_files+=("$apt_dir"/sources.list.d/*.list)

# Prints the stanzas whose Types include `want`, with Types set to deb-src.
deb822_stanzas() {
  local want=$1
  ((${#deb822_files[@]})) || return 0
  awk -v want="$want" '
    function flush() {
      if (n && matched && debian && enabled) {
        if (printed++) print ""
        for (i = 1; i <= n; i++) print (i == types_line ? "Types: deb-src" : lines[i])
      }
      n = 0; matched = 0; debian = 0; enabled = 1; types_line = 0
    }
    FNR == 1 { flush() }
    /^[ \t]*$/ { flush(); next }
    {
      lines[++n] = $0
      if ($1 == "Types:") {
        types_line = n
        for (i = 2; i <= NF; i++) if ($i == want) matched = 1
      }
      if ($1 == "URIs:" && $0 ~ /debian\.org/) debian = 1
      if ($1 == "Enabled:" && tolower($2) == "no") enabled = 0
    }
    END { flush() }
  ' "${deb822_files[@]}"
}

# Prints the one-line entries of type `want`, turned into deb-src entries.
one_line_entries() {
  local want=$1
  ((${#one_line_files[@]})) || return 0
  awk -v want="$want" '$1 == want && $0 ~ /debian\.org/ { $1 = "deb-src"; print }' \
    "${one_line_files[@]}"
}

case ${1:-} in
  --deb822) deb822_stanzas deb ;;
  --one-line) one_line_entries deb ;;
  --present) [[ -n "$(deb822_stanzas deb-src)$(one_line_entries deb-src)" ]] ;;
  *)
    echo "usage: $0 --deb822 | --one-line | --present" >&2
    exit 2
    ;;
esac
