#!/usr/bin/env bash
# A command that fails or is refused from the file manager (the program beside the module is
# missing; a command that does not fit the file, or one of several files; what is no regular file;
# a name the list file cannot carry, one whose bytes the file manager lost, or the likeness of
# one; a work folder on a path that others may change; a module that cannot be loaded: missing, no
# library, or one the loader refuses) ends in a message box the user sees where there is a
# display, titled with the product's name and with the program's icon, and on stderr where there
# is none.
#   messagebox_e2e.sh HOST MODULE   (the box's picture goes to $OSTREL_SHOT_DIR when it is set)
set -euo pipefail
host=$1
module=$2
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh bash shellext/tests/messagebox_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'kill "${run:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
mkdir -p "$XDG_RUNTIME_DIR" "$tmp/mod" && chmod 700 "$XDG_RUNTIME_DIR"
cp "$module" "$tmp/mod/libostrelshellext.so"
# The program's icon, where registration finds it beside the host's folder.
icons=$(dirname "$host")/../share/ostrel/shell/icons
[ -f "$icons/ostrel-48.png" ] || { echo "FAIL: no program icon in $icons" >&2; exit 1; }
export OSTREL_SHELL_MODULE=$tmp/mod/libostrelshellext.so
unset QT_QPA_PLATFORM
printf 'leak:libdbus-1.so\nleak:__argz_add_sep\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fail() { echo "FAIL: $*" >&2; exit 1; }
printf 'x' > "$tmp/a.txt"
# The user's Russian locale for the host (the window tools keep the test's own).
lang=C.UTF-8
if localedef -i ru_RU -f UTF-8 "$tmp/loc/ru_RU.UTF-8" >/dev/null 2>&1; then lang=ru_RU.UTF-8; fi
printf 'x' > "$tmp/"$'\xff'".txt"

# Each command the user chose that fails or is refused: the box, and nothing on stderr.
#   expect_box PICTURE TEXT VERB FILE...   (the data folder $box_data, the module $box_module when set)
expect_box() {
  local picture=$1 text=$2 status=0
  env LOCPATH="$tmp/loc" LANG=$lang ${box_data:+"XDG_DATA_HOME=$box_data"} \
    ${box_module:+"OSTREL_SHELL_MODULE=$box_module"} "$host" invoke "$3" "${@:4}" \
    >"$tmp/out" 2>"$tmp/err" & run=$!
  box=
  for _ in $(seq 600); do
    box=$(xdotool search --onlyvisible --name '^Orvix Ostrel$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    # A host that ended before its box was shown is told at once, with what it said.
    kill -0 $run 2>/dev/null || { wait $run && status=0 || status=$?; fail "$3: the host ended with $status before its box: $(cat "$tmp/err")"; }
    sleep 0.1
  done
  [ -n "$box" ] || fail "$3: no message box: $(cat "$tmp/err")"
  if [ -n "${OSTREL_SHOT_DIR:-}" ]; then mkdir -p "$OSTREL_SHOT_DIR"; import -window root "$OSTREL_SHOT_DIR/$picture.png"; fi
  # The window carries the program's icon (the sizes registration gives the program's opener).
  icon=$(xprop -id "$box" _NET_WM_ICON)
  case $icon in *"Icon (48 x 48)"*) ;; *) fail "$3: the box has not the program's icon: ${icon:0:80}" ;; esac
  # Return answers the box; a key the display lost before the box took the focus is pressed
  # again, so that a busy machine makes the test slow, never stuck.
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    for _ in $(seq 100); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
    kill -0 $run 2>/dev/null || break
  done
  kill -0 $run 2>/dev/null && fail "$3: the box did not close on Return"
  wait $run || status=$?
  run=
  [ $status -eq 1 ] || fail "$3: the host ended with $status: $(cat "$tmp/err")"
  grep -q "$text" "$tmp/err" && fail "$3: the text went to stderr as well"
  return 0
}
expect_box shell_messagebox "Ошибка запуска файла" wipe "$tmp/a.txt"
expect_box shell_refused "не подходит для выбранных файлов" decrypt "$tmp/a.txt"
expect_box shell_refused_name "знаки вне кодировки системы" sign "$tmp/"$'\xff'".txt"
# A name the file manager could not decode, handed over with U+FFFD for its lost bytes (as
# Dolphin hands bad\xFF\xFEname.txt over), and a file of that likeness beside the real one.
printf 'x' > "$tmp/bad"$'\xff\xfe'"name.txt"
printf 'x' > "$tmp/caf"$'\xe9'".txt"
printf 'x' > "$tmp/caf"$'\xef\xbf\xbd'".txt"
expect_box shell_lost_bytes "файловый менеджер заменил его байты" sign "$tmp/bad"$'\xef\xbf\xbd\xef\xbf\xbd'"name.txt"
expect_box shell_likeness "имя читается так же" sign "$tmp/caf"$'\xef\xbf\xbd'".txt"
# What is no regular file (a pipe, whatever its size says), and a name with a line break.
mkfifo "$tmp/pipe"
expect_box shell_not_regular "это не обычный файл" sign "$tmp/pipe" "/proc/version"
printf 'x' > "$tmp/two"$'\n'"lines.txt"
expect_box shell_line_break "Переименуйте файл" sign "$tmp/two"$'\n'"lines.txt"
# A module that cannot be loaded beside the host: the box names it and why.
box_module=$tmp/mod/missing.so expect_box shell_no_module "Модуль расширения Orvix Ostrel не загружен" sign "$tmp/a.txt"
# A file in the module's place that is no library, and a module one of whose libraries is missing
# (the name it needs changed): the box says so in Russian, the loader's own text set apart.
printf 'not a library\n' > "$tmp/mod/text.so"
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(d.replace(b"libtarnic.so", b"libtarnix.so"))' \
  "$module" "$tmp/mod/needs.so"
