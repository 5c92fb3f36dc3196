#!/usr/bin/env bash
# The built program and its work folder, under Xvfb, with a private home and data folder:
#   workfolder_e2e.sh OSTREL     (the message box's picture goes to $OSTREL_SHOT_DIR when it is set)
# - a missing work folder is made, private to the user (0700), and the run goes on;
# - a company or product folder that is a link stops the program, in command mode and in a normal
#   start alike: a message box names the folder and why (without a display, the error output),
#   the exit status is 1, and nothing is written where the link leads;
# - a work folder that cannot be made stops it the same way;
# - so does a data folder in a folder that others may write in (a group of others as root, every
#   user otherwise), named in the message, with nothing made in it;
# - the work folder's own cases (see below): refused at the start or left alone and told, and
#   nothing written through a link or in another user's folder.
set -euo pipefail
ostrel=$1
shots=${OSTREL_SHOT_DIR:-}
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh bash product/tests/support/workfolder_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }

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

# A work folder that cannot be made: the data folder is a file, or lies under one. The file is
# named as no folder (not as a path that is not found).
touch "$tmp/plain"
for data in "$tmp/plain" "$tmp/plain/data"; do
  set +e
  XDG_DATA_HOME=$data env -u DISPLAY timeout 20 "$ostrel" -wipe "$list" 2> "$tmp/stderr"
  rc=$?
  set -e
  [ $rc -eq 1 ] || fail "a work folder that cannot be made: exit $rc"
  grep -qF "«$tmp/plain» — не папка. Уберите его или укажите в XDG_DATA_HOME свою папку." "$tmp/stderr" ||
    fail "stderr: $(cat "$tmp/stderr")"
done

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

# The work folder's own cases, as the start meets them, with nobody as the other user where
# root runs this: a work folder that others may write in (by its mode, a group with another
# member, an access control list) or that holds an entry of another user stops the start,
# naming it and why, and is left as it is; a link of the user's own in the place of the
# settings file or the log folder is told and left alone (the settings read as their
# defaults, no log), the reports folder is not touched at the start, and a link in the place
# of a list file is refused. Nothing is ever written in a file of the user's that a link leads
# to, nor in the other user's folder. Without a display the start tells on its error output.
root=false
[ "$(id -u)" = 0 ] && getent passwd nobody >/dev/null && root=true
victim=$tmp/victim.txt theirs=$tmp/theirs
printf 'the user'"'"'s own file\n' > "$victim"
victim_sum=$(md5sum < "$victim")
export XDG_DATA_HOME=$tmp/data
company="$XDG_DATA_HOME/Dalvoren"
work="$company/Orvix Ostrel"
list="$work/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt"
# fresh: a work folder of the user's own, and the other user's folder (which anyone could write
# in, had the program followed a link there) holding a settings file of theirs.
fresh() {
  rm -rf "$XDG_DATA_HOME" "$theirs"
  mkdir -p -m 700 "$XDG_DATA_HOME" "$company" "$work" "$theirs"
  printf '[General]\nkeyTSPServerUrl=http://theirs.example\n' > "$theirs/ostrel.ini"
  if $root; then chown -R nobody "$theirs"; fi
  chmod 777 "$theirs"
  theirs_before=$(ls -lAn --time-style=+%s.%N "$theirs")
}
# start NAME [WRAPPER...]: the program's start in command mode without a display, over the list
# file (an invalid switch stops it there, -wipe reads the list); its status and error output.
start() {
  local switch=$1
  shift
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@" timeout 60 "$ostrel" "$switch" "$list" \
    > /dev/null 2> "$tmp/stderr"
  rc=$?
  set -e
}
untouched() {
  [ "$(md5sum < "$victim")" = "$victim_sum" ] || fail "$1: the user's file a link leads to was written"
  [ "$(ls -lAn --time-style=+%s.%N "$theirs")" = "$theirs_before" ] || fail "$1: the other user's folder changed"
}
said() { grep -qF "$2" "$tmp/stderr" || fail "$1: the error output lacks «$2»: $(cat "$tmp/stderr")"; }

