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
#   --pub-date DATE  the publication date, RFC 3339 (default: now)
#
# It writes into the output folder:
#   qel-desktop-VERSION-setup.exe          the installer, served at URL/qel-desktop-VERSION-setup.exe
#   qel-desktop-VERSION-setup.exe.minisig  its signature
#   manifest.json        the hosted endpoint's answer to versions below VERSION
#                        (/api/desktop/update/windows/x86_64/<version>)
#   windows-x86_64.json  the static fallback manifest (/downloads/updates/windows-x86_64.json)
#
# The signature binds the version: its trusted comment is
# "qel-release product=<identifier> version=VERSION target=windows-x86_64". It must verify with
# the updater key compiled into the build, or nothing is written.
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
key="" base_url="" build_dir=build/windows-release out="" notes="" pub_date=""
defines=()
while (($#)); do
  case $1 in
    --key) key=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --pub-date) pub_date=${2:?}; shift 2 ;;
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

cmake --build "$build_dir" --target qel-desktop-installer -j2 ||
  die "the installer could not be built (does $build_dir make qel-desktop?)"
name=qel-desktop-$version-setup.exe
[[ -f $build_dir/installer/$name ]] || die "the build made no $name"

mkdir -p "$out"
installer=$out/$name
cp "$build_dir/installer/$name" "$installer"
rm -f "$installer.minisig"
comment="qel-release product=$identifier version=$version target=windows-x86_64"
minisign -S -s "$key" -m "$installer" -x "$installer.minisig" -t "$comment" ||
  die "signing failed"

# The build's own key must accept it, as the updater of every installed copy will.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "$pubkey" | base64 -d >"$work/updater.pub" || die "the build's updater key is not base64"
minisign -V -q -p "$work/updater.pub" -m "$installer" -x "$installer.minisig" >/dev/null 2>&1 || {
  rm -f "$installer" "$installer.minisig"
  die "the key $key does not belong to the updater key of $build_dir (QEL_UPDATER_PUBKEY)"
}
if [[ $pubkey == "$(base64 -w0 demo/update-signing/demo-update.pub)" ]]; then
  echo "release-windows: $build_dir trusts the demo key: a test release, not for publication" >&2
fi

signature=$(base64 -w0 "$installer.minisig")
url=${base_url%/}/$name
python3 - "$out" "$version" "$notes" "$pub_date" "$url" "$signature" <<'PY'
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
echo "release-windows: $version in $out"
echo "  $name -> $url"
echo "  manifest.json -> the hosted endpoint's answer to earlier versions"
echo "  windows-x86_64.json -> <fallback origin>/downloads/updates/windows-x86_64.json"
