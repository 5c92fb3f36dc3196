#!/bin/sh
# The archive-and-encrypt task of the program against the crypto library's own file encryption
# of the same data, and the task's peak memory, on three kinds of input:
#   (a) one file of random bytes, (b) FILES files of 1 MiB of random bytes (the library encrypts
#   them as one file, their concatenation), (c) one file of text-like, compressible data.
#   bench/run_archive.sh [BUILD_DIR]   (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_encrypt ostrel_bench_archive ostrel-certtool
# Environment: SIZE_MIB (files (a) and (c), default 256), FILES (default 100), REPEAT (runs of each
# command, alternating library and task; default 5), RSS_GOAL_MIB (the task's peak resident set
# must stay below it; default 64, the goal of a Release build without sanitizers). Each row gives
# the medians, the largest peak resident set, and the median of the run-by-run ratios task /
# library (goals: below 1.3 for (a) and (b); peak RSS below 64 MiB everywhere). Everything (files,
# PKI, stores, outputs) lives in one temporary folder, removed at the end; the task tool keeps the
# program's work folder in a temporary folder of its own there.
set -eu

BENCH_TOOLS="ostrel_bench_encrypt ostrel_bench_archive"
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
bench_encrypt="$build/bin/ostrel_bench_encrypt"
bench_archive="$build/bin/ostrel_bench_archive"
files=${FILES:-100}
rss_goal=${RSS_GOAL_MIB:-64}
mkdir "$work/many"
recipient="$work/pki/recipient"
gost=1.2.643.2.2.21

# (b): the small files, and their concatenation for the library.
i=0
while [ "$i" -lt "$files" ]; do
    head -c $((1024 * 1024)) /dev/urandom >"$work/many/f$(printf %03d "$i").bin"
    i=$((i + 1))
done
cat "$work"/many/* >"$work/many.bin"
# (c): lines of words drawn from a vocabulary by a skewed law, with numbers and punctuation: text
# that deflate shrinks about as much as prose (to some 40 %). Made once, repeated up to the size.
text="$work/text.txt"
python3 - "$text" "$size_mib" <<'PY'
import itertools, random, sys
rng = random.Random(25)
letters = 'etaoinshrdlcumwfgypbvkjxqz'
weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0,
           0.8, 0.2, 0.2, 0.1, 0.1]
vocabulary = [''.join(rng.choices(letters, weights, k=rng.randint(1, 11))) for _ in range(20000)]
skew = list(itertools.accumulate(1.0 / (r + 1) for r in range(len(vocabulary))))
lines = []
size = 0
while size < 16 << 20:
    words = rng.choices(vocabulary, cum_weights=skew, k=rng.randint(4, 16))
    if rng.random() < 0.3:
        words.insert(rng.randrange(len(words)), str(rng.randint(0, 99999)))
    line = ' '.join(words).capitalize() + rng.choice('.,;:!?') + '\n'
    lines.append(line)
    size += len(line)
chunk = ''.join(lines).encode()
total = int(sys.argv[2]) << 20
with open(sys.argv[1], 'wb') as out:
    while total > 0:
        out.write(chunk[:total])
        total -= len(chunk)
PY
cat "$data" "$work/many.bin" "$text" >/dev/null

echo "(a) $size_mib MiB of random bytes, (b) $files files of 1 MiB of random bytes, (c) $size_mib MiB of text; $repeat runs of each, alternating; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# pair NAME OUTPUT INPUT...: the library's encryption of LIBRARY_INPUT and the task over INPUT...
# into OUTPUT, in turn, REPEAT times; one row of the table. The task's peak RSS is left in $rss.
pair() {
    name=$1
    output=$2
    shift 2
    : >"$work/lib.runs"
    : >"$work/task.runs"
    i=0
    while [ "$i" -lt "$repeat" ]; do
        measure_once "$work/lib.runs" "$bench_encrypt" encrypt "$library_input" "$work/library.p7m" "$gost" "$recipient.der"
        rm -f "$output"
        measure_once "$work/task.runs" "$bench_archive" "$output" "$recipient.der" "$@"
        i=$((i + 1))
    done
    rss=$(awk '$2 > m { m = $2 } END { print m }' "$work/task.runs")
    paste -d' ' "$work/lib.runs" "$work/task.runs" | awk -v name="$name" '
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { lib[NR] = $1; task[NR] = $3; ratio[NR] = $3 / $1; if ($2 > lrss) lrss = $2; if ($4 > trss) trss = $4 }
        END {
            printf "  %-28s library %7.2f s %6.1f MiB   task %7.2f s %6.1f MiB   ratio %5.3f\n", name,
                median(lib, NR), lrss / 1024, median(task, NR), trss / 1024, median(ratio, NR)
        }'
}

# check OUTPUT FILE...: the peer opens the task's output into a ZIP that unzip accepts and whose
# members are the files.
check() {
    output=$1
    shift
    rm -rf "$work/out" "$work/task.zip"
    openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$output" -recip "$recipient.crt" \
        -inkey "$recipient.key" -out "$work/task.zip" 2>>"$work/errors" || { echo "openssl cannot open $output" >&2; exit 1; }
    unzip -tq "$work/task.zip" >/dev/null || { echo "unzip rejects the archive of $output" >&2; exit 1; }
    unzip -q "$work/task.zip" -d "$work/out"
    for f in "$@"; do
        cmp -s "$f" "$work/out/$(basename "$f")" || { echo "the archived $f differs from the file" >&2; exit 1; }
    done
    [ "$(find "$work/out" -type f | wc -l)" -eq "$#" ] || { echo "$output holds other members" >&2; exit 1; }
    [ "$rss" -lt $((rss_goal * 1024)) ] ||
        { echo "peak RSS of the task is $rss KiB, not below $rss_goal MiB" >&2; exit 1; }
}

echo "GOST 28147-89, one recipient: the library's file encryption and the archive-and-encrypt task"
library_input="$data"
pair "(a) one random file" "$work/task-a.zip.enc" "$data"
check "$work/task-a.zip.enc" "$data"
library_input="$work/many.bin"
# shellcheck disable=SC2046
pair "(b) $files random files" "$work/task-b.zip.enc" $(ls -d "$work"/many/*)
# shellcheck disable=SC2046
check "$work/task-b.zip.enc" $(ls -d "$work"/many/*)
library_input="$text"
pair "(c) one text file" "$work/task-c.zip.enc" "$text"
check "$work/task-c.zip.enc" "$text"
# Each run of the task tool checks that the task left nothing in its work folder but its log.
