#!/usr/bin/env bash
# The installed program under a fresh prefix:
#   install_check.sh BUILD_DIR
# the program, its libraries, the certificate tool, ostrel.ini, the icons and a valid desktop
# entry are in place, and the installed programs find their libraries through their RPATH.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/ostrel bin/ostrel-certtool bin/ostrel.ini lib/libkestrum.so lib/libostrelplatform.so \
         share/applications/ostrel.desktop share/icons/hicolor/48x48/apps/ostrel.png \
         share/icons/hicolor/16x16/apps/ostrel.png share/doc/ostrel/README.md; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
desktop-file-validate "$prefix/share/applications/ostrel.desktop" || fail "desktop entry"
for exe in bin/ostrel bin/ostrel-certtool; do
  # Whole outputs first: under pipefail a writer that outlives "grep -q" would fail the pipe.
  dynamic=$(readelf -d "$prefix/$exe")
  grep -q 'R.*PATH.*\$ORIGIN/../lib' <<<"$dynamic" || fail "$exe has no RPATH \$ORIGIN/../lib"
  # Every library of ours resolves inside the prefix.
  libraries=$(ldd "$prefix/$exe")
  outside=$(grep -E 'lib(kestrum|tarnic|velloc|pomrel|ostrelplatform)' <<<"$libraries" |
              grep -vF "$prefix/bin/../lib/" || true)
  [ -z "$outside" ] || fail "$exe loads a library from outside the prefix: $outside"
done
"$prefix/bin/ostrel-certtool" --help >/dev/null || fail "the installed certificate tool does not start"
echo ok
