#!/usr/bin/env bash
# Our shared libraries keep the static libraries compiled into them inside, and no symbol is
# defined in two of them:
#   exports_check.sh ARCHIVE... -- LIBRARY...
# fails naming each library that exports a symbol one of the archives defines (but for the
# standard library's templates instantiated for their types and the type information of function
# types, which every user makes alike), and each symbol of code or data that two libraries export. Such a symbol, loaded
# twice, is bound to one of its definitions for every library, and AddressSanitizer stops the
# process on it.
set -uo pipefail
archives=()
while [[ $# -gt 0 && $1 != -- ]]; do
  archives+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift
libraries=("$@")
if [[ ${#archives[@]} -eq 0 || ${#libraries[@]} -eq 0 ]]; then
  echo "usage: exports_check.sh ARCHIVE... -- LIBRARY..." >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names the archives define (their members' global symbols), less the standard library's
# (std:: and its abbreviations such as Sa for std::allocator, __gnu_cxx::, the placement forms of
# new and delete), which an unoptimised build leaves out of line in every user alike, and the
# run-time type information of function types (which -fsanitize=function emits in every object
# for the types it checks).
standard='^(_ZZ?N?K?(St|S[abdios]|9__gnu_cxx)|_Z(nw|na)mPv|_Zd[la]PvS_|_ZT[IS]F)'
if ! nm -g --defined-only "${archives[@]}" >"$work/archives.nm" 2>"$work/nm.err"; then
  echo "FAIL: nm cannot read the archives:" >&2
  cat "$work/nm.err" >&2
  exit 1
fi
awk 'NF == 3 { print $3 }' "$work/archives.nm" | grep -Ev "$standard" | sort -u >"$work/archives"

status=0
for library in "${libraries[@]}"; do
  name=$(basename "$library")
  if ! nm -D --defined-only "$library" >"$work/$name.nm" 2>"$work/nm.err"; then
    echo "FAIL: nm cannot read $library:" >&2
    cat "$work/nm.err" >&2
    status=1
    continue
  fi
  awk '{ print $3 }' "$work/$name.nm" | sort -u | comm -12 - "$work/archives" >"$work/$name.kept"
  if [[ -s $work/$name.kept ]]; then
    echo "FAIL: $name exports $(wc -l <"$work/$name.kept") symbols of a static library compiled into it, such as:" >&2
    head -n 5 "$work/$name.kept" | c++filt | sed 's/^/  /' >&2
    status=1
  fi
  # Code and data that the library defines for itself (weak and unique symbols may stand in
  # several libraries: templates and inline functions, bound to any one of their copies).
  awk '$2 ~ /^[TDBRG]$/ { print $3 }' "$work/$name.nm" | sort -u >"$work/$name.strong"
done

for library in "${libraries[@]}"; do
  name=$(basename "$library")
  [[ -f $work/$name.strong ]] && sed "s|\$| $name|" "$work/$name.strong"
done | sort | awk '{ if ($1 == last) print $1, lastLibrary, $2; last = $1; lastLibrary = $2 }' >"$work/twice"
if [[ -s $work/twice ]]; then
  echo "FAIL: $(wc -l <"$work/twice") symbols are defined in two libraries, such as:" >&2
  head -n 5 "$work/twice" | while read -r symbol first second; do
    echo "  $(c++filt "$symbol") in $first and $second" >&2
  done
  status=1
fi

[[ $status -eq 0 ]] && echo "exports: ${#libraries[@]} libraries keep their static libraries inside, no symbol defined twice"
exit $status
