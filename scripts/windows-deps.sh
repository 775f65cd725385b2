#!/usr/bin/env bash
# Builds the static Windows libraries of the cross build from Debian's source packages with
# MinGW-w64, and installs them into a cache outside the checkout:
#
#   ${XDG_CACHE_HOME:-~/.cache}/qel-desktop/windows-deps/<key>/
#     include/  lib/  lib/pkgconfig/*.pc  licenses/<source package>/  BUILD-INFO
#
# The key covers this script (and so the pinned versions and every build option) and the
# installed MinGW-w64 packages. A run with a complete cache does
# nothing. A build happens in a temporary folder beside the cache and is renamed into place
# when complete, so an interrupted build leaves no partial cache.
#
#   windows-deps.sh                 build unless the cache is complete; prints the prefix
#   windows-deps.sh --print-prefix  prints the prefix for the current key (built or not)
#   windows-deps.sh --rebuild       builds again even when the cache is complete
#
# Sources come from the machine's Debian archive only (`apt-get source`, which needs a
# deb-src entry: scripts/setup-debian.sh adds it). Versions are pinned: another version in the
# archive stops the build with a message naming both.
set -euo pipefail

readonly HOST=x86_64-w64-mingw32
readonly CC_HOST=$HOST-gcc-posix
readonly AR_HOST=$HOST-ar
readonly RANLIB_HOST=$HOST-ranlib
readonly JOBS=2

# Source package, Debian version, upstream version (for the .pc files), licence files.
readonly PINS=(
  "sqlite3      3.40.1-2+deb12u2   3.40.1  LICENSE.md"
  "brotli       1.0.9-2            1.0.9   LICENSE"
  "libsodium    1.0.18-1+deb12u1   1.0.18  LICENSE"
  "curl         7.88.1-10+deb12u15 7.88.1  COPYING"
  "libidn2      2.3.3-1            2.3.3   COPYING COPYING.LESSERv3 COPYINGv2 COPYING.unicode"
)
# The MinGW-w64 packages whose versions are part of the key: the compiler, the Windows
# headers and import libraries, the binary tools.
readonly TOOLCHAIN_PACKAGES=(gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)

readonly CFLAGS_COMMON="-O2 -g0 -pipe"

readonly script=${BASH_SOURCE[0]}
readonly cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/qel-desktop/windows-deps

die() {
  echo "windows-deps: $*" >&2
  exit 1
}

# pin <package>: sets pin_debian, pin_upstream and pin_licences from PINS.
pin() {
  local line fields
  for line in "${PINS[@]}"; do
    read -r -a fields <<<"$line"
    if [[ ${fields[0]} == "$1" ]]; then
      pin_debian=${fields[1]}
      pin_upstream=${fields[2]}
      pin_licences=("${fields[@]:3}")
      return
    fi
  done
  die "no pin for $1"
}

cache_key() {
  {
    cat "$script"
    dpkg-query -W -f='${Package} ${Version}\n' "${TOOLCHAIN_PACKAGES[@]}" 2>/dev/null ||
      echo "MinGW-w64 packages missing"
    "$CC_HOST" --version 2>/dev/null | head -n 1 || echo "no $CC_HOST"
  } | sha256sum | cut -c1-16
}

# Runs a step with its output in a log, shown when it fails.
run() {
  local log=$1
  shift
  if ! "$@" >>"$log_dir/$log.log" 2>&1; then
    tail -n 40 "$log_dir/$log.log" >&2
    die "$log: '$*' failed (the log's end is above)"
  fi
}

# Fetches and unpacks the pinned source package into $work/src/<package>-<upstream version>,
# sets src to that folder, and keeps the package's licence files.
fetch() {
  local package=$1 available
  pin "$package"
  available=$(apt-cache showsrc --only-source "$package" 2>/dev/null | sed -n 's/^Version: //p' |
    sort -u | tr '\n' ' ')
  if [[ -z $available ]]; then
    die "Debian's source package $package is not reachable: apt needs a deb-src entry of the" \
      "machine's archive (scripts/setup-debian.sh adds it) and 'apt-get update'"
  fi
  if [[ " $available" != *" $pin_debian "* ]]; then
    die "$package: this script is pinned to Debian version $pin_debian, the archive offers" \
      "${available% }. Update the pin in scripts/windows-deps.sh after checking the build."
  fi
  mkdir -p "$work/src"
  (cd "$work/src" && run "$package" apt-get source --only-source "$package=$pin_debian")
  src=$work/src/$package-$pin_upstream
  [[ -d $src ]] || die "$package: apt-get source gave no folder $package-$pin_upstream"
  local licence_dir=$stage/licenses/$package file
  mkdir -p "$licence_dir"
  cp "$src/debian/copyright" "$licence_dir/debian-copyright"
  for file in "${pin_licences[@]}"; do
    cp "$src/$file" "$licence_dir/"
  done
}

