# What the benchmark scripts share; sourced by them after `set -eu`, with BENCH_TOOLS naming the
# programs of BUILD_DIR/bin they need besides ostrel_bench and ostrel-certtool. It makes the
# temporary folder (removed at the end), the test PKI with its stores (or copies the one that
# make_pki.sh made in BENCH_PKI, as the tests do), and the data file, and defines run and table.
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$(cd "${1:-$src/build-bench}" && pwd)
bench="$build/bin/ostrel_bench"
certtool="$build/bin/ostrel-certtool"
size_mib=${SIZE_MIB:-256}
repeat=${REPEAT:-5}
for f in "$bench" "$certtool" ${BENCH_TOOLS:-}; do
    case "$f" in /*) ;; *) f="$build/bin/$f" ;; esac
    [ -x "$f" ] || { echo "missing $f: build it in $build" >&2; exit 2; }
done

work=$(mktemp -d /tmp/ostrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/pki"
if [ -n "${BENCH_PKI:-}" ]; then
    cp -R "$BENCH_PKI/." "$work/pki/"
elif ! sh "$src/kestrum/tests/support/make_pki.sh" "$work/pki" "$certtool" >"$work/pki.log" 2>&1; then
    cat "$work/pki.log" >&2
    exit 1
fi
export OSTREL_CRYPT_ROOT="$work/pki/root"
export OPENSSL_CONF="$work/pki/openssl.cnf"
export TMPDIR="$work"

data="$work/data.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null

# run NAME COMMAND...: the median wall time of REPEAT runs, with the largest peak resident set.
results="$work/results"
: >"$results"
run() {
    name=$1
    shift
    : >"$work/runs"
    i=0
    while [ "$i" -lt "$repeat" ]; do
        measure_once "$work/runs" "$@"
        i=$((i + 1))
    done
    median "$name" "$work/runs"
}

# measure_once RUNS COMMAND...: one run of COMMAND, its wall time and peak RSS appended to RUNS.
measure_once() {
    measure_runs=$1
    shift
    # The command's own output comes first; the measure is the last line.
    line=$("$bench" measure "$@" 2>>"$work/errors") || { echo "$* failed:" >&2; cat "$work/errors" >&2; exit 1; }
    echo "$line" | tail -n 1 | sed -e 's/.*wall_s=\([0-9.]*\).*rss_kib=\([0-9]*\).*/\1 \2/' >>"$measure_runs"
}

# median NAME RUNS: the row of $results for NAME, the median wall time of RUNS and its largest
# peak RSS.
median() {
    sort -n "$2" | awk -v name="$1" '
        { wall[NR] = $1; if ($2 > rss) rss = $2 }
        END { printf "%s|%s|%s\n", name, wall[int((NR + 1) / 2)], rss }' >>"$results"
}

# table TITLE BASE_ROW [ROW:OTHER...]: the rows of $results with their ratio to the row numbered
# BASE_ROW, and for each ROW:OTHER given a second ratio, to the row numbered OTHER.
table() {
    echo "$1"
    awk -F'|' -v base="$2" -v pairs="${3:-}" '
        { name[NR] = $1; wall[NR] = $2; rss[NR] = $3 }
        END {
            n = split(pairs, list, " ")
            for (k = 1; k <= n; k++) { split(list[k], p, ":"); other[p[1]] = p[2] }
            for (i = 1; i <= NR; i++) {
                line = sprintf("  %-30s %8.2f s %7.1f MiB   ratio %5.3f", name[i], wall[i], rss[i] / 1024, wall[i] / wall[base])
                if (i in other) line = line sprintf("   to %s %5.3f", name[other[i]], wall[i] / wall[other[i]])
                print line
            }
        }' "$results"
    : >"$results"
}
