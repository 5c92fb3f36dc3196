#!/usr/bin/env bash
# docs_check.sh judges a path by where it leads, not by its name: each case is one document in a
# repository of its own, with the check's expected answer.
#   docs_check_cases.sh DOCS_CHECK
set -uo pipefail
check=${1:?docs_check.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# case EXPECTED DOCUMENT TEXT: EXPECTED is pass or fail; DOCUMENT is the Markdown file's path in
# the repository, which also holds docs/design.md and README.md.
case_() {
  local expected=$1 doc=$2 text=$3 repo
  repo=$(mktemp -d "$work/repo-XXXXXX")
  mkdir -p "$repo/docs" "$repo/$(dirname "$doc")"
  echo "# Design" >"$repo/docs/design.md"
  echo "# Project" >"$repo/README.md"
  printf '%s\n' "$text" >>"$repo/$doc"
  git -C "$repo" init -q && git -C "$repo" add -A
  local got=pass
  bash "$check" "$repo" >/dev/null 2>&1 || got=fail
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $doc holding «$text»: expected $expected, got $got" >&2
    failures=$((failures + 1))
  fi
}

# Folders of one machine, however they are named.
case_ fail README.md 'The engine notes are in /work/shared/design/openssl-gost.md.'
case_ fail README.md 'See `/home/alice/ostrel/notes.txt`'
case_ fail README.md 'Build into /srv2/build first.'
case_ fail docs/design.md '[notes](/opt2/notes.md)'
case_ fail docs/design.md 'Kept in /root/keys/, of course.'
# Climbing out of the repository, from the root or from a folder.
case_ fail README.md 'The engine: ../shared/design/openssl-gost.md'
case_ fail docs/design.md '[up](../../design/gost.md)'
case_ fail docs/design.md 'the file `./../docs/../../x.md`'
case_ fail product/README.md 'see `../../beside/README.md`'
# Inside the repository, whatever the names.
case_ pass docs/design.md '[the README](../README.md)'
case_ pass product/README.md 'the design notes (`../docs/design.md`)'
case_ pass README.md 'shared/design/openssl-gost.md is a relative name'
case_ pass README.md 'the notes in `docs/design.md`'
# The system folders, addresses, the home and variables, and what only looks like a path.
case_ pass README.md 'read /proc/sys/kernel/random/uuid, /usr/lib/x86_64-linux-gnu/engines-3/gost.so and `/dev/null`'
case_ pass README.md 'in $TMPDIR (/tmp by default)'
case_ pass README.md 'see https://example.org/a/../../b and ~/.local/share/ostrel'
case_ pass README.md 'put it in `$XDG_DATA_HOME/../elsewhere`'
case_ pass README.md "'/' is the only separator; \`/\` again; MiB/s; and/or"
case_ pass README.md "ostrel-certtool make-cert me --subject '/CN=Me/O=Test'"
case_ pass README.md 'names with `..` parts are refused...'
# A path from a top folder must exist.
case_ fail README.md 'see `docs/missing.md`'

[ "$failures" -eq 0 ] && echo "all cases as expected"
exit $((failures != 0))
