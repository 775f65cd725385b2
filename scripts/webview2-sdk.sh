#!/usr/bin/env bash
# Restores the WebView2 SDK (the NuGet package Microsoft.Web.WebView2, at the version pinned
# below) and lays out what the Windows build needs of it:
#   <dest>/<version>/include/WebView2.h, WebView2EnvironmentOptions.h
#   <dest>/<version>/x64/WebView2Loader.dll
#   <dest>/<version>/LICENSE.txt
# The package comes through the `dotnet` client (a throw-away project with a PackageDownload
# item, restored into a folder of its own); its SHA-512 must match the one recorded here, and
# the files are taken from that verified archive. Nothing is written into the checkout.
#
#   scripts/webview2-sdk.sh <dest>      restores when needed; prints the SDK folder
#   scripts/webview2-sdk.sh --version   prints the pinned version
set -euo pipefail

version=1.0.4314.35
sha512=70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433
package=Microsoft.Web.WebView2

die() {
  echo "webview2-sdk: $*" >&2
  exit 1
}

case ${1:-} in
  --version)
    echo "$version"
    exit 0
    ;;
  "" | -*)
    die "usage: webview2-sdk.sh <dest> | --version"
    ;;
esac
dest=$1/$version
stamp=$dest/.sha512

if [[ -f $stamp && $(<"$stamp") == "$sha512" ]]; then
  echo "$dest"
  exit 0
fi

command -v dotnet >/dev/null ||
  die "the .NET SDK's 'dotnet' client is needed to restore $package $version, and Debian 12 has no package of it; install the .NET SDK (it puts 'dotnet' on PATH) and run this again"
command -v unzip >/dev/null || die "'unzip' is needed (scripts/setup-debian.sh installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Any target framework of the installed SDK serves: a PackageDownload only fetches.
framework=net$(dotnet --version | cut -d. -f1-2)
cat >"$work/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="$package" Version="[$version]" />
  </ItemGroup>
</Project>
EOF
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
echo "webview2-sdk: restoring $package $version" >&2
dotnet restore "$work/restore.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1 || {
  cat "$work/restore.log" >&2
  die "the restore of $package $version failed"
}

lower=${package,,}
nupkg=$work/packages/$lower/$version/$lower.$version.nupkg
[[ -f $nupkg ]] || die "the restore left no package file ($nupkg)"
actual=$(sha512sum "$nupkg" | cut -d' ' -f1)
[[ $actual == "$sha512" ]] ||
  die "$package $version has SHA-512 $actual, expected $sha512: the package was not used"

staging=$work/sdk
mkdir -p "$staging/include" "$staging/x64"
unzip -q -j "$nupkg" 'build/native/include/WebView2.h' \
  'build/native/include/WebView2EnvironmentOptions.h' -d "$staging/include"
unzip -q -j "$nupkg" 'build/native/x64/WebView2Loader.dll' -d "$staging/x64"
unzip -q -j "$nupkg" 'LICENSE.txt' -d "$staging"
echo "$sha512" >"$staging/.sha512"

rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$staging" "$dest"
echo "$dest"
