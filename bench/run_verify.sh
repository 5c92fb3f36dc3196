#!/bin/sh
# The verification task of the program against the crypto library's own VerifyAttachSignFile of
# the same attached signature, and the task over a folder of many small signed files:
#   bench/run_verify.sh [BUILD_DIR]   (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_verify ostrel-certtool
# Environment: SIZE_MIB (default 256), FILES (default 1000), REPEAT (runs per operation, the
# median counts; default 3). The last line times the library's check and the task inside one
# process, alternating (ratio goal 1.05). Everything lives in one temporary folder, removed at
# the end.
set -eu

: "${REPEAT:=3}"
BENCH_TOOLS="ostrel_bench_verify"
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
bench_verify="$build/bin/ostrel_bench_verify"
files=${FILES:-1000}
mkdir "$work/xdg" "$work/many"
export XDG_DATA_HOME="$work/xdg"
gost=0x801E
cert="$work/pki/signer.der"

"$bench" sign-attach "$data" "$work/data.bin.sig" "$cert" "$gost" >/dev/null
# The small files: 4 KiB each, signed once, copied under many names (the check is the same work).
head -c 4096 /dev/urandom >"$work/small.bin"
"$bench" sign-attach "$work/small.bin" "$work/small.bin.sig" "$cert" "$gost" >/dev/null
i=0
while [ "$i" -lt "$files" ]; do
    cp "$work/small.bin.sig" "$work/many/f$i.bin.sig"
    i=$((i + 1))
done
cat "$work/data.bin.sig" "$work"/many/* >/dev/null

echo "attached signature of $size_mib MiB, $files signed files of 4 KiB; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

run "VerifyAttachSignFile (library)" "$bench" verify-attach "$work/data.bin.sig"
run "verification task" "$bench_verify" "$work/data.bin.sig"
# shellcheck disable=SC2046
run "task, $files small files" "$bench_verify" $(ls -d "$work"/many/*)
awk -F'|' -v files="$files" '
    { name[NR] = $1; wall[NR] = $2; rss[NR] = $3 }
    END {
        for (i = 1; i <= 2; i++)
            printf "  %-32s %8.2f s %7.1f MiB   ratio %5.3f\n", name[i], wall[i], rss[i] / 1024, wall[i] / wall[1]
        printf "  %-32s %8.2f s %7.1f MiB   %6.2f ms per file\n", name[3], wall[3], rss[3] / 1024, wall[3] * 1000 / files
    }' "$results"
# Whole-process times also hold the loading of the program's libraries (Qt, Boost.Log), a constant
# of about a tenth of a second; inside one process, alternating, only the task's own work counts.
inner=$("$bench_verify" --alternate "$repeat" "$work/data.bin.sig" 2>>"$work/errors") ||
    { echo "alternating runs failed:" >&2; cat "$work/errors" >&2; exit 1; }
echo "$inner" | awk -F'[ =]' '{ printf "  in one process, alternating:    library %.2f s, task %.2f s   ratio %5.3f\n", $2, $4, $4 / $2 }'
# The task leaves nothing in its work folder but its log.
left=$(find "$XDG_DATA_HOME" -mindepth 3 -not -path '*/log*' | head -5)
[ -z "$left" ] || { echo "the task left: $left" >&2; exit 1; }
