#!/bin/sh
# The archive-and-encrypt task of the program against the crypto library's own file encryption
# of the same file, and the task's peak memory:
#   bench/run_archive.sh [BUILD_DIR]   (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_encrypt ostrel_bench_archive ostrel-certtool
# Environment: SIZE_MIB (default 256), REPEAT (runs per operation, the median counts; default 5).
# Everything (file, PKI, stores, outputs, the program's work folder) lives in one temporary
# folder, removed at the end.
set -eu

BENCH_TOOLS="ostrel_bench_encrypt ostrel_bench_archive"
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
bench_encrypt="$build/bin/ostrel_bench_encrypt"
bench_archive="$build/bin/ostrel_bench_archive"
mkdir "$work/xdg"
export XDG_DATA_HOME="$work/xdg"
recipient="$work/pki/recipient"

echo "file: $size_mib MiB of random bytes; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

run "encrypt file (library)" "$bench_encrypt" encrypt "$data" "$work/library.p7m" 1.2.643.2.2.21 "$recipient.der"
run "archive and encrypt (task)" "$bench_archive" "$work/task.enc" "$recipient.der" "$data"
rss=$(awk -F'|' 'NR == 2 { print $3 }' "$results")
table "GOST 28147-89, one recipient (ratio to the library's file encryption; peak RSS goal < 64 MiB)" 1

# The peer opens the task's output into a ZIP that holds the file.
openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/task.enc" -recip "$recipient.crt" \
    -inkey "$recipient.key" -out "$work/task.zip" 2>>"$work/errors" || { echo "openssl cannot open the task's output" >&2; exit 1; }
unzip -tq "$work/task.zip" >/dev/null || { echo "unzip rejects the archive" >&2; exit 1; }
unzip -p "$work/task.zip" data.bin | cmp -s - "$data" || { echo "the archived file differs from the file" >&2; exit 1; }
[ "$rss" -lt $((64 * 1024)) ] || { echo "peak RSS of the task is $rss KiB, not below 64 MiB" >&2; exit 1; }
# The task leaves nothing in its work folder but its log.
left=$(find "$XDG_DATA_HOME" -mindepth 3 -not -path '*/log*' | head -5)
[ -z "$left" ] || { echo "the task left: $left" >&2; exit 1; }
