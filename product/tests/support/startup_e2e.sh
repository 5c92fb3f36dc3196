#!/usr/bin/env bash
# End-to-end start-up of the built program under Xvfb, with a private home, work folder, stores
# and settings:
#   startup_e2e.sh OSTREL        (the window's picture goes to $OSTREL_SHOT_DIR when it is set)
# - no argument: the main window opens with the saved list;
# - a second start with a path hands the path to the first window and exits with 255; a name
#   not valid in the locale's character set is named in a message and not listed;
# - "-set" alone is command mode; a wrong switch or argument count only writes its log record;
# - a list file outside the work folder is neither read nor deleted;
# - a relative XDG_RUNTIME_DIR makes no folder in the current folder;
# - where no window can be shown (no display, one that refuses the connection, one that takes the
#   connection and never answers, a Wayland display alone), it ends with status 1 and a message
#   of its own that says why and what to check, in time, and its list file goes; without /proc
#   the work folder's message comes all the same.
set -euo pipefail
ostrel=$1
shots=${OSTREL_SHOT_DIR:-}
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh -s 1024x768x24 bash product/tests/support/startup_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'kill "${first:-}" "${silent_server:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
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

# Where no window can be shown, the program ends before its toolkit would (Qt ends the process,
# or waits for ever on a display that never answers): status 1, its own message on the error
# output, and the list file it was given goes, as it goes when a run is over. Two X displays of
# abstract sockets (which the X library tries first), held while the checks run: one that takes
# connections and never answers (it listens and accepts nobody), one that refuses them (bound,
# not listening).
python3 - "$tmp/displays" <<'EOF' &
import os, socket, sys, time
found, held = [], []
for n in range(32100, 32700):
    if os.path.exists('/tmp/.X11-unix/X%d' % n):
        continue
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.bind('\0/tmp/.X11-unix/X%d' % n)
    except OSError:
        s.close()
        continue
    if not held:
        s.listen(64)
    held.append(s)
    found.append(':%d' % n)
    if len(found) == 2:
        break
with open(sys.argv[1] + '.part', 'w') as f:
    f.write(' '.join(found) + '\n')
os.rename(sys.argv[1] + '.part', sys.argv[1])
time.sleep(600)
EOF
silent_server=$!
for _ in $(seq 600); do [ -f "$tmp/displays" ] && break; sleep 0.1; done
read -r silent unused < "$tmp/displays" || fail "no display numbers for the checks without a window"
head="Программа не может показать свои окна и завершается."
check="Проверьте, что в DISPLAY указан дисплей работающего X-сервера"
# no_window WHAT WHY [VARIABLE=VALUE...] -- ARGS...: the program, with no display but the
# variables given, ends with status 1 and says WHY and what to check; nothing of Qt's own.
no_window() {
  local what=$1 why=$2 environment=() status=0
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1"); shift; done
  [ $# -gt 0 ] || fail "no_window $what: no -- before the arguments"
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" timeout 60 "$ostrel" "$@" \
    2> "$tmp/stderr" || status=$?
  [ $status -eq 1 ] || fail "$what: exit $status: $(cat "$tmp/stderr")"
  grep -qxF "$head" "$tmp/stderr" && grep -qF "$why" "$tmp/stderr" && grep -qF "$check" "$tmp/stderr" ||
    fail "$what: $(cat "$tmp/stderr")"
  if grep -q "Reinstalling\|qt\.qpa" "$tmp/stderr"; then fail "$what: Qt's own words: $(cat "$tmp/stderr")"; fi
}
# The list file of each switch, "-set" too, goes.
# each_switch WHAT WHY [VARIABLE=VALUE...]
each_switch() {
  local switch
  for switch in -sig -enc -set -dec; do
    printf '%s\r\n' "$tmp/files/saved.txt" > "$list"
    no_window "$1 ($switch)" "$2" "${@:3}" -- "$switch" "$list"
    [ ! -e "$list" ] || fail "$1 ($switch): the list file was left"
  done
}
each_switch "no display" "X-дисплей не указан: переменная DISPLAY не задана."
each_switch "an X display that refuses the connection" "X-сервер дисплея «$unused» недоступен или не пускает программу." \
  DISPLAY="$unused"
started=$(date +%s)
printf '%s\r\n' "$tmp/files/saved.txt" > "$list"
no_window "an X display that never answers" "X-сервер дисплея «$silent» принял подключение, но не ответил за 5 с." \
  DISPLAY="$silent" -- -sigenc "$list"
[ $(($(date +%s) - started)) -lt 30 ] || fail "the display that never answers held the program too long"
[ ! -e "$list" ] || fail "an X display that never answers: the list file was left"
log_has "ERROR: No window can be shown: The X server of the display \"$silent\" took the connection but gave no answer within 5 seconds." ||
  fail "no record of the display that never answers"
printf '%s\r\n' "$tmp/files/saved.txt" > "$list"
no_window "a Wayland display alone" "WAYLAND_DISPLAY указывает «wayland-none»" WAYLAND_DISPLAY=wayland-none \
  -- -valsig "$list"
[ ! -e "$list" ] || fail "a Wayland display alone: the list file was left"
# A normal start, a wrong switch, a list file outside the work folder: no file is removed.
printf '%s\r\n' "$tmp/files/saved.txt" > "$list"
no_window "a normal start" "X-дисплей не указан" -- "$list"
no_window "a wrong switch" "X-дисплей не указан" -- -SIG "$list"
[ -f "$list" ] || fail "the list file of a start that is no command was removed"
printf '%s\r\n' "$tmp/files/saved.txt" > "$outside"
no_window "a list file outside the work folder" "X-дисплей не указан" -- -sig "$outside"
[ -f "$outside" ] || fail "a list file outside the work folder was removed"
# The toolkit's own choice stays: a platform that draws nowhere (the tests') starts without a
# display, named by QT_QPA_PLATFORM or the program's -platform argument.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 60 "$ostrel" -SIG "$list" ||
  fail "offscreen without a display: exit $?"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$ostrel" -platform offscreen -SIG "$list" ||
  fail "-platform offscreen without a display: exit $?"
# Without /proc (a mount namespace of its own with an empty file system over /proc: root), the
# work folder cannot be checked: that is told, on the error output, where no window can be shown.
hidden=(unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' --)
if [ "$(id -u)" = 0 ] && "${hidden[@]}" test ! -e /proc/self 2>/dev/null; then
  status=0
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$unused" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "${hidden[@]}" timeout 60 "$ostrel" 2> "$tmp/stderr" || status=$?
  [ $status -eq 1 ] && grep -qF "нельзя проверить без /proc" "$tmp/stderr" ||
    fail "without /proc and an X display that refuses the connection: exit $status: $(cat "$tmp/stderr")"
fi
echo ok
