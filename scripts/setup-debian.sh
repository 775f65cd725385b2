#!/usr/bin/env bash
# Installs what building, running and testing qel Desktop needs on Debian 12 (as root).
# Packages already present are left alone; nothing is downloaded when all are there.
#
#   scripts/setup-debian.sh run   what building and running the Linux shell needs (scripts/run.sh)
#   scripts/setup-debian.sh       everything: the tests, lint, the Windows cross build, Wine, NSIS,
#                                 the WebView2 SDK's restore and the Windows libraries
#                                 (scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
scope=${1:-all}
case $scope in
  run | all) ;;
  *)
    echo "usage: scripts/setup-debian.sh [run]" >&2
    exit 2
    ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # runtime libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libcurl4-openssl-dev libsodium-dev
  libbrotli-dev nlohmann-json3-dev libidn2-dev
  # fonts for the start screen's languages beyond Latin, Cyrillic and Greek: Chinese, Japanese,
  # Korean (Noto CJK); Thai, Devanagari, Arabic, Hebrew (Noto core). A package of qel Desktop
  # depends on the same.
  fonts-noto-cjk fonts-noto-core
  # media playback in the web engine
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-gl
  # running without a display (a virtual one, a window manager, the screenshot) and the local
  # demo hosted origin
  xvfb xauth openbox imagemagick python3 python3-aiohttp curl ca-certificates
)
if [[ $scope == all ]]; then
  packages+=(
    # tests (ccache keeps compiler results between checkouts)
    ccache googletest libgtest-dev libgmock-dev libbenchmark-dev xdotool wmctrl x11-utils
    minisign openssl chromium
    # the proxy tests: GNOME's proxy settings and GLib's PAC runner (glib-networking, with
    # libproxy's PAC engine), on a private session bus, as the shell's web engine reads them
    glib-networking gsettings-desktop-schemas libproxy1-plugin-webkit dbus-daemon iproute2
    # static analysis
    clang-format clang-tidy-16
    # libFuzzer targets (fuzz/), with their sanitizer runtimes
    clang-16 libclang-rt-16-dev
    # the Windows cross build (MinGW-w64 with POSIX threads) and Wine to run its tests
    g++-mingw-w64-x86-64-posix wine wine64
    # the WebView2 SDK's restore (scripts/webview2-sdk.sh); its `dotnet` client has no Debian
    # package and comes with the .NET SDK
    unzip
    # the Windows libraries built from Debian's source packages (scripts/windows-deps.sh): apt-get
    # source, the autotools of the packages' builds, and tclsh for SQLite's amalgamation
    dpkg-dev autoconf automake libtool make tcl
    # the Windows installer (installer/windows/): makensis and its 64-bit stubs
    nsis
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ $scope == run ]]; then
  exit 0
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nodejs npm
fi
# The WebView2 SDK of the Windows build is restored with the .NET SDK's `dotnet` client, which
# Debian does not package (scripts/webview2-sdk.sh).
command -v dotnet >/dev/null ||
  echo "setup-debian: no 'dotnet' on PATH; the Windows build's WebView2 SDK restore needs the .NET SDK" >&2

# Debian's source packages, from which scripts/windows-deps.sh builds the Windows libraries: each
# Debian archive the machine installs from gets its deb-src entry, once.
deb_src=/etc/apt/sources.list.d/qel-deb-src
if [[ ! -e $deb_src.sources && ! -e $deb_src.list ]] && ! scripts/deb-src-entries.sh --present; then
  scripts/deb-src-entries.sh --deb822 >"$deb_src.sources.new"
  scripts/deb-src-entries.sh --one-line >"$deb_src.list.new"
  for f in "$deb_src.sources" "$deb_src.list"; do
    if [[ -s $f.new ]]; then mv "$f.new" "$f"; else rm -f "$f.new"; fi
  done
  DEBIAN_FRONTEND=noninteractive apt-get update
fi

# The Windows libraries (cached outside the checkout; quick when the cache is complete).
scripts/windows-deps.sh