# Writes lib/pkgconfig/<module>.pc, relocatable: the prefix is found from the file's place.
# Libs carries what a static link needs, since pkg_check_modules reads Libs without --static.
write_pc() {
  local module=$1 description=$2 version=$3 libs=$4 cflags=$5
  cat >"$stage/lib/pkgconfig/$module.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $module
Description: $description (static, Windows x86-64)
Version: $version
Libs: -L\${libdir} $libs
Cflags: -I\${includedir}${cflags:+ $cflags}
EOF
}

autotools_env=(CC="$CC_HOST" AR="$AR_HOST" RANLIB="$RANLIB_HOST" CFLAGS="$CFLAGS_COMMON")

# SQLite: the amalgamation is generated on the build machine (it needs tclsh and the parser
# generator), with the options that shape the generated parser, then compiled for Windows with
# the compile-time options of Debian's libsqlite3, so that SQL behaves as in the Linux build.
readonly SQLITE_OPTIONS=(
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_ENABLE_MATH_FUNCTIONS
)
build_sqlite3() {
  fetch sqlite3
  mkdir "$src/native"
  (cd "$src/native" &&
    run sqlite3 ../configure --disable-tcl --disable-readline --disable-shared \
      CFLAGS="-O0 ${SQLITE_OPTIONS[*]}" &&
    run sqlite3 make sqlite3.c)
  run sqlite3 "$CC_HOST" $CFLAGS_COMMON -fno-strict-aliasing "${SQLITE_OPTIONS[@]}" \
    -c "$src/native/sqlite3.c" -o "$src/native/sqlite3.obj"
  run sqlite3 "$AR_HOST" rcs "$stage/lib/libsqlite3.a" "$src/native/sqlite3.obj"
  cp "$src/native/sqlite3.h" "$src/src/sqlite3ext.h" "$stage/include/"
  write_pc sqlite3 "SQL database engine" "$pin_upstream" "-lsqlite3" ""
}

# Brotli: the decoder (built-in assets) and the encoder (the asset compressor links it too),
# with their common part, built by upstream's CMake lists as Debian does.
build_brotli() {
  fetch brotli
  run brotli cmake -S "$src" -B "$src/build-windows" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$CC_HOST" \
    -DCMAKE_AR="$(command -v "$AR_HOST")" -DCMAKE_RANLIB="$(command -v "$RANLIB_HOST")" \
    -DCMAKE_FIND_ROOT_PATH=/usr/$HOST -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$CFLAGS_COMMON -DNDEBUG" -DBROTLI_DISABLE_TESTS=ON
  run brotli cmake --build "$src/build-windows" -j "$JOBS" \
    --target brotlicommon-static brotlidec-static brotlienc-static
  local part
  for part in common dec enc; do
    cp "$src/build-windows/libbrotli$part-static.a" "$stage/lib/libbrotli$part.a"
  done
  cp -r "$src/c/include/brotli" "$stage/include/"
  write_pc libbrotlicommon "Brotli common dictionary library" "$pin_upstream" "-lbrotlicommon" ""
  write_pc libbrotlidec "Brotli decoder library" "$pin_upstream" "-lbrotlidec -lbrotlicommon" ""
  write_pc libbrotlienc "Brotli encoder library" "$pin_upstream" "-lbrotlienc -lbrotlicommon" ""
}

# libsodium: Ed25519 signature checks. SODIUM_STATIC keeps its headers from declaring the
# functions as DLL imports; advapi32 gives the random source (RtlGenRandom). The stack
# protector is left off: MinGW would need libssp in every program linking it.
build_libsodium() {
  fetch libsodium
  (cd "$src" && run libsodium autoreconf -fi &&
    run libsodium ./configure --host="$HOST" --prefix=/ --disable-shared --enable-static \
      --disable-ssp --disable-dependency-tracking "${autotools_env[@]}" &&
    run libsodium make -j"$JOBS" -C src &&
    run libsodium make -C src install DESTDIR="$stage")
  write_pc libsodium "A portable NaCl-based crypto library" "$pin_upstream" \
    "-lsodium -ladvapi32" "-DSODIUM_STATIC"
}

