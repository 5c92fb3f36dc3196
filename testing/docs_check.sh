#!/usr/bin/env bash
# The project's documents refer only to files inside the repository: no Markdown file names a
# path outside it, and every path that starts at one of the repository's top folders, written as
# code (`product/README.md`, `testing/include/ostrel/*.h`, or a header as it is included:
# `kestrum/kestrum.h`), names files that exist.
#
# A path outside the repository is
# - an absolute path anywhere but in the system's own folders (/usr, /etc, /proc, /tmp and the
#   other folders of the file system hierarchy): a user's home, the folder above a checkout or
#   any other folder of one machine;
# - a relative path whose `..` parts climb above the repository's root from the document's own
#   folder (`../README.md` in docs/ stays inside, `../shared/notes.md` at the root does not).
# Addresses (`https://...`), `~/...` and `$VARIABLE/...` are no paths of the repository.
#   docs_check.sh SOURCE_DIR
set -uo pipefail
root=${1:?source folder}
cd "$root" || exit 1
tops='base|bench|cmake|contract|docs|kestrum|pomrel|platform|product|scripts|shellext|tarnic|testing|velloc'
system='bin|boot|dev|etc|lib|lib32|lib64|libx32|media|mnt|opt|proc|run|sbin|srv|sys|tmp|usr|var'
status=0

# Prints "LINE: PATH" for every path of the document that leads outside the repository.
outside() {
  awk -v doc="$1" -v systemFolders="^($system)$" '
    BEGIN {
      # The depth of the folder of the document below the repository root.
      start = split(doc, parts, "/") - 1
    }
    {
      n = split($0, tokens, /[[:space:]`()"\047<>\[\]]+/)
      for (i = 1; i <= n; i++) {
        t = tokens[i]
        sub(/[.,;:!?]+$/, "", t)
        if (t == "" || t ~ /:\/\// || t ~ /^[~$]/) continue
        if (t ~ /^(\/[A-Za-z0-9._+@%~-]+)+\/?$/) {
          split(t, parts, "/")
          if (parts[2] !~ systemFolders) print NR ": " t
        } else if (t ~ /(^|\/)\.\.\//) {
          depth = start
          m = split(t, parts, "/")
          for (k = 1; k <= m; k++) {
            if (parts[k] == "..") depth--
            else if (parts[k] != "." && parts[k] != "") depth++
            if (depth < 0) { print NR ": " t; break }
          }
        }
      }
    }' "$1"
}

mapfile -t docs < <(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build*' -printf '%P\n')
for doc in "${docs[@]}"; do
  if ! found=$(outside "$doc"); then
    echo "FAIL: $doc could not be read for paths" >&2
    status=1
  elif [ -n "$found" ]; then
    echo "$found"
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
