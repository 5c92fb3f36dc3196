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

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$(cd "${1:-$src/build-bench}" && pwd)
bench="$build/bin/ostrel_bench"
bench_encrypt="$build/bin/ostrel_bench_encrypt"
bench_archive="$build/bin/ostrel_bench_archive"
certtool="$build/bin/ostrel-certtool"
size_mib=${SIZE_MIB:-256}
repeat=${REPEAT:-5}
for f in "$bench" "$bench_encrypt" "$bench_archive" "$certtool"; do
    [ -x "$f" ] || { echo "missing $f: build it in $build" >&2; exit 2; }
done

work=$(mktemp -d /tmp/ostrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/pki" "$work/xdg"
if ! sh "$src/kestrum/tests/support/make_pki.sh" "$work/pki" "$certtool" >"$work/pki.log" 2>&1; then
    cat "$work/pki.log" >&2
    exit 1
fi
export OSTREL_CRYPT_ROOT="$work/pki/root"
export OPENSSL_CONF="$work/pki/openssl.cnf"
export TMPDIR="$work"
export XDG_DATA_HOME="$work/xdg"

data="$work/data.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null
recipient="$work/pki/recipient"

# run NAME COMMAND...: the median wall time of REPEAT runs, with the largest peak resident set.
results="$work/results"
: >"$results"
run() {
    name=$1
    shift
    : >"$work/runs"
    i=0
    while [ "$i" -lt "$repeat" ]; do
        line=$("$bench" measure "$@" 2>>"$work/errors") || { echo "$name failed:" >&2; cat "$work/errors" >&2; exit 1; }
        case "$line" in *rc=0*) ;; *) echo "$name failed: $line" >&2; cat "$work/errors" >&2; exit 1 ;; esac
        echo "$line" | sed -e 's/.*wall_s=\([0-9.]*\).*rss_kib=\([0-9]*\).*/\1 \2/' >>"$work/runs"
        i=$((i + 1))
    done
    sort -n "$work/runs" | awk -v name="$name" '
        { wall[NR] = $1; if ($2 > rss) rss = $2 }
        END { printf "%s|%s|%s\n", name, wall[int((NR + 1) / 2)], rss }' >>"$results"
}

echo "file: $size_mib MiB of random bytes; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

run "encrypt file (library)" "$bench_encrypt" encrypt "$data" "$work/library.p7m" 1.2.643.2.2.21 "$recipient.der"
run "archive and encrypt (task)" "$bench_archive" "$work/task.enc" "$recipient.der" "$data"
echo "GOST 28147-89, one recipient (ratio to the library's file encryption; peak RSS goal < 64 MiB)"
awk -F'|' '
    { name[NR] = $1; wall[NR] = $2; rss[NR] = $3 }
    END { for (i = 1; i <= NR; i++) printf "  %-30s %8.2f s %7.1f MiB   ratio %5.3f\n", name[i], wall[i], rss[i] / 1024, wall[i] / wall[1] }
' "$results"

# The peer opens the task's output into a ZIP that holds the file.
openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/task.enc" -recip "$recipient.crt" \
    -inkey "$recipient.key" -out "$work/task.zip" 2>>"$work/errors" || { echo "openssl cannot open the task's output" >&2; exit 1; }
unzip -tq "$work/task.zip" >/dev/null || { echo "unzip rejects the archive" >&2; exit 1; }
unzip -p "$work/task.zip" data.bin | cmp -s - "$data" || { echo "the archived file differs from the file" >&2; exit 1; }
rss=$(awk -F'|' 'NR == 2 { print $3 }' "$results")
[ "$rss" -lt $((64 * 1024)) ] || { echo "peak RSS of the task is $rss KiB, not below 64 MiB" >&2; exit 1; }
# The task leaves nothing in its work folder but its log.
left=$(find "$XDG_DATA_HOME" -mindepth 3 -not -path '*/log*' | head -5)
[ -z "$left" ] || { echo "the task left: $left" >&2; exit 1; }