# libcurl with Schannel, the Windows TLS: HTTP and HTTPS only, no compression libraries, no
# IDN (host names reach it in their ASCII form), the system's trust store (no bundle path).
# Only the library is built, not the curl program.
build_curl() {
  fetch curl
  # The source package's last two patches make the GnuTLS and NSS flavours of the library;
  # Debian's own build takes them off for the plain one, and so does this.
  (cd "$src" && run curl patch -R -p1 -i debian/patches/99_nss.patch &&
    run curl patch -R -p1 -i debian/patches/90_gnutls.patch && run curl autoreconf -fi &&
    run curl ./configure --host="$HOST" --prefix=/ --disable-shared --enable-static \
      --disable-dependency-tracking --with-schannel --without-ca-bundle --without-ca-path \
      --without-ca-fallback --disable-ftp --disable-file --disable-ldap --disable-ldaps \
      --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
      --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
      --disable-manual --disable-ntlm-wb --without-zlib --without-brotli --without-zstd \
      --without-libidn2 --without-libpsl --without-nghttp2 --without-ngtcp2 \
      --without-nghttp3 --without-librtmp --without-libssh2 --without-libssh \
      --without-libgsasl --without-hyper "${autotools_env[@]}" &&
    run curl make -j"$JOBS" -C lib &&
    run curl make -C lib install DESTDIR="$stage" &&
    run curl make -C include install DESTDIR="$stage")
  grep -q '^#define USE_SCHANNEL 1' "$src/lib/curl_config.h" || die "curl: Schannel not enabled"
  write_pc libcurl "Library to transfer files with HTTP and HTTPS" "$pin_upstream" \
    "-lcurl -lbcrypt -lcrypt32 -lsecur32 -ladvapi32 -lws2_32" "-DCURL_STATICLIB"
}

# libidn2: domain names to ASCII (UTS #46 / IDNA2008), as on Linux, so that URLs parse alike.
# The Unicode functions it needs come from the libunistring parts its source carries (the
# Windows target has no libunistring), compiled into libidn2.a.
build_libidn2() {
  fetch libidn2
  (cd "$src" && run libidn2 ./configure --host="$HOST" --prefix=/ --disable-shared \
    --enable-static --disable-dependency-tracking --disable-doc --disable-gtk-doc --disable-nls \
    --without-libunistring-prefix --without-libiconv-prefix "${autotools_env[@]}" &&
    run libidn2 make -j"$JOBS" -C gl &&
    run libidn2 make -j"$JOBS" -C unistring &&
    run libidn2 make -j"$JOBS" -C lib &&
    run libidn2 make -C lib install DESTDIR="$stage")
  grep -q 'Libunistring: *no' "$log_dir/libidn2.log" ||
    die "libidn2: configure chose a libunistring other than the included one"
  write_pc libidn2 "Library for Internationalized Domain Names (IDNA2008, TR46)" \
    "$pin_upstream" "-lidn2" ""
}

# Builds every package into a fresh prefix and renames it into place.
build_all() {
  work=$(mktemp -d "$cache_root/.build-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM HUP
  stage=$work/prefix
  log_dir=$work/logs
  mkdir -p "$stage"/{include,lib/pkgconfig,licenses} "$log_dir"

  local info=$work/BUILD-INFO package start total_start=$SECONDS
  {
    echo "Static Windows libraries for qel Desktop, built by scripts/windows-deps.sh"
    echo "key ${prefix##*/}"
    dpkg-query -W -f='${Package} ${Version}\n' "${TOOLCHAIN_PACKAGES[@]}"
    "$CC_HOST" --version | head -n 1
    echo
    echo "source package, Debian version, build seconds"
  } >"$info"
  for package in libidn2 sqlite3 brotli libsodium curl; do
    start=$SECONDS
    pin "$package"
    echo "windows-deps: building $package $pin_debian" >&2
    "build_$package"
    rm -rf "$work/src"
    echo "$package $pin_debian $((SECONDS - start))" | tee -a "$info" >&2
  done
  echo "total $((SECONDS - total_start))" >>"$info"

  # Only the static libraries, headers, pkg-config files and licences are kept.
  rm -rf "$stage/bin" "$stage/share" "$stage/lib/cmake"
  find "$stage" -name '*.la' -delete
  mv "$info" "$stage/BUILD-INFO"
  rm -rf "$prefix.old"
  if [[ -e $prefix ]]; then mv "$prefix" "$prefix.old"; fi
  mv "$stage" "$prefix"
  rm -rf "$prefix.old"
}

# The whole script is read before it runs: editing it during a build does not disturb it.
main() {
  prefix=$cache_root/$(cache_key)
  local mode=${1:-build} tool
  case $mode in
    --print-prefix)
      echo "$prefix"
      return
      ;;
    build | --rebuild) ;;
    *) die "usage: $0 [--print-prefix | --rebuild]" ;;
  esac
  if [[ $mode == build && -f $prefix/BUILD-INFO ]]; then
    echo "$prefix"
    return
  fi

  for tool in "$CC_HOST" "$AR_HOST" "$RANLIB_HOST" apt-get apt-cache dpkg-source make cmake \
    autoreconf libtoolize tclsh flock; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup-debian.sh"
  done
  mkdir -p "$cache_root"
  # One build at a time; a run that waited finds the cache complete. Build folders left by a
  # run that was killed are removed.
  exec 9>"$cache_root/.lock"
  flock 9
  if [[ $mode == build && -f $prefix/BUILD-INFO ]]; then
    echo "$prefix"
    return
  fi
  rm -rf "$cache_root"/.build-*
  build_all
  echo "$prefix"
}

main "$@"
