#!/usr/bin/env bash
# The project's documents refer only to files inside the repository: no Markdown file points
# outside it (an absolute path of a machine, a folder beside the checkout), and every path
# that starts at one of the repository's top folders, written as code (`product/README.md`,
# `testing/include/ostrel/*.h`, or a header as it is included: `kestrum/kestrum.h`), names
# files that exist.
#   docs_check.sh SOURCE_DIR
set -uo pipefail
root=${1:?source folder}
cd "$root" || exit 1
tops='base|bench|cmake|contract|docs|kestrum|pomrel|platform|product|scripts|shellext|tarnic|testing|velloc'
status=0
mapfile -t docs < <(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build*' -printf '%P\n')
for doc in "${docs[@]}"; do
  if grep -nE '(^|[ `(])(/work/|/home/[^ ]*/|\.\./shared/|shared/design)' "$doc"; then
    echo "FAIL: $doc refers to a file outside the repository" >&2
    status=1
  fi
  while IFS= read -r path; do
    path=${path%/}
    # shellcheck disable=SC2206
    matches=($path)
    top=${path%%/*}
    # A header is named as it is included: kestrum/kestrum.h is kestrum/include/kestrum/kestrum.h.
    included=($top/include/$path)
    # A source unit is named without its extension: product/src/zip/zipdeflate.
    units=($path.*)
    if [ ! -e "${matches[0]}" ] && [ ! -e "${included[0]}" ] && [ ! -e "${units[0]}" ]; then
      echo "FAIL: $doc names $path, which the repository does not hold" >&2
      status=1
    fi
  done < <(grep -oE "\`($tops)/[^\` ]*\`" "$doc" | tr -d '`' | sort -u)
done
[ "$status" -eq 0 ] && echo "checked ${#docs[@]} documents"
exit "$status"
