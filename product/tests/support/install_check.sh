#!/usr/bin/env bash
# The installed program under a fresh prefix:
#   install_check.sh BUILD_DIR
# the program, its libraries, the certificate tool, ostrel.ini, the icons and a valid desktop
# entry are in place; the installed programs link no library of ours and their libraries find
# theirs through their RPATH; the file-manager extension (host, module, templates) registers from
# the prefix with the prefix's paths and unregisters again; where /proc can be hidden (root), the
# programs start without it and say that it is needed.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/ostrel bin/ostrel-certtool bin/ostrel.ini lib/libostrelprogram.so lib/libostrelcerttool.so \
         lib/libkestrum.so lib/libostrelplatform.so lib/libostrelcontract.so share/applications/ostrel.desktop \
         share/icons/hicolor/48x48/apps/ostrel.png share/icons/hicolor/16x16/apps/ostrel.png \
         share/doc/ostrel/README.md bin/ostrel-shell bin/libostrelshellext.so share/ostrel/shell/ostrel_shell.py \
         share/ostrel/shell/servicemenus/ostrel-shell.desktop \
         share/ostrel/shell/servicemenus/ostrel-shell-extract.desktop \
         share/ostrel/shell/servicemenus/ostrel-shell-decrypt.desktop; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
desktop-file-validate "$prefix/share/applications/ostrel.desktop" || fail "desktop entry"
ours='lib(kestrum|tarnic|velloc|pomrel|ostrelplatform|ostrelcontract|ostrelprogram|ostrelcerttool|ostrelshellhost)'
for exe in bin/libostrelshellext.so lib/libostrelprogram.so lib/libostrelcerttool.so lib/libostrelshellhost.so; do
  # The module finds the libraries in lib/ beside bin/, the programs' libraries in their own
  # folder.
  case $exe in lib/*) origin='$ORIGIN' found=$prefix/lib/ ;; *) origin='$ORIGIN/../lib' found=$prefix/bin/../lib/ ;; esac
  # Whole outputs first: under pipefail a writer that outlives "grep -q" would fail the pipe.
  dynamic=$(readelf -d "$prefix/$exe")
  grep -qF "PATH)" <<<"$dynamic" && grep -qF "[$origin]" <<<"$dynamic" || fail "$exe has no RPATH $origin"
  # Every library of ours resolves inside the prefix.
  libraries=$(ldd "$prefix/$exe")
  outside=$(grep -E "$ours" <<<"$libraries" | grep -vF "$found" || true)
  [ -z "$outside" ] || fail "$exe loads a library from outside the prefix: $outside"
done
# The programs need none of them to start (each loads its library itself), so that they start
# also where the system cannot tell a program's place.
for exe in bin/ostrel bin/ostrel-certtool bin/ostrel-shell; do
  libraries=$(ldd "$prefix/$exe")
  ! grep -E "$ours" <<<"$libraries" || fail "$exe links a library of ours"
done
"$prefix/bin/ostrel-certtool" --help >/dev/null || fail "the installed certificate tool does not start"
# A program without its library names the library and the system's reason (status 1).
mkdir -p "$prefix/alone/bin"
cp "$prefix/bin/ostrel" "$prefix/alone/bin/"
status=0
told=$("$prefix/alone/bin/ostrel" 2>&1) || status=$?
missing="$prefix/alone/bin/../lib/libostrelprogram.so"
[ $status -eq 1 ] && grep -qF "ostrel: cannot load the program's library $missing: " <<<"$told" ||
  fail "a program without its library ended with $status: $told"

# Registration from the prefix, for a user of private folders.
user=$(mktemp -d)
trap 'rm -rf "$prefix" "$user"' EXIT
export XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" XDG_DATA_DIRS=/usr/share
unset OSTREL_SHELL_MODULE XDG_CURRENT_DESKTOP
host="$prefix/bin/ostrel-shell"
"$host" register || fail "registration from the prefix"
opener="$XDG_DATA_HOME/applications/ostrel-shell-open.desktop"
grep -qxF "Exec=$prefix/bin/ostrel %f" "$opener" || fail "the opener does not start $prefix/bin/ostrel"
grep -qxF "Exec=$host invoke sign %F" "$XDG_DATA_HOME/kio/servicemenus/ostrel-shell.desktop" ||
  fail "the service menu does not call $host"
python_host=$(/usr/bin/python3 -c 'import sys; print(repr(sys.argv[1].encode()))' "$host")
grep -qxF "HOST = $python_host" "$XDG_DATA_HOME/nautilus-python/extensions/ostrel_shell.py" ||
  fail "the GNOME Files extension does not call $host"
[ "$(xdg-mime query default application/x-ostrel-encrypted)" = ostrel-shell-open.desktop ] ||
  fail "no default association"
echo text > "$user/plain.txt"
popup=$("$host" popup "$user/plain.txt") || fail "the installed host does not load its module"
grep -q $'^sign\tenabled\t' <<<"$popup" || fail "popup: $popup"
"$host" unregister || fail "unregistration"
[ ! -e "$opener" ] || fail "unregistration left $opener"

# Without /proc (a mount namespace of its own with an empty file system over /proc: root, where
# the system allows one) the installed programs still start: the program and a command of the
# host stop saying that /proc is needed (on stderr, without a display), the certificate tool
# answers.
hidden=(unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' --)
# without_proc STATUS TEXT COMMAND...: COMMAND without /proc ends with STATUS and says TEXT.
without_proc() {
  local expected=$1 text=$2 status=0 told
  shift 2
  # The sanitizers' leak check, where the build has it, cannot run without /proc: the programs
  # turn it off there themselves (cmake/sanitizer_defaults.cpp), as the runtime cannot read
  # ASAN_OPTIONS without /proc.
  told=$("${hidden[@]}" env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>&1) || status=$?
  [ "$status" -eq "$expected" ] || fail "without /proc ${*#"$prefix/"} ended with $status: $told"
  grep -qF "$text" <<<"$told" || fail "without /proc ${*#"$prefix/"}: $told"
}
if [ "$(id -u)" = 0 ] && "${hidden[@]}" test ! -e /proc/self 2>/dev/null; then
  without_proc 1 "нельзя проверить без /proc" "$prefix/bin/ostrel"
  without_proc 1 "нельзя проверить без /proc" "$host" invoke sign "$user/plain.txt"
  without_proc 0 "Usage: ostrel-certtool" "$prefix/bin/ostrel-certtool" --help
else
  echo "skipped: the installed programs without /proc (needs root and a mount namespace of its own)"
fi
echo ok
