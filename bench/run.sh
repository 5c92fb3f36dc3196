#!/bin/sh
# Signing and verification of a large file against the raw hash, side by side:
#   bench/run.sh [BUILD_DIR]        (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers (bin/ostrel_bench, bin/ostrel-certtool):
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel-certtool
# Environment: SIZE_MIB (default 256), REPEAT (runs per operation, the fastest counts; default 3).
# Everything (file, PKI, stores, signatures) lives in one temporary folder, removed at the end.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$(cd "${1:-$src/build-bench}" && pwd)
bench="$build/bin/ostrel_bench"
certtool="$build/bin/ostrel-certtool"
size_mib=${SIZE_MIB:-256}
repeat=${REPEAT:-3}
for f in "$bench" "$certtool"; do
    [ -x "$f" ] || { echo "missing $f: build ostrel_bench and ostrel-certtool in $build" >&2; exit 2; }
done

work=$(mktemp -d /tmp/ostrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/pki"
if ! sh "$src/kestrum/tests/support/make_pki.sh" "$work/pki" "$certtool" >"$work/pki.log" 2>&1; then
    cat "$work/pki.log" >&2
    exit 1
fi
export OSTREL_CRYPT_ROOT="$work/pki/root"
export OPENSSL_CONF="$work/pki/openssl.cnf"
export TMPDIR="$work"

data="$work/data.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null

gost=0x801E
cert="$work/pki/signer.der"

# run NAME COMMAND...: the fastest of REPEAT runs, with its peak resident set.
results="$work/results"
: >"$results"
run() {
    name=$1
    shift
    best=""
    i=0
    while [ "$i" -lt "$repeat" ]; do
        line=$("$bench" measure "$@" 2>>"$work/errors") || { echo "$name failed:" >&2; cat "$work/errors" >&2; exit 1; }
        wall=$(echo "$line" | sed -e 's/.*wall_s=\([0-9.]*\).*/\1/')
        rss=$(echo "$line" | sed -e 's/.*rss_kib=\([0-9]*\).*/\1/')
        if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then
            best=$wall
            bestrss=$rss
        fi
        i=$((i + 1))
    done
    echo "$name $best $bestrss" >>"$results"
}

run "openssl dgst -md_gost94" openssl dgst -md_gost94 -out "$work/dgst.out" "$data"
run "sign attached (DER)" "$bench" sign-attach "$data" "$work/attached.sig" "$cert" "$gost"
run "sign detached (DER)" "$bench" sign-detach "$data" "$work/detached.sig" "$cert" "$gost"
# Verification (the verification engineer's functions).
run "verify attached" "$bench" verify-attach "$work/attached.sig"
run "verify detached" "$bench" verify-detach "$data" "$work/detached.sig"

# The peer agrees with what was signed.
openssl cms -verify -binary -inform DER -in "$work/attached.sig" -CAfile "$work/pki/gost-ca.crt" -purpose any \
    -out /dev/null 2>>"$work/errors" || { echo "openssl rejects the attached signature" >&2; exit 1; }
openssl cms -verify -binary -inform DER -in "$work/detached.sig" -content "$data" -CAfile "$work/pki/gost-ca.crt" \
    -purpose any -out /dev/null 2>>"$work/errors" || { echo "openssl rejects the detached signature" >&2; exit 1; }

echo "file: $size_mib MiB; fastest of $repeat runs each; goal: ratio <= 1.15, peak RSS < 64 MiB"
awk '
    NR == 1 { base = $(NF - 1) }
    {
        wall = $(NF - 1); rss = $NF; name = $1
        for (i = 2; i <= NF - 2; i++) name = name " " $i
        printf "%-26s %8.2f s %8.1f MiB   ratio %5.3f\n", name, wall, rss / 1024, wall / base
    }' "$results"

# ---- Encryption: GOST 28147-89 for one recipient, against the raw cipher ----
bench_encrypt="$build/bin/ostrel_bench_encrypt"
[ -x "$bench_encrypt" ] || { echo "missing $bench_encrypt: build ostrel_bench_encrypt in $build" >&2; exit 2; }
recipient="$work/pki/recipient"
key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
iv=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
results="$work/results-encrypt"
: >"$results"
run "openssl enc -gost89" openssl enc -gost89 -K "$key" -iv "$iv" -in "$data" -out "$work/raw.enc"
run "openssl cms -encrypt" openssl cms -encrypt -binary -gost89 -in "$data" -outform DER -out "$work/peer.p7m" \
    "$recipient.crt"
run "openssl cms -decrypt" openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/peer.p7m" \
    -recip "$recipient.crt" -inkey "$recipient.key" -out "$work/peer.out"
run "encrypt (DER)" "$bench_encrypt" encrypt "$data" "$work/ours.p7m" 1.2.643.2.2.21 "$recipient.der"
run "decrypt" "$bench_encrypt" decrypt "$work/ours.p7m" "$work/ours.out" "$recipient.der"

# Each side opens the other's envelope, and every plaintext is the file.
openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/ours.p7m" -recip "$recipient.crt" \
    -inkey "$recipient.key" -out "$work/cross.out" 2>>"$work/errors" || { echo "openssl cannot open our envelope" >&2; exit 1; }
"$bench_encrypt" decrypt "$work/peer.p7m" "$work/cross2.out" "$recipient.der" 2>>"$work/errors" ||
    { echo "we cannot open the peer's envelope" >&2; exit 1; }
for f in peer.out ours.out cross.out cross2.out; do
    cmp -s "$data" "$work/$f" || { echo "$f differs from the file" >&2; exit 1; }
done

echo "encryption: $size_mib MiB; fastest of $repeat runs each; goal: ratio <= 1.15, peak RSS < 64 MiB, faster than openssl cms"
awk '
    NR == 1 { base = $(NF - 1) }
    {
        wall = $(NF - 1); rss = $NF; name = $1
        for (i = 2; i <= NF - 2; i++) name = name " " $i
        printf "%-26s %8.2f s %8.1f MiB   ratio %5.3f\n", name, wall, rss / 1024, wall / base
    }' "$results"
