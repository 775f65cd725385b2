#!/usr/bin/env bash
# Builds, signs and describes a Windows release of qel Desktop, ready for an update service
# (installer/windows/README.md):
#
#   scripts/release-windows.sh VERSION --key SECRET_KEY --base-url URL [options]
#
#   --key FILE       the deployment's minisign secret key; minisign asks for its password
#   --base-url URL   the https address the installer will be served under
#   --build-dir DIR  the Windows build to package (default build/windows-release). A folder that
#                    does not exist yet is configured as a Release build with the -D values.
#   -D NAME=VALUE    a configure value for that new build: the deployment's QEL_UPDATER_PUBKEY,
#                    QEL_HOSTED_HOST, QEL_FALLBACK_MANIFEST_ORIGIN, QEL_APP_IDENTIFIER, ...
#   --out DIR        where the release is written (default dist/windows/VERSION)
#   --notes TEXT     release notes, carried by the manifests
#   --pub-date DATE  the publication date and time, RFC 3339 as the updater reads it, e.g.
#                    2026-12-14T09:30:00Z (default: now)
#   --replace        replace a release of VERSION already in the output folder; without it
#                    an existing release is never touched
#
# It writes into the output folder:
#   qel-desktop-VERSION-setup.exe          the installer, served at URL/qel-desktop-VERSION-setup.exe
#   qel-desktop-VERSION-setup.exe.minisig  its signature
#   manifest.json        the hosted endpoint's answer to versions below VERSION
#                        (/api/desktop/update/windows/x86_64/<version>)
#   windows-x86_64.json  the static fallback manifest (/downloads/updates/windows-x86_64.json)
#
# The signature binds the version: its trusted comment is
# "qel-release product=<identifier> version=VERSION target=windows-x86_64". Everything is made
# and checked in a fresh folder beside the output folder first: the signature with the updater
# key compiled into the build, the manifests with the updater's own reader. Only then does the
# folder take the output folder's place; any failure leaves what was published as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "release-windows: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

(($# >= 1)) || usage
version=$1
shift
key="" base_url="" build_dir=build/windows-release out="" notes="" pub_date="" replace=0
defines=()
while (($#)); do
  case $1 in
    --key) key=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --pub-date) pub_date=${2:?}; shift 2 ;;
    --replace) replace=1; shift ;;
    -D) defines+=("-D${2:?}"); shift 2 ;;
    -D*) defines+=("$1"); shift ;;
    *) usage ;;
  esac
done
[[ -n $key && -n $base_url ]] || usage
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
  die "$version is not a release version (MAJOR.MINOR.PATCH)"
[[ $base_url =~ ^https://[^/?#[:space:]]+(/[^?#[:space:]]*)?$ ]] ||
  die "the base URL must be an https address without query or fragment: $base_url"
[[ -f $key ]] || die "no secret key at $key"
out=${out:-dist/windows/$version}
pub_date=${pub_date:-$(date -u +%Y-%m-%dT%H:%M:%SZ)}
for tool in cmake minisign makensis python3 base64; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup-debian.sh installs it)"
done
name=qel-desktop-$version-setup.exe
if [[ -e $out ]] && ((!replace)) && [[ -n $(ls -A "$out" 2>/dev/null) || ! -d $out ]]; then
  die "$out already holds a release; pass --replace to replace it"
fi

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S . -B "$build_dir" -G Ninja --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF -DQEL_WITH_GTK=OFF \
    -DQEL_WARNINGS_AS_ERRORS=ON "${defines[@]}"
elif ((${#defines[@]})); then
  die "$build_dir is configured already; -D values apply to a new build folder only"
fi

cache() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}
built_version=$(cache CMAKE_PROJECT_VERSION)
[[ $built_version == "$version" ]] ||
  die "the build in $build_dir is version $built_version, not $version: set the version in the sources first"
identifier=$(cache QEL_APP_IDENTIFIER)
pubkey=$(cache QEL_UPDATER_PUBKEY)
[[ -n $identifier && -n $pubkey ]] || die "$build_dir has no deployment values"

# Everything is made in a fresh folder beside the output folder (the same file system, so that
# it can take the output folder's place in one rename); it goes away unless it is published.
mkdir -p "$(dirname "$out")"
fresh=$(mktemp -d "$(dirname "$out")/.release-$version.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$work" "$fresh" "$fresh.replaced"' EXIT

# The manifests are read with the updater's own reader, built for the build machine with the
# Windows build (tools/manifest_check.cpp).
check_manifests() {
  local checker=$build_dir/tools/build-machine/qel-manifest-check
  [[ -x $checker ]] || die "$checker is missing: the build's tools were not made"
  "$checker" "$version" "$@" || die "the manifests would not be accepted by the updater"
}

# Writes the two manifests into folder $1 for the signature $2.
write_manifests() {
  python3 - "$1" "$version" "$notes" "$pub_date" "$url" "$2" <<'PY'
import json
import pathlib
import sys

out, version, notes, pub_date, url, signature = sys.argv[1:]
entry = {"url": url, "signature": signature}
common = {"version": version, "notes": notes, "pub_date": pub_date}
files = {
    "manifest.json": {**common, **entry},
    "windows-x86_64.json": {**common, "platforms": {"windows-x86_64-nsis": entry,
                                                    "windows-x86_64": entry}},
}
for name, body in files.items():
    (pathlib.Path(out) / name).write_text(json.dumps(body, indent=2) + "\n")
PY
}

cmake --build "$build_dir" --target qel-desktop-installer -j2 ||
  die "the installer could not be built (does $build_dir make qel-desktop?)"
[[ -f $build_dir/installer/$name ]] || die "the build made no $name"
url=${base_url%/}/$name

# The publication date first, before the key's password is asked for.
mkdir "$work/probe"
write_manifests "$work/probe" "c2lnbmF0dXJl"
check_manifests "$work/probe/manifest.json"

installer=$fresh/$name
cp "$build_dir/installer/$name" "$installer"
comment="qel-release product=$identifier version=$version target=windows-x86_64"
minisign -S -s "$key" -m "$installer" -x "$installer.minisig" -t "$comment" ||
  die "signing failed"

# The build's own key must accept it, as the updater of every installed copy will.
printf '%s' "$pubkey" | base64 -d >"$work/updater.pub" || die "the build's updater key is not base64"
minisign -V -q -p "$work/updater.pub" -m "$installer" -x "$installer.minisig" >/dev/null 2>&1 ||
  die "the key $key does not belong to the updater key of $build_dir (QEL_UPDATER_PUBKEY)"
if [[ $pubkey == "$(base64 -w0 demo/update-signing/demo-update.pub)" ]]; then
  echo "release-windows: $build_dir trusts the demo key: a test release, not for publication" >&2
fi

write_manifests "$fresh" "$(base64 -w0 "$installer.minisig")"
check_manifests "$fresh/manifest.json" "$fresh/windows-x86_64.json"

# Published: the checked folder takes the output folder's place.
chmod 755 "$fresh"
if [[ -d $out ]]; then
  mv "$out" "$fresh.replaced"
  mv "$fresh" "$out" || {
    mv "$fresh.replaced" "$out"
    die "cannot put the release in place at $out"
  }
else
  mv "$fresh" "$out" || die "cannot put the release in place at $out"
fi
echo "release-windows: $version in $out"
echo "  $name -> $url"
echo "  manifest.json -> the hosted endpoint's answer to earlier versions"
echo "  windows-x86_64.json -> <fallback origin>/downloads/updates/windows-x86_64.json"
