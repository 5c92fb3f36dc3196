#!/usr/bin/env bash
# Runs a command under an X server of its own, on a display number the server chose itself:
#   with_xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]      (the screen 1366x768x24 by default)
# Xvfb takes the first free number when it starts (-displayfd), so servers started at the same
# moment by other tests or other programs never pick one number twice. The command starts once
# the server answers, with DISPLAY naming it, XAUTHORITY holding its cookie (other processes of
# the machine are refused, as under xvfb-run), no WAYLAND_DISPLAY and Qt's X platform without
# OpenGL (QT_XCB_GL_INTEGRATION=none); the server is stopped
# however the command ends, and the script ends with the command's status.
set -euo pipefail
screen=1366x768x24
if [ "${1:-}" = -s ]; then
  screen=${2:?with_xvfb.sh: -s needs WIDTHxHEIGHTxDEPTH}
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: with_xvfb.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
  echo "with_xvfb.sh: $*" >&2
  [ ! -s "$dir/log" ] || tail -n 5 "$dir/log" | sed 's/^/  Xvfb: /' >&2
  exit 1
}

# The cookie, in an entry for any display number (family "wild", no address, no number), since
# the number is known only once the server runs; the server reads the file when it starts.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$dir/Xauthority
: >"$XAUTHORITY"
# xauth's numeric form: family, address, number, protocol name (MIT-MAGIC-COOKIE-1), cookie, each
# as its length and its bytes in hexadecimal.
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" |
  xauth -q -f "$XAUTHORITY" nmerge - || fail "xauth could not write the cookie"

# The server writes its number into the pipe once it listens. It never resets: by default it does
# whenever its last client leaves (the check below, or a test's program before its next one), and
# a client that connects during the reset is refused.
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 "$screen" \
  3>"$dir/display" </dev/null >"$dir/log" 2>&1 &
server=$!
number= got=0
read -r -t 60 number <"$dir/display" || got=$?
if ! [[ $number =~ ^[0-9]+$ ]]; then
  [ $got -gt 128 ] && fail "Xvfb gave no display number within 60 s"
  fail "Xvfb did not start"
fi
export DISPLAY=:$number
unset WAYLAND_DISPLAY
# The programs draw nothing with OpenGL: Qt's X platform is kept from probing the server's GLX,
# which loads Mesa's software driver and unloads it at the program's end, on some machines with
# memory that the sanitizer build's leak check finds lost and cannot name.
export QT_XCB_GL_INTEGRATION=none

# It answers a client.
answered=false
for _ in $(seq 600); do
  if xdpyinfo >/dev/null 2>&1; then answered=true; break; fi
  kill -0 "$server" 2>/dev/null || fail "Xvfb on $DISPLAY ended"
  sleep 0.1
done
$answered || fail "Xvfb on $DISPLAY did not answer within 60 s"

status=0
"$@" || status=$?
exit $status