box_module=$tmp/mod/text.so expect_box shell_not_a_library "не является разделяемой библиотекой" sign "$tmp/a.txt"
box_module=$tmp/mod/needs.so expect_box shell_module_loader "Сообщение загрузчика" sign "$tmp/a.txt"
# Several files, one of them unfit: none is processed, and the box says so.
: > "$tmp/empty.txt"
expect_box shell_refused_several "Ни один из выбранных файлов не обработан" sign "$tmp/a.txt" "$tmp/empty.txt"
# A work folder on a path that others may change: the box names the folder and why.
mkdir -m 700 "$tmp/shared"
if [ "$(id -u)" = 0 ] && getent group daemon >/dev/null; then
  chgrp daemon "$tmp/shared" && chmod 770 "$tmp/shared"
  why="В папку «$tmp/shared» на пути к ней могут писать участники группы «daemon»"
else
  chmod 777 "$tmp/shared"
  why="В папку «$tmp/shared» на пути к ней может писать любой пользователь"
fi
box_data=$tmp/shared/data expect_box shell_workfolder "$why" sign "$tmp/a.txt"
[ ! -e "$tmp/shared/data" ] || fail "the data folder was made in a folder others may change"

# No display: the same texts on stderr, and nothing waits for an answer. (The program's windows
# go to the platform that draws nowhere, as the tests' programs do, so that the command gets as
# far as starting it.)
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$host" invoke wipe "$tmp/a.txt" >"$tmp/out" 2>"$tmp/err" ||
  status=$?
[ $status -eq 1 ] || fail "without a display the host ended with $status"
grep -qF "Ошибка запуска файла: $tmp/mod/ostrel" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$host" invoke decrypt "$tmp/a.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
[ $status -eq 1 ] || fail "without a display the refused command ended with $status"
grep -qF "Orvix Ostrel: Команда «Расшифровать» не подходит для выбранных файлов:" "$tmp/err" ||
  fail "without a display: $(cat "$tmp/err")"
grep -qxF "$tmp/a.txt: файл не зашифрован" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"
# The names as the program shows them: the stray bytes escaped, the real file named.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$host" invoke sign "$tmp/"$'\xff'".txt" \
  "$tmp/bad"$'\xef\xbf\xbd\xef\xbf\xbd'"name.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
[ $status -eq 1 ] || fail "without a display the refused names ended with $status"
grep -qF "$tmp/\\xFF.txt: в имени есть знаки вне кодировки системы" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"
grep -qF "настоящее имя — «$tmp/bad\\xFF\\xFEname.txt»" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$tmp/shared/data" "$host" invoke sign "$tmp/a.txt" \
  >"$tmp/out" 2>"$tmp/err" || status=$?
[ $status -eq 1 ] || fail "without a display the refused work folder ended with $status"
grep -qF "Orvix Ostrel: Рабочая папка недоступна: $tmp/shared/data/Dalvoren/Orvix Ostrel" "$tmp/err" ||
  fail "without a display: $(cat "$tmp/err")"
grep -qF "$why" "$tmp/err" || fail "without a display: $(cat "$tmp/err")"
echo ok
