#!/bin/sh
# Hashing, signing and verification, and encryption and decryption of a large file, side by side
# with rhash and the openssl command:
#   bench/run.sh [BUILD_DIR]        (default: build-bench beside this folder's parent)
# BUILD_DIR holds a Release build without sanitizers (bin/ostrel_bench, bin/ostrel-certtool):
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF
#   ninja -C build-bench ostrel_bench ostrel_bench_encrypt ostrel_bench_signtask ostrel-certtool
# Environment: SIZE_MIB (default 256), REPEAT (runs per operation, the median counts; default 5);
# in every script of bench/, BENCH_PKI (a PKI that kestrum/tests/support/make_pki.sh made, copied
# instead of making a new one).
# Everything (file, PKI, stores, signatures) lives in one temporary folder, removed at the end.
set -eu

. "$(cd "$(dirname "$0")" && pwd)/common.sh"

gost=0x801E
cert="$work/pki/signer.der"

echo "file: $size_mib MiB; median of $repeat runs each; $(grep -m1 'model name' /proc/cpuinfo | sed -e 's/.*: //'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

run "rhash --gost94-cryptopro" rhash --gost94-cryptopro -o "$work/rhash.out" "$data"
run "openssl dgst -md_gost94" openssl dgst -md_gost94 -out "$work/dgst.out" "$data"
run "hash (provider)" "$bench" hash "$data"
run "sign attached (DER)" "$bench" sign-attach "$data" "$work/attached.sig" "$cert" "$gost"
run "sign detached (DER)" "$bench" sign-detach "$data" "$work/detached.sig" "$cert" "$gost"
run "verify attached" "$bench" verify-attach "$work/attached.sig"
run "verify detached" "$bench" verify-detach "$data" "$work/detached.sig"
table "GOST R 34.11-94 (ratio to rhash; goals: hash <= 1, signing and verification <= 1.05, peak RSS < 64 MiB)" 1

# The three hashes agree.
ours=$("$bench" hash "$data")
for f in rhash.out dgst.out; do
    grep -q "$ours" "$work/$f" || { echo "$f differs from our hash $ours" >&2; exit 1; }
done

# The peer agrees with what was signed.
openssl cms -verify -binary -inform DER -in "$work/attached.sig" -CAfile "$work/pki/gost-ca.crt" -purpose any \
    -out /dev/null 2>>"$work/errors" || { echo "openssl rejects the attached signature" >&2; exit 1; }
openssl cms -verify -binary -inform DER -in "$work/detached.sig" -content "$data" -CAfile "$work/pki/gost-ca.crt" \
    -purpose any -out /dev/null 2>>"$work/errors" || { echo "openssl rejects the detached signature" >&2; exit 1; }

# ---- Encryption: GOST 28147-89 for one recipient, against the raw cipher ----
bench_encrypt="$build/bin/ostrel_bench_encrypt"
[ -x "$bench_encrypt" ] || { echo "missing $bench_encrypt: build ostrel_bench_encrypt in $build" >&2; exit 2; }
recipient="$work/pki/recipient"
key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
iv=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
run "openssl enc -gost89" openssl enc -gost89 -K "$key" -iv "$iv" -in "$data" -out "$work/raw.enc"
run "cipher encryption (provider)" "$bench_encrypt" cipher encrypt "$data" "$work/cipher.enc"
run "cipher decryption (provider)" "$bench_encrypt" cipher decrypt "$data" "$work/cipher.dec"
run "encrypt file (DER)" "$bench_encrypt" encrypt "$data" "$work/ours.p7m" 1.2.643.2.2.21 "$recipient.der"
run "decrypt file" "$bench_encrypt" decrypt "$work/ours.p7m" "$work/ours.out" "$recipient.der"
run "openssl cms -encrypt" openssl cms -encrypt -binary -gost89 -in "$data" -outform DER -out "$work/peer.p7m" \
    "$recipient.crt"
run "openssl cms -decrypt" openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/peer.p7m" \
    -recip "$recipient.crt" -inkey "$recipient.key" -out "$work/peer.out"
table "GOST 28147-89 CFB (ratio to openssl enc; goals: cipher encryption <= 0.556, decryption <= 0.333, files <= 1.03 of our cipher)" 1 "4:2 5:3"

# Each side opens the other's envelope, and every plaintext is the file.
openssl cms -decrypt -binary -debug_decrypt -inform DER -in "$work/ours.p7m" -recip "$recipient.crt" \
    -inkey "$recipient.key" -out "$work/cross.out" 2>>"$work/errors" || { echo "openssl cannot open our envelope" >&2; exit 1; }
"$bench_encrypt" decrypt "$work/peer.p7m" "$work/cross2.out" "$recipient.der" 2>>"$work/errors" ||
    { echo "we cannot open the peer's envelope" >&2; exit 1; }
for f in peer.out ours.out cross.out cross2.out; do
    cmp -s "$data" "$work/$f" || { echo "$f differs from the file" >&2; exit 1; }
done


# ---- Signing task: the program's signing operation against the library's own file signing ----
bench_signtask="$build/bin/ostrel_bench_signtask"
[ -x "$bench_signtask" ] || { echo "missing $bench_signtask: build ostrel_bench_signtask in $build" >&2; exit 2; }
# The tool's work folder is a temporary folder of its own in $TMPDIR, which common.sh put beside
# the file: on the same file system, as a user's would usually be.
results="$work/results-signtask"
: >"$results"
# Alternating runs (library, task, library, task, ...) so that a drift of the shared machine
# touches both alike; the median of each counts.
i=0
while [ "$i" -lt "$repeat" ]; do
    line=$("$bench" measure "$bench" sign-attach "$data" "$work/library.sig" "$cert" "$gost" 2>>"$work/errors") ||
        { echo "library signing failed:" >&2; cat "$work/errors" >&2; exit 1; }
    echo "library $line" >>"$results"
    line=$("$bench" measure "$bench_signtask" "$data" "$cert" attached 2>>"$work/errors") ||
        { echo "signing task failed:" >&2; cat "$work/errors" >&2; exit 1; }
    echo "task $line" >>"$results"
    i=$((i + 1))
done
openssl cms -verify -binary -inform DER -in "$data.sig" -CAfile "$work/pki/gost-ca.crt" -purpose any \
    -out /dev/null 2>>"$work/errors" || { echo "openssl rejects the task's signature" >&2; exit 1; }

echo "signing task: $size_mib MiB, attached, DER; median of $repeat alternating runs; goal: ratio <= 1.05, peak RSS < 64 MiB"
for who in library task; do
    grep "^$who " "$results" | sed -e 's/.*wall_s=\([0-9.]*\).*rss_kib=\([0-9]*\).*/\1 \2/' | sort -n |
        awk -v who="$who" '{ wall[NR] = $1; if ($2 > rss) rss = $2 }
            END { m = (NR % 2) ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
                  printf "%-26s %8.2f s %8.1f MiB (largest)\n", who, m, rss / 1024; print m > "/dev/stderr" }' \
        2>>"$work/medians"
done
awk 'NR == 1 { base = $1 } NR == 2 { printf "ratio task/library %5.3f\n", $1 / base }' "$work/medians"
