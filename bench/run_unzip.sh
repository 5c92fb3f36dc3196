#!/bin/sh
# The program's unpacking of a whole archive (UnzipArchiveToFolder, flat, all-or-nothing, as the
# extraction and verification tasks unpack) against `unzip -q -o` of the same archive, on four
# archives made by python3's zipfile:
#   (a) one file of random bytes, stored, (b) the same, deflated, (c) one file of text-like data,
#   deflated, (d) FILES files of 128 KiB of random bytes, deflated.
#   bench/run_unzip.sh [BUILD_DIR]   (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_unzip ostrel-certtool
# Environment: SIZE_MIB (files (a) to (c), default 256), FILES (default 2048), REPEAT (runs of
# each command, the median counts; default 5). Each table gives the medians and the ratio
# ours / unzip (goal: at most 1). The two run in turn, each after a sync, and unpack into a folder
# of their own: an empty one, then one that the earlier runs filled, whose files they replace.
# Everything lives in one temporary folder, removed at the end.
set -eu

BENCH_TOOLS="ostrel_bench_unzip"
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
bench_unzip="$build/bin/ostrel_bench_unzip"
files=${FILES:-2048}
command -v unzip >/dev/null || { echo "unzip is needed" >&2; exit 2; }

python3 - "$work" "$data" "$size_mib" "$files" <<'PY'
import os, random, sys, zipfile
work, data, size_mib, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with zipfile.ZipFile(os.path.join(work, 'stored.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.write(data, 'random.bin')
with zipfile.ZipFile(os.path.join(work, 'deflated.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.write(data, 'random.bin')
# Text: lines of words of a small vocabulary drawn by a skewed law, with numbers.
rng = random.Random(7)
vocabulary = [''.join(rng.choices('etaoinshrdlcumwfgypbvk', k=rng.randint(2, 9))) for _ in range(5000)]
lines = []
for _ in range(200000):
    words = rng.choices(vocabulary, weights=[1.0 / (r + 1) for r in range(len(vocabulary))], k=rng.randint(4, 14))
    lines.append(' '.join(words) + ' %d.\n' % rng.randint(0, 9999))
chunk = ''.join(lines).encode()
with zipfile.ZipFile(os.path.join(work, 'text.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('text.txt', 'w', force_zip64=True) as out:
        left = size_mib << 20
        while left > 0:
            out.write(chunk[:left])
            left -= len(chunk)
with zipfile.ZipFile(os.path.join(work, 'many.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(files):
        z.writestr('f%05d.bin' % i, os.urandom(128 << 10))
PY
cat "$work"/*.zip >/dev/null

echo "(a) $size_mib MiB of random bytes, stored, (b) the same, deflated, (c) $size_mib MiB of text, deflated, (d) $files files of 128 KiB, deflated; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# once FILE COMMAND...: one run of COMMAND after the data written before it reached the disk (so
# that no run pays for the writing of another), its wall time and peak RSS appended to FILE.
once() {
    sync
    measure_once "$@"
}

for archive in stored deflated text many; do
    # unzip and ours in turn, REPEAT times, each into its own folder: first an empty one (made
    # anew before each run), then the one the last of those runs filled, whose files it replaces.
    for into in empty filled; do
        : >"$work/unzip.runs"
        : >"$work/ours.runs"
        i=0
        while [ "$i" -lt "$repeat" ]; do
            if [ "$into" = empty ]; then
                rm -rf "$work/by-unzip" "$work/by-ours"
                mkdir "$work/by-unzip" "$work/by-ours"
            fi
            once "$work/unzip.runs" unzip -q -o "$work/$archive.zip" -d "$work/by-unzip"
            once "$work/ours.runs" "$bench_unzip" "$work/$archive.zip" "$work/by-ours"
            i=$((i + 1))
        done
        median "unzip -q -o" "$work/unzip.runs"
        median UnzipArchiveToFolder "$work/ours.runs"
        table "($archive.zip, into the $into folder)" 1
        # Both read it the same way.
        diff -r "$work/by-unzip" "$work/by-ours" >/dev/null || { echo "the unpacked files differ" >&2; exit 1; }
    done
done
