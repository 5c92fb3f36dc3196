#!/bin/sh
# The reading of the settings file: (a) an INI text of 2N lines of sections and keys against one of
# 32N, read whole and written again (core/initext: the ratio of the times should be about 16, as
# the reading takes time in proportion to the text; a reading in quadratic time gives 256); (b)
# a signing's worth of reads of a settings file at the program's bound (10,000 lines) made in
# one use of the settings, against the same reads each on its own (one reading of the file
# against one for each read: a ratio well below 1, the start of the process being the same).
#   bench/run_settings.sh [BUILD_DIR]   (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_settings ostrel-certtool
# Environment: SIZE_MIB (N is 64 times it, default 256), READS (default 240: a signing of 40
# files reads six settings for each), REPEAT (runs of
# each command, the median counts; default 5). Everything lives in one temporary folder, removed
# at the end.
set -eu

BENCH_TOOLS="ostrel_bench_settings"
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
tool="$build/bin/ostrel_bench_settings"
sections=$((size_mib * 64))
reads=${READS:-240}

# Sections of one key each, as a file a person or a script may have grown.
ini() {
    awk -v n="$1" 'BEGIN { print "[General]"; print "keyAttachSign=false"; for (i = 1; i < n; i++) printf "[s%d]\nkeyCspType=%d\n", i, i }' >"$2"
}
ini "$sections" "$work/small.ini"
ini $((sections * 16)) "$work/large.ini"
export XDG_DATA_HOME="$work/xdg"
(umask 077 && mkdir -p "$XDG_DATA_HOME/Dalvoren/Orvix Ostrel")
ini 5000 "$XDG_DATA_HOME/Dalvoren/Orvix Ostrel/ostrel_bench_settings.ini"

echo "(a) $((sections * 2)) and $((sections * 32)) lines, read and written again; (b) $reads reads of a settings file of 10000 lines; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run "$((sections * 2)) lines" "$tool" parse "$work/small.ini"
run "$((sections * 32)) lines" "$tool" parse "$work/large.ini"
table "(a) the INI text (goal: a ratio of about 16)" 1
: >"$results"
run "$reads reads, each on its own" "$tool" reads "$reads" each
run "$reads reads in one use" "$tool" reads "$reads" use
table "(b) the reads of a signing (goal: well below 1)" 1
