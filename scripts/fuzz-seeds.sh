#!/bin/sh
# Seeds for the libFuzzer targets, from what the tests already have: the CMS library's
# fixtures and the crypto library's test PKI (kestrum/tests/support/make_pki.sh), with
# time-stamp responses and requests made by `openssl ts` on that PKI, and small ZIP archives of
# python3's zipfile and Info-ZIP's zip, honest and hostile.
#   scripts/fuzz-seeds.sh PKI OUT
# PKI: a folder made by make_pki.sh (ctest leaves one in BUILD/kestrum/test-pki). OUT gets one
# folder of seeds per target (OUT/certificate, OUT/crl, ...), named after the target's source.
set -eu
pki=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$here/tarnic/tests/fixtures
mkdir -p "$out"
out=$(cd "$out" && pwd)
for t in certificate crl decodeobject keycontainer properties decrypt namedecoder tspresponse unzip; do
    mkdir -p "$out/$t"
done

# Certificates, CRLs and the names and extensions inside them.
cp "$pki"/*.der "$fixtures/kind_cert.der" "$out/certificate/"
cp "$pki"/*.crl.der "$out/crl/"
export OPENSSL_CONF="$pki/openssl.cnf"
# The issuer and subject Names and every extension value of each certificate, as DER of their
# own: names for the name decoder, values (and names) for the structure decoders.
python3 - "$out" "$pki"/*.der <<'PY'
import sys

def element(b, i):
    tag, n = b[i], b[i + 1]
    h = 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i + 2:i + 2 + k], "big")
        h += k
    return tag, i + h, i + h + n  # tag, content start, end

def children(b, start, end):
    while start < end:
        tag, c, e = element(b, start)
        yield tag, start, c, e
        start = e

out = sys.argv[1]
for number, path in enumerate(sys.argv[2:]):
    if path.endswith(".crl.der"):
        continue
    der = open(path, "rb").read()
    _, c, e = element(der, 0)
    _, tc, te = element(der, c)
    fields = list(children(der, tc, te))
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    for k in (2, 4):  # issuer, subject
        tag, s, _, e = fields[k]
        open(f"{out}/namedecoder/{number}-{k}.der", "wb").write(der[s:e])
        open(f"{out}/decodeobject/{number}-{k}.der", "wb").write(der[s:e])
    for tag, s, c, e in fields[6:]:
        if tag != 0xA3:
            continue
        _, xc, xe = element(der, c)
        for m, (_, _, ec, ee) in enumerate(children(der, xc, xe)):
            value = [x for x in children(der, ec, ee) if x[0] == 0x04][0]
            open(f"{out}/decodeobject/{number}-ext{m}.der", "wb").write(der[value[2]:value[3]])
            # The elements of a SEQUENCE value (GeneralNames among them) for the name decoder.
            if der[value[2]] == 0x30:
                _, vc, ve = element(der, value[2])
                for g, (_, gs, _, ge) in enumerate(children(der, vc, ve)):
                    open(f"{out}/namedecoder/{number}-ext{m}-{g}.der", "wb").write(der[gs:ge])
PY

# Key containers under the one name the target opens, and the property files of the stores.
for key in "$pki"/root/keys/*.key; do
    sed 's/^Name: .*/Name: fuzz/' "$key" > "$out/keycontainer/$(basename "$key")"
done
find "$pki/root/stores" -name '*.prop' -exec cp {} "$out/properties/" \;

# Enveloped data.
cp "$fixtures"/env_*.der "$fixtures"/env_*.ber "$out/decrypt/"

# Time-stamp responses: granted for each digest, and rejected for an unknown policy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'time-stamped data\n' > "$work/data"
for digest in md_gost94 sha256 sha1; do
    openssl ts -query -data "$work/data" -"$digest" -cert -out "$work/$digest.tsq" 2>/dev/null
    openssl ts -reply -queryfile "$work/$digest.tsq" -out "$out/tspresponse/$digest.tsr" 2>/dev/null
    cp "$work/$digest.tsq" "$out/tspresponse/"
done
openssl ts -query -data "$work/data" -sha256 -no_nonce -tspolicy 1.2.3.4 -out "$work/rejected.tsq" 2>/dev/null
openssl ts -reply -queryfile "$work/rejected.tsq" -out "$out/tspresponse/rejected.tsr" 2>/dev/null
openssl ts -reply -queryfile "$work/sha256.tsq" -token_out -out "$out/tspresponse/token.der" 2>/dev/null

# ZIP archives: Info-ZIP's (plain, and with forced ZIP64 records), and every kind the ZIP tests'
# fixture maker lists (`zipfixtures.py kinds`), honest (folders, stored and deflated entries, names
# of each host's code page, in UTF-8 and with the Unicode Path field, the folder attribute on a
# file, data descriptors, bytes before the archive, ZIP64 records and fields, comments) and
# hostile (names that climb out, overlapping entries, ZIP64 fields too short, sizes that lie, data
# that run into the central directory, end records and ZIP64 end records that readers could take
# two ways, Unicode Path fields that rename an entry, names that come to one with a peer, an entry
# without a name, the forms only a canonical archive keeps out: links, bytes between records,
# copies of a field that differ, names that are not made of names), but those of many megabytes
# or entries; and the sweep's honest archives of zip, 7-Zip and python3's zipfile.
printf 'PAY 10 TO BOB\n' >"$work/doc.txt"
printf 'a detached signature' >"$work/doc.txt.sig"
(cd "$work" && zip -q "$out/unzip/zip.zip" doc.txt doc.txt.sig && zip -q -fz "$out/unzip/zip64.zip" doc.txt doc.txt.sig)
set --
number=0
python3 "$here/product/tests/support/zipfixtures.py" kinds >"$work/kinds"
while IFS="$(printf '\t')" read -r kind arg; do
    case $kind in zeros | longer | prefix | member | manyold | manywrapped | entries) continue ;; esac
    number=$((number + 1))
    set -- "$@" "$kind" "$out/unzip/$kind-$number.zip" "$arg"
done <"$work/kinds"
python3 "$here/product/tests/support/zipfixtures.py" make "$@"
python3 "$here/product/tests/support/zipsweep.py" bases "$out/unzip" "$out/unzip/zip.zip"
