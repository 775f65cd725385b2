#!/bin/sh
# Signs an installer with the demo key as the release of VERSION for TARGET and prints the
# signature as one base64 line, as an update manifest carries it. The signature text is left
# beside the installer as INSTALLER.minisig.
#
#   demo/update-signing/sign-update.sh INSTALLER VERSION [TARGET [PRODUCT]]
#
# TARGET is <target>-<arch> (default linux-x86_64), PRODUCT the application identifier
# (default app.qel.desktop). The trusted comment is the one the updater requires:
#   qel-release product=PRODUCT version=VERSION target=TARGET
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 INSTALLER VERSION [TARGET [PRODUCT]]" >&2
  exit 2
fi
installer=$1
version=$2
target=${3:-linux-x86_64}
product=${4:-app.qel.desktop}
key="$(dirname "$0")/demo-update.key"
minisign -S -s "$key" -m "$installer" -x "$installer.minisig" \
  -t "qel-release product=$product version=$version target=$target" </dev/null >/dev/null
base64 -w0 "$installer.minisig"
echo
