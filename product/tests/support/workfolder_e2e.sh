#!/usr/bin/env bash
# The built program and its work folder, under Xvfb, with a private home and data folder:
#   workfolder_e2e.sh OSTREL     (the message box's picture goes to $OSTREL_SHOT_DIR when it is set)
# - a missing work folder is made, private to the user (0700), and the run goes on;
# - a company or product folder that is a link stops the program, in command mode and in a normal
#   start alike: a message box names the folder and why (without a display, the error output),
#   the exit status is 1, and nothing is written where the link leads;
# - a work folder that cannot be made stops it the same way;
# - so does a data folder in a folder that others may write in (a group of others as root, every
#   user otherwise), named in the message, with nothing made in it.
set -euo pipefail
ostrel=$1
shots=${OSTREL_SHOT_DIR:-}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24" bash "$0" "$@"
fi

tmp=$(mktemp -d)
trap 'kill "${running:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
export OSTREL_CRYPT_ROOT=$tmp/crypt
# The messages on the error output are Russian: a UTF-8 locale, the caller's when it has one.
case "${LC_ALL:-${LANG:-}}" in *UTF-8* | *utf8*) ;; *) export LC_ALL=C.UTF-8 ;; esac
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$OSTREL_CRYPT_ROOT" "$tmp/elsewhere"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
printf 'leak:libdbus-1.so\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
company="$XDG_DATA_HOME/Dalvoren"
work="$company/Orvix Ostrel"
list="$work/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt"
fail() { echo "FAIL: $*" >&2; exit 1; }
mode() { stat -c %a "$1"; }
nothing_elsewhere() { [ -z "$(ls -A "$tmp/elsewhere")" ] || fail "written through the link: $(ls -AR "$tmp/elsewhere")"; }

# Missing: the data folder, the company and the product folder are made, private to the user.
timeout 20 "$ostrel" -SIG "$list" || fail "missing work folder: exit $?"
[ "$(mode "$company")" = 700 ] && [ "$(mode "$work")" = 700 ] || fail "modes $(mode "$company") $(mode "$work")"
grep -rqF "ERROR: Invalid command: -SIG" "$work/log" || fail "no log in the work folder made"
rm -rf "$company"

# Without a display: the error output and status 1.
ln -s "$tmp/elsewhere" "$company"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$ostrel" -sig "$list" 2> "$tmp/stderr"
rc=$?
set -e
[ $rc -eq 1 ] || fail "a linked company folder without a display: exit $rc"
grep -qF "«$company» — символическая ссылка" "$tmp/stderr" || fail "stderr: $(cat "$tmp/stderr")"
grep -qF "рабочей папки «$work»" "$tmp/stderr" || fail "stderr: $(cat "$tmp/stderr")"
nothing_elsewhere

# With a display: a message box, closed with Enter; the program ends with status 1.
# box_then_status NAME ARGS...: starts the program with ARGS, waits for its box (its picture
# NAME), closes it and prints the exit status.
box_then_status() {
  local name=$1 box=
  shift
  "$ostrel" "$@" 2>/dev/null & running=$!
  for _ in $(seq 600); do
    box=$(xdotool search --onlyvisible --pid $running --name '^Orvix Ostrel$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    kill -0 $running 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$box" ]; then
    if [ -n "$shots" ]; then mkdir -p "$shots"; import -window "$box" "$shots/e2e_workfolder_$name.png" || true; fi
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
  fi
  for _ in $(seq 600); do kill -0 $running 2>/dev/null || break; sleep 0.1; done
  if kill -0 $running 2>/dev/null; then
    kill $running
    echo "still running"
  else
    set +e
    wait $running
    echo $?
    set -e
  fi
  running=
}
st=$(box_then_status company_link -sig "$list"); [ "$st" = 1 ] || fail "a linked company folder in command mode: $st"
nothing_elsewhere
rm "$company"
mkdir -m 700 "$company"
ln -s "$tmp/elsewhere" "$work"
[ "$(box_then_status product_link)" = 1 ] || fail "a linked product folder in a normal start"
nothing_elsewhere
rm "$work"

# A work folder that cannot be made: the data folder lies under a file.
touch "$tmp/plain"
set +e
XDG_DATA_HOME=$tmp/plain/data env -u DISPLAY timeout 20 "$ostrel" -wipe "$list" 2> "$tmp/stderr"
rc=$?
set -e
[ $rc -eq 1 ] || fail "a work folder that cannot be made: exit $rc"
grep -qF "Папку «$tmp/plain/data» не удалось создать" "$tmp/stderr" || fail "stderr: $(cat "$tmp/stderr")"

# A data folder in a folder that others may write in.
shared=$tmp/shared
mkdir -m 700 "$shared"
if [ "$(id -u)" = 0 ] && getent group daemon >/dev/null; then
  chgrp daemon "$shared" && chmod 770 "$shared"
  why="В папку «$shared» на пути к ней могут писать участники группы «daemon», а не только вы"
else
  chmod 777 "$shared"
  why="В папку «$shared» на пути к ней может писать любой пользователь"
fi
set +e
XDG_DATA_HOME=$shared/data env -u DISPLAY timeout 20 "$ostrel" -sig "$list" 2> "$tmp/stderr"
rc=$?
set -e
[ $rc -eq 1 ] || fail "a data folder in a folder others may write in: exit $rc"
grep -qF "$why" "$tmp/stderr" || fail "stderr: $(cat "$tmp/stderr")"
st=$(export XDG_DATA_HOME=$shared/data; box_then_status group_writable -sig "$list")
[ "$st" = 1 ] || fail "a data folder in a folder others may write in, with a display: $st"
[ ! -e "$shared/data" ] || fail "the data folder was made in a folder others may write in"
echo ok
