#!/usr/bin/env bash
# The program's catalogues compile without a word from lrelease, as the build compiles them (all
# the .ts files into one catalogue): a message that two files both hold (one context, one source)
# is dropped with a warning at every build, and one of its translations is lost.
#   catalogues_check.sh LRELEASE TRANSLATIONS_FOLDER
set -euo pipefail
lrelease=$1
folder=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
shopt -s nullglob
catalogues=("$folder"/*.ts)
[ ${#catalogues[@]} -gt 0 ] || { echo "FAIL: no catalogue in $folder" >&2; exit 1; }
said=$("$lrelease" -silent "${catalogues[@]}" -qm "$tmp/ostrel.qm" 2>&1) || {
  echo "FAIL: lrelease failed: $said" >&2
  exit 1
}
if [ -n "$said" ]; then
  echo "FAIL: lrelease warns:" >&2
  "$lrelease" -verbose "${catalogues[@]}" -qm "$tmp/ostrel.qm" 2>&1 | grep -v '^Updating\|^    Generated' >&2 || true
  exit 1
fi
echo "the ${#catalogues[@]} catalogues compile without a warning"
