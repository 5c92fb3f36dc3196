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

# ZIP archives: Info-ZIP's (plain, and with forced ZIP64 records), python3's (folders, stored and
# deflated entries, names in UTF-8 and with the Unicode Path field, the folder attribute on a
# file, a data descriptor, bytes before the archive, more than one entry of one flat name), and
# hostile ones written field by field (names that climb out, overlapping entries, ZIP64 fields
# too short, sizes that lie, data that run into the central directory, an encrypted entry).
printf 'PAY 10 TO BOB\n' >"$work/doc.txt"
printf 'a detached signature' >"$work/doc.txt.sig"
(cd "$work" && zip -q "$out/unzip/zip.zip" doc.txt doc.txt.sig && zip -q -fz "$out/unzip/zip64.zip" doc.txt doc.txt.sig)
python3 - "$out/unzip" <<'PY'
import io, struct, sys, zipfile, zlib

out = sys.argv[1]

def info(name, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    zi.compress_type = method
    return zi

def python(name, fill):
    with zipfile.ZipFile(f"{out}/{name}", "w") as z:
        fill(z)

def peer(z):
    z.writestr(info("docs/"), b"")
    z.writestr(info("docs/a.txt"), b"alpha\n" * 40)
    z.writestr(info("stored.bin", zipfile.ZIP_STORED), bytes(range(256)))
    z.writestr(info("\u041f\u0440\u0438\u0432\u0435\u0442.txt"), b"privet")

def folder_bit(z):
    zi = info("report.txt")
    zi.external_attr = 0x10
    z.writestr(zi, b"PAY 1000000 TO MALLORY")
    z.writestr(info("good/report.txt"), b"PAY 10 TO BOB")

def unicode_path(z):
    zi = info("b.txt")
    zi.extra = struct.pack("<HHBI", 0x7075, 10, 1, zlib.crc32(b"b.txt")) + b"a.txt"
    z.writestr(zi, b"named a.txt by its field")
    z.writestr(info("x\\same.txt"), b"backslash")

python("peer.zip", peer)
python("folderbit.zip", folder_bit)
python("unicodepath.zip", unicode_path)

class Stream(io.RawIOBase):
    # Not seekable: zipfile writes data descriptors after the data.
    def __init__(self):
        self.data = b""
    def writable(self):
        return True
    def write(self, b):
        self.data += bytes(b)
        return len(b)
stream = Stream()
with zipfile.ZipFile(stream, "w") as z:
    with z.open(info("streamed.txt"), "w") as f:
        f.write(b"streamed " * 30)
open(f"{out}/descriptor.zip", "wb").write(stream.data)
open(f"{out}/prefixed.zip", "wb").write(b"#!/bin/sh\nexit 0\n" + open(f"{out}/peer.zip", "rb").read())

def deflate(plain):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(plain) + c.flush()

def raw(name, entries, end64=None, count=None):
    body, central = b"", b""
    for e in entries:
        plain, method = e.get("plain", b""), e.get("method", 8)
        packed = e.get("packed", deflate(plain) if method == 8 else plain)
        crc, psize, size = e.get("crc", zlib.crc32(plain)), e.get("psize", len(packed)), e.get("size", len(plain))
        n, extra = e["name"].encode(), e.get("c_extra", b"")
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.get("flags", 0), method, 0, 0x5021, crc, psize, size,
                            len(n), 0) + n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, e.get("flags", 0), method, 0, 0x5021, crc,
                               e.get("c_psize", psize), e.get("c_size", size), len(n), len(extra), 0, 0, 0, 0,
                               e.get("c_offset", offset)) + n + extra
    k = len(entries) if count is None else count
    tail = b""
    if end64 is not None:
        tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, end64, end64, len(central), len(body))
        tail += struct.pack("<IIQI", 0x07064B50, 0, len(body) + len(central), 1)
        k = 0xFFFF
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, k, k, len(central), len(body), 0)
    open(f"{out}/{name}", "wb").write(body + central + tail + end)

first = {"name": "first.txt", "plain": b"harmless"}
big = {"name": "big.bin", "plain": bytes(1000)}
raw("climbing.zip", [first, {"name": "../../evil.txt", "plain": b"evil"}, {"name": "a\\..\\..\\evil.txt"}])
raw("overlap.zip", [first, dict(first, c_offset=0)])
raw("zip64end.zip", [first, big], end64=2)
raw("zip64short.zip", [first, dict(big, c_psize=0xFFFFFFFF, c_size=0xFFFFFFFF, c_extra=struct.pack("<HHQ", 1, 8, 9))])
raw("zip64lie.zip", [first, dict(big, size=0xFFFFFFFF, c_extra=struct.pack("<HHQ", 1, 8, 1 << 40))])
raw("zip64offset.zip", [first, dict(first, c_offset=0xFFFFFFFF, c_extra=struct.pack("<HHQ", 1, 8, 0))])
raw("storedmore.zip", [first, {"name": "more.bin", "plain": b"m" * 300, "method": 0, "psize": 310, "size": 310}])
raw("encrypted.zip", [first, dict(big, flags=1)])
raw("empty.zip", [{"name": "none.txt", "packed": b""}, {"name": "two.txt"}])
raw("emptyarchive.zip", [])
PY
