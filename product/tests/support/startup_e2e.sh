#!/usr/bin/env bash
# End-to-end start-up of the built program under Xvfb, with a private home, work folder, stores
# and settings:
#   startup_e2e.sh OSTREL        (the window's picture goes to $OSTREL_SHOT_DIR when it is set)
# - no argument: the main window opens with the saved list;
# - a second start with a path hands the path to the first window and exits with 255; a name
#   not valid in the locale's character set is named in a message and not listed;
# - "-set" alone is command mode; a wrong switch or argument count only writes its log record;
# - a list file outside the work folder is neither read nor deleted;
# - a relative XDG_RUNTIME_DIR makes no folder in the current folder.
set -euo pipefail
ostrel=$1
shots=${OSTREL_SHOT_DIR:-}
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh -s 1024x768x24 bash product/tests/support/startup_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'kill "${first:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
export OSTREL_CRYPT_ROOT=$tmp/crypt
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/Dalvoren" "$XDG_RUNTIME_DIR" "$OSTREL_CRYPT_ROOT" "$tmp/files"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# On an X display Qt talks to the session bus, whose library keeps a buffer until the process
# ends: not a leak of ours (matters only to a sanitizer build).
printf 'leak:libdbus-1.so\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work="$XDG_DATA_HOME/Dalvoren/Orvix Ostrel"
fail() { echo "FAIL: $*" >&2; exit 1; }
# grep reads the files itself: under pipefail a writer that outlives "grep -q" fails the pipe.
log_has() { grep -rqF -- "$1" "$work/log" 2>/dev/null; }
saved_list() { sed -n 's/^keyInputFiles=//p' "$XDG_CONFIG_HOME/Dalvoren/Orvix Ostrel.conf"; }
# The first visible window whose name matches the pattern, once there is one (empty when none
# came within a minute).
wait_window() {
  local found=
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  printf '%s' "$found"
}

echo saved > "$tmp/files/saved.txt"
echo added > "$tmp/files/added.txt"
printf '[General]\nkeyInputFiles=%s\n' "$tmp/files/saved.txt" > "$XDG_CONFIG_HOME/Dalvoren/Orvix Ostrel.conf"

# The first start shows the main window.
"$ostrel" & first=$!
window=$(wait_window '^Orvix Ostrel$')
[ -n "$window" ] || fail "no main window"

# A second start hands its path over and ends with -1; a relative path counts from its own
# current folder, not the window's.
set +e
(cd "$tmp/files" && "$ostrel" added.txt)
rc=$?
set -e
[ $rc -eq 255 ] || fail "second start exited with $rc"
sleep 0.5
if [ -n "$shots" ]; then mkdir -p "$shots"; import -window "$window" "$shots/e2e_main_window.png"; fi

# A name in Latin-1 beside its likeness (the name its text reads as): the second start hands the
# name's bytes over, the window names it in its message and lists neither file.
latin1=$(printf 'caf\xe9.txt') likeness=$(printf 'caf\xef\xbf\xbd.txt')
echo named > "$tmp/files/$latin1"
echo likeness > "$tmp/files/$likeness"
set +e
"$ostrel" "$tmp/files/$latin1"
rc=$?
set -e
[ $rc -eq 255 ] || fail "second start with a name in Latin-1 exited with $rc"
box=$(wait_window "^Добавление файлов\$")
[ -n "$box" ] || fail "no message naming the name in Latin-1"
if [ -n "$shots" ]; then import -window "$box" "$shots/e2e_names_not_valid.png"; fi
xdotool windowfocus --sync "$box"
sleep 0.2
xdotool key Return
for _ in $(seq 600); do
  xdotool search --onlyvisible --name "^Добавление файлов\$" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^Добавление файлов\$" >/dev/null 2>&1 && fail "the message did not close"
log_has "names not valid in the locale's character set" || fail "no record of the refused name"

# Exit through the File menu: the window keeps its list, the handed-over path included.
# The menu is a window of the program's own: the keys go to it once it is there.
windows=$(xdotool search --onlyvisible --pid $first 2>/dev/null | wc -l)
xdotool mousemove --window "$window" 25 10 click 1
for _ in $(seq 600); do
  [ "$(xdotool search --onlyvisible --pid $first 2>/dev/null | wc -l)" -gt "$windows" ] && break
  sleep 0.1
done
if [ -n "$shots" ]; then import -window root "$shots/e2e_file_menu.png"; fi
xdotool key Up Return
for _ in $(seq 600); do kill -0 $first 2>/dev/null || break; sleep 0.1; done
kill -0 $first 2>/dev/null && fail "the window did not close"
wait $first || fail "the first instance exited with $?"
first=
saved=$(saved_list)
grep -qF "$tmp/files/saved.txt" <<<"$saved" || fail "saved list lost: $saved"
grep -qF "$tmp/files/added.txt" <<<"$saved" || fail "handed-over path missing: $saved"
grep -qF "caf" <<<"$saved" && fail "a name in Latin-1 or its likeness listed: $saved"
[ "$(cat "$tmp/files/$latin1")" = named ] && [ "$(cat "$tmp/files/$likeness")" = likeness ] ||
  fail "a file of the names in Latin-1 changed"
log_has "Program started" && log_has "Program finished" ||
  fail "no start and end records in: $(ls -l "$work/log" 2>&1; cat "$work"/log/* 2>&1)"

# Command mode: no window, exit code 0, only the log record for wrong input.
list="$work/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt"
printf '%s\r\n' "$tmp/files/saved.txt" > "$list"
timeout 60 "$ostrel" -SIG "$list" || fail "wrong switch: exit $?"
log_has "ERROR: Invalid command: -SIG" || fail "no record of the wrong switch"
timeout 60 "$ostrel" -sig "$list" extra || fail "argument count: exit $?"
log_has "ERROR: Invalid arg count" || fail "no record of the argument count"
[ -f "$list" ] || fail "the list file was touched"

outside="$tmp/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt"
printf '%s\r\n' "$tmp/files/saved.txt" > "$outside"
timeout 60 "$ostrel" -dec "$outside" || fail "outside list: exit $?"
[ -f "$outside" ] || fail "a list file outside the work folder was deleted"
log_has "List file refused (not in the work folder)" || fail "no record of the refused list file"

# A relative XDG_RUNTIME_DIR is ignored, as if it were not set: nothing is made in the current
# folder (Qt, which would make it there, takes its default under TMPDIR instead).
mkdir "$tmp/current"
(cd "$tmp/current" && XDG_RUNTIME_DIR=run TMPDIR=$tmp timeout 60 "$ostrel" -SIG "$list") 2>/dev/null ||
  fail "relative runtime folder: exit $?"
[ -z "$(ls -A "$tmp/current")" ] || fail "made in the current folder: $(ls -A "$tmp/current")"

# "-set" alone: the settings dialog without the main window; Escape closes it and the run ends.
"$ostrel" -set & settings=$!
dialog=$(wait_window "^Настройки\$")
[ -n "$dialog" ] || fail "no settings dialog"
xdotool search --onlyvisible --name '^Orvix Ostrel$' >/dev/null 2>&1 && fail "a main window in command mode"
if [ -n "$shots" ]; then import -window "$dialog" "$shots/e2e_settings.png"; fi
xdotool windowfocus --sync "$dialog"
sleep 0.2
xdotool key Escape
for _ in $(seq 600); do kill -0 $settings 2>/dev/null || break; sleep 0.1; done
kill -0 $settings 2>/dev/null && { kill $settings; fail "the settings dialog did not close"; }
wait $settings || fail "-set: exit $?"
echo ok
