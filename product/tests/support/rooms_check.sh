#!/bin/bash
# The rooms of product/src and their floors: an include of the program's own headers may name
# its own room or a room on a lower floor, never one on its floor or above (zip/ and core/ share
# the lowest floor and do not know each other). Every source lives in a room. Reads the quoted
# includes of every file and names each one that breaks the rule, with its file and line.
set -u
src=${1:?usage: rooms_check.sh PRODUCT_SRC_FOLDER}
declare -A FLOOR=([app]=5 [ui]=4 [tasks]=3 [report]=2 [core]=1 [zip]=1)

status=0
for f in "$src"/*; do
    if [[ -f "$f" ]]; then
        echo "${f#"$src"/}: a file outside every room" >&2
        status=1
    elif [[ -z "${FLOOR[$(basename "$f")]:-}" ]]; then
        echo "${f#"$src"/}/: a folder that is no room" >&2
        status=1
    fi
done

while IFS=: read -r file line text; do
    from=${file#"$src"/}
    from=${from%%/*}
    [[ "$text" =~ \"([^\"]*)\" ]] || continue
    target=${BASH_REMATCH[1]}
    to=${target%%/*}
    [[ "$to" == "$target" || -z "${FLOOR[$to]:-}" ]] && continue  # generated forms, libraries
    [[ "$to" == "$from" ]] && continue
    if [[ -z "${FLOOR[$from]:-}" || ${FLOOR[$to]} -ge ${FLOOR[$from]} ]]; then
        echo "${file#"$src"/}:$line: $from/ includes $target (floor ${FLOOR[$to]} from floor ${FLOOR[$from]:-?})" >&2
        status=1
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$src" --include='*.h' --include='*.cpp')

[[ $status -eq 0 ]] && echo "rooms: every include runs to its own room or down a floor"
exit $status
