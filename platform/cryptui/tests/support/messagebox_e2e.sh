#!/usr/bin/env bash
# Message boxes of a program that has no Qt application of its own (the file-manager host):
#   messagebox_e2e.sh PROBE   (the box's picture goes to $OSTREL_SHOT_DIR when it is set)
# - with a display, a real modal box is shown; the buttons answer IDYES/IDNO, Escape IDNO;
# - with a Qt platform that draws nowhere, or without a display, the text goes to stderr.
set -euo pipefail
probe=$1
shots=${OSTREL_SHOT_DIR:-}
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh bash platform/cryptui/tests/support/messagebox_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'kill "${run:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
printf 'leak:libdbus-1.so\nleak:__argz_add_sep\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fail() { echo "FAIL: $*" >&2; exit 1; }

# MB_YESNO | MB_ICONQUESTION, answered with the keyboard: Escape is "Нет" (IDNO 7), Return the
# default "Да" (IDYES 6).
for key in Escape Return; do
  "$probe" "Файл подписи повреждён. Открыть его всё равно?" "Orvix Ostrel" 0x24 >"$tmp/out" 2>"$tmp/err" & run=$!
  box=
  for _ in $(seq 600); do
    box=$(xdotool search --onlyvisible --name '^Orvix Ostrel$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    # A probe that ended before its box was shown is told at once, with what it said.
    kill -0 $run 2>/dev/null || { wait $run && status=0 || status=$?; fail "the probe ended with $status before its box: $(cat "$tmp/err")"; }
    sleep 0.1
  done
  [ -n "$box" ] || fail "no message box: $(cat "$tmp/err")"
  if [ -n "$shots" ] && [ $key = Escape ]; then mkdir -p "$shots"; import -window root "$shots/e2e_messagebox.png"; fi
  # A key the display lost before the box took the focus is pressed again while the box stays.
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key $key
    for _ in $(seq 100); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
    kill -0 $run 2>/dev/null || break
  done
  kill -0 $run 2>/dev/null && fail "the box did not close on $key"
  wait $run || fail "probe exit $?: $(cat "$tmp/err")"
  run=
  expected=$([ $key = Escape ] && echo 7 || echo 6)
  grep -qx "answer $expected" "$tmp/out" || fail "$key answered $(cat "$tmp/out")"
  grep -q "Файл подписи" "$tmp/err" && fail "the text went to stderr as well"
done

# No window to show: stderr, and the first button.
QT_QPA_PLATFORM=offscreen "$probe" "Ошибка запуска файла" "" 0x10 >"$tmp/out" 2>"$tmp/err"
grep -qx "answer 1" "$tmp/out" || fail "offscreen answered $(cat "$tmp/out")"
grep -qF ": Ошибка запуска файла" "$tmp/err" || fail "offscreen: nothing on stderr"
env -u DISPLAY -u WAYLAND_DISPLAY "$probe" "Ошибка запуска файла" "Ostrel" 0x24 >"$tmp/out" 2>"$tmp/err"
grep -qx "answer 6" "$tmp/out" || fail "no display answered $(cat "$tmp/out")"
grep -qxF "Ostrel: Ошибка запуска файла" "$tmp/err" || fail "no display: $(cat "$tmp/err")"
echo ok
