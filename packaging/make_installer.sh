#!/usr/bin/env bash
# Makes the self-installing archive that the self-update downloads and runs:
#   make_installer.sh OUTPUT VERSION PROGRAM SHARE_FOLDER APP_ID
# SHARE_FOLDER holds applications/, icons/, metainfo/ and doc/ as they are installed.
set -euo pipefail
out="$1" version="$2" program="$3" share="$4" app_id="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
strip --strip-unneeded -o "$work/vesperlark" "$program"
cp -r "$share" "$work/share"
sed -e "s|@VERSION@|$version|g" -e "s|@APP_ID@|$app_id|g" "$here/installer_head.sh" > "$work/head"
tar -czf "$work/payload.tar.gz" -C "$work" vesperlark share
cat "$work/head" "$work/payload.tar.gz" > "$out.tmp"
chmod 755 "$out.tmp"
mv -f "$out.tmp" "$out"
