#!/usr/bin/env bash
# A test program leaves nothing behind in $TMPDIR (its private work folder with the log, the
# folders of the test kit): each program given runs alone with a new, empty TMPDIR, which must
# be empty again once the program has ended.
#   tmpdir_check.sh PROGRAM...
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt makes its runtime folder under TMPDIR when the session has none: one of its own, here.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
for program in "$@"; do
  name=$(basename "$program")
  tmp=$work/$name
  mkdir "$tmp"
  if ! TMPDIR=$tmp "$program" >"$work/$name.out" 2>&1; then
    echo "FAIL: $name failed:" >&2
    tail -n 40 "$work/$name.out" >&2
    status=1
    continue
  fi
  # The folders are removed once the program has gone, by a watcher that may need a moment.
  for _ in $(seq 600); do
    [ -z "$(ls -A "$tmp")" ] && break
    sleep 0.1
  done
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "FAIL: $name left in TMPDIR:" >&2
    (cd "$tmp" && find . -mindepth 1 | sort | head -n 40) >&2
    status=1
  else
    echo "$name: TMPDIR left empty"
  fi
done
exit $status