fresh
chmod 777 "$work"
if $root; then ln -s "$victim" "$work/ostrel.ini" && chown -h nobody "$work/ostrel.ini"; fi
start -SIG
[ $rc -eq 1 ] || fail "a work folder every user may write in: exit $rc"
said "mode 0777" "В папку «$work» может писать любой пользователь: кто угодно мог положить туда свои файлы. Права доступа к уже существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку."
[ "$(mode "$work")" = 777 ] || fail "the work folder's mode was changed to $(mode "$work")"
untouched "mode 0777"

if $root; then
  # The user's own group, listing another member in a group database of the run's own.
  fresh
  sed "s/^$(id -gn):\([^:]*\):\([^:]*\):.*/$(id -gn):\1:\2:nobody/" /etc/group > "$tmp/group"
  chmod 770 "$work"
  start -SIG unshare -m sh -c 'mount --make-rprivate / && mount --bind "$0" /etc/group && exec "$@"' "$tmp/group"
  [ $rc -eq 1 ] || fail "a work folder of a group with another member: exit $rc"
  said "group" "В папку «$work» могут писать участники группы «$(id -gn)», а не только вы"
  [ "$(mode "$work")" = 770 ] || fail "the work folder's mode was changed to $(mode "$work")"
  untouched "group"
fi

fresh
setfacl -m u:nobody:rwx "$work"
start -SIG
[ $rc -eq 1 ] || fail "a work folder another user may write in by its access control list: exit $rc"
said "ACL" "Список доступа папки «$work» разрешает писать в нее пользователю «nobody»"
getfacl -p "$work" | grep -q '^user:nobody:rwx' || fail "the access control list was changed"
untouched "ACL"

if $root; then
  fresh
  ln -s "$theirs" "$work/reports" && chown -h nobody "$work/reports"
  start -SIG
  [ $rc -eq 1 ] || fail "an entry of another user: exit $rc"
  said "entry" "«$work/reports» принадлежит пользователю «nobody»: в рабочей папке и в папке над ней могут лежать только ваши файлы и папки. Удалите чужое или укажите в XDG_DATA_HOME свою папку."
  untouched "entry"
fi

for target in "$victim" "$theirs/ostrel.ini"; do
  fresh
  ln -s "$target" "$work/ostrel.ini"
  start -SIG
  [ $rc -eq 0 ] || fail "a link in the settings file's place: exit $rc"
  said "settings link" "«$work/ostrel.ini» — символическая ссылка: по ссылкам в своей рабочей папке программа не переходит. Удалите ссылку, и программа создаст на её месте свой файл или папку. Настройки взяты по умолчанию и не сохраняются."
  [ -L "$work/ostrel.ini" ] || fail "the link in the settings file's place was replaced"
  untouched "settings link"
done

fresh
ln -s "$theirs" "$work/log"
start -SIG
[ $rc -eq 0 ] || fail "a link in the log folder's place: exit $rc"
said "log link" "«$work/log» — символическая ссылка: по ссылкам в своей рабочей папке программа не переходит. Удалите ссылку, и программа создаст на её месте свой файл или папку. Журнал программы в этот раз не ведется."
untouched "log link"

fresh
ln -s "$theirs" "$work/reports"
start -SIG
[ $rc -eq 0 ] || fail "a link in the reports folder's place: exit $rc"
! grep -qF "$work/reports" "$tmp/stderr" || fail "the start spoke of the reports folder: $(cat "$tmp/stderr")"
untouched "reports link"

fresh
printf '%s\r\n' "$victim" > "$tmp/victim.list"
list_sum=$(md5sum < "$tmp/victim.list")
ln -s "$tmp/victim.list" "$list"
start -wipe
[ $rc -eq 0 ] || fail "a link in a list file's place: exit $rc (a wipe of what it lists asks and waits)"
[ -L "$list" ] && [ "$(md5sum < "$tmp/victim.list")" = "$list_sum" ] || fail "the list file's link or its file changed"
grep -rqF "ERROR: List file refused (not a regular file): $list" "$work/log" || fail "no refusal of the list file's link logged"
untouched "list file link"
echo ok
