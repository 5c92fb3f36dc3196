#!/bin/sh
# Makes the PKI of the crypto library's tests in an empty folder OUT:
#   make_pki.sh OUT CERTTOOL
# Certificates and keys come from the openssl command with the GOST engine (an implementation
# nobody here wrote); the certificate tool imports them into the stores and key containers of
# OUT/root, the folder the tests use as $OSTREL_CRYPT_ROOT.
#
# GOST R 34.10-2001 (signed with GOST R 34.11-94), issued by "Kestrum Test GOST CA":
#   signer        digitalSignature,nonRepudiation; serial 01 02; signature key
#   pin-signer    as signer, its container protected by the PIN in pin.txt
#   recipient     keyEncipherment,dataEncipherment; exchange key (paramset XA)
#   recipient2    the same, a second one
#   tsa           digitalSignature,nonRepudiation, critical extendedKeyUsage timeStamping
#   expired       signer's usages; valid from 3 years ago to 1 year ago
#   notyet        signer's usages; valid from in 1 year to in 2 years
#   revoked       signer's usages; listed in the CA's CRL
#   wrongusage    nonRepudiation only (neither signing nor encryption), no key identifiers
#   pkup          signer's usages and a private-key usage period (yesterday to in 30 days)
#   pkup-open     signer's usages and a private-key usage period with notBefore only
#   emptyski      signer's usages and a subject key identifier with empty content (its
#                 signature does not verify; not in any store)
#   names         subject CN 'Doe, "Jr"', O 'Names Org', OU 'First', OU 'Second'
#   gost-ca       the CA itself (Root store)
# RSA (SHA-256), issued by "Kestrum Test RSA CA":
#   rsa-signer, rsa-recipient, rsa-ca
# Stores: Root holds both CAs; My every end certificate with its key container; AddressBook the
# three recipients; CA the CRLs of both CAs.
# Each certificate NAME lies in OUT as NAME.crt (PEM), NAME.der and NAME.key (PEM, no password).
# OUT/openssl.cnf loads the GOST engine (use it as OPENSSL_CONF) and holds a [tsa] section
# for `openssl ts -reply` with the tsa certificate; tls.crt/tls.key serve https on 127.0.0.1.
set -eu
out=$1
tool=$2
# The PIN-protected test containers need no real key-derivation cost.
export OSTREL_TEST_PIN_ITERATIONS=1000
engine=$(openssl version -e | sed -e 's/^ENGINESDIR: "//' -e 's/"$//')/gost.so

cd "$out"
mkdir -p gostdb rsadb root
: > gostdb/index.txt
: > rsadb/index.txt
echo 1000 > gostdb/crlnumber
echo 1000 > rsadb/crlnumber
echo 01 > tsaserial
printf 'S3cretPin7319\n' > pin.txt
chmod 600 pin.txt

cat > openssl.cnf <<CONF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
dynamic_path = $engine
default_algorithms = ALL

[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused

[gost_ca]
dir = $out/gostdb
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir
certificate = $out/gost-ca.crt
private_key = $out/gost-ca.key
default_md = md_gost94
default_days = 365
default_crl_days = 30
policy = policy_any
preserve = yes
unique_subject = no
email_in_dn = no
copy_extensions = none

[rsa_ca]
dir = $out/rsadb
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir
certificate = $out/rsa-ca.crt
private_key = $out/rsa-ca.key
default_md = sha256
default_days = 365
default_crl_days = 30
policy = policy_any
preserve = yes
unique_subject = no
email_in_dn = no
copy_extensions = none

[policy_any]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
countryName = optional

[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash

[signer_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[recipient_ext]
basicConstraints = CA:FALSE
keyUsage = critical,keyEncipherment,dataEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[wrongusage_ext]
basicConstraints = CA:FALSE
keyUsage = critical,nonRepudiation
subjectKeyIdentifier = none
authorityKeyIdentifier = none

# openssl drops an empty subject key identifier, so it is written under 2.5.29.99 (the same
# length) and the identifier is patched into emptyski.der by the test kit.
[emptyski_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = none
authorityKeyIdentifier = none
2.5.29.99 = DER:04:00

[crl_ext]
authorityKeyIdentifier = keyid

[tls_ext]
subjectAltName = IP:127.0.0.1

[tsa]
default_tsa = tsa_config
[tsa_config]
dir = $out
serial = \$dir/tsaserial
crypto_device = builtin
signer_cert = \$dir/tsa.crt
certs = \$dir/gost-ca.crt
signer_key = \$dir/tsa.key
signer_digest = md_gost94
default_policy = 1.2.643.100.1000.1
other_policies = 1.2.643.100.1000.2
digests = md_gost94, md_gost12_256, sha256, sha1
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
CONF
export OPENSSL_CONF="$out/openssl.cnf"

utc() { date -u -d "$1" +%y%m%d%H%M%SZ; }
gtime() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
# The DER of a GeneralizedTime's 15 characters as colon-separated hexadecimal.
hexof() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' ':' | sed -e 's/^://' -e 's/:$//'; }

gostkey() { openssl genpkey -algorithm gost2001 -pkeyopt "paramset:$2" -out "$1.key"; }
rsakey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# issue CA-SECTION NAME SUBJECT SERIAL EXT START END [EXTFILE]
issue() {
    openssl req -new -key "$2.key" -subj "$3" -out "$2.csr"
    echo "$4" > "$( [ "$1" = gost_ca ] && echo gostdb || echo rsadb )/serial"
    set -- "$@"
    extfile=${8:-$out/openssl.cnf}
    openssl ca -batch -notext -name "$1" -in "$2.csr" -out "$2.crt" -extfile "$extfile" \
        -extensions "$5" -startdate "$6" -enddate "$7" 2>>"$out/ca.log"
    openssl x509 -in "$2.crt" -outform DER -out "$2.der"
}

# A certificate authority: a self-signed certificate issued through its own database.
makeca() {
    openssl req -new -key "$2.key" -subj "$3" -out "$2.csr"
    echo 01 > "$( [ "$1" = gost_ca ] && echo gostdb || echo rsadb )/serial"
    openssl ca -batch -notext -selfsign -name "$1" -keyfile "$2.key" -in "$2.csr" -out "$2.crt" \
        -extfile "$out/openssl.cnf" -extensions v3_ca -startdate "$(utc '-5 years')" \
        -enddate "$(utc '+10 years')" 2>>"$out/ca.log"
    openssl x509 -in "$2.crt" -outform DER -out "$2.der"
}

now_start=$(utc '-1 day')
now_end=$(utc '+1 year')

gostkey gost-ca A
makeca gost_ca gost-ca "/CN=Kestrum Test GOST CA/O=Kestrum Test"
rsakey rsa-ca
makeca rsa_ca rsa-ca "/CN=Kestrum Test RSA CA/O=Kestrum Test"

gostkey signer A
issue gost_ca signer "/CN=Test Signer/O=Kestrum Test" 0102 signer_ext "$now_start" "$now_end"
gostkey pin-signer A
issue gost_ca pin-signer "/CN=Test PIN Signer/O=Kestrum Test" 0103 signer_ext "$now_start" "$now_end"
gostkey recipient XA
issue gost_ca recipient "/CN=Test Recipient/O=Kestrum Test" 0104 recipient_ext "$now_start" "$now_end"
gostkey recipient2 XA
issue gost_ca recipient2 "/CN=Test Recipient Two/O=Kestrum Test" 0105 recipient_ext "$now_start" "$now_end"
gostkey tsa A
issue gost_ca tsa "/CN=Test TSA/O=Kestrum Test" 0106 tsa_ext "$now_start" "$now_end"
gostkey expired A
issue gost_ca expired "/CN=Test Expired/O=Kestrum Test" 0107 signer_ext "$(utc '-3 years')" "$(utc '-1 year')"
gostkey notyet A
issue gost_ca notyet "/CN=Test Not Yet Valid/O=Kestrum Test" 0108 signer_ext "$(utc '+1 year')" "$(utc '+2 years')"
gostkey revoked A
issue gost_ca revoked "/CN=Test Revoked/O=Kestrum Test" 0109 signer_ext "$now_start" "$now_end"
gostkey wrongusage A
issue gost_ca wrongusage "/CN=Test Wrong Usage/O=Kestrum Test" 010A wrongusage_ext "$now_start" "$now_end"

# Private-key usage periods: SEQUENCE { [0] GeneralizedTime, [1] GeneralizedTime }.
pkup_from=$(gtime '-1 day')
pkup_to=$(gtime '+30 days')
cat > pkup.cnf <<CONF
[pkup_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
2.5.29.16 = DER:30:22:80:0F:$(hexof "$pkup_from"):81:0F:$(hexof "$pkup_to")
[pkup_open_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
2.5.29.16 = DER:30:11:80:0F:$(hexof "$pkup_from")
CONF
echo "$pkup_from $pkup_to" > pkup.times
gostkey pkup A
issue gost_ca pkup "/CN=Test Key Period/O=Kestrum Test" 010B pkup_ext "$now_start" "$now_end" "$out/pkup.cnf"
gostkey pkup-open A
issue gost_ca pkup-open "/CN=Test Key Period Open/O=Kestrum Test" 010C pkup_open_ext "$now_start" "$now_end" "$out/pkup.cnf"
gostkey emptyski A
issue gost_ca emptyski "/CN=Test Empty Key Id/O=Kestrum Test" 010D emptyski_ext "$now_start" "$now_end"
# The test kit (pki.h) patches emptyski.der: its signature then no longer matches, so it
# serves field tests only and stays out of the stores.
gostkey names A
issue gost_ca names '/CN=Doe, "Jr"/O=Names Org/OU=First/OU=Second' 010E signer_ext "$now_start" "$now_end"

rsakey rsa-signer
issue rsa_ca rsa-signer "/CN=Test RSA Signer/O=Kestrum Test" 0201 signer_ext "$now_start" "$now_end"
rsakey rsa-recipient
issue rsa_ca rsa-recipient "/CN=Test RSA Recipient/O=Kestrum Test" 0202 recipient_ext "$now_start" "$now_end"

openssl ca -batch -name gost_ca -revoke revoked.crt -crl_reason keyCompromise 2>>"$out/ca.log"
openssl ca -batch -name gost_ca -gencrl -crlexts crl_ext -out gost-ca.crl 2>>"$out/ca.log"
openssl crl -in gost-ca.crl -outform DER -out gost-ca.crl.der
openssl ca -batch -name rsa_ca -gencrl -crlexts crl_ext -out rsa-ca.crl 2>>"$out/ca.log"
openssl crl -in rsa-ca.crl -outform DER -out rsa-ca.crl.der

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout tls.key \
    -out tls.crt -days 30 -subj /CN=127.0.0.1 -extensions tls_ext 2>/dev/null

# The stores and containers of the tests.
export OSTREL_CRYPT_ROOT="$out/root"
for name in gost-ca rsa-ca; do
    "$tool" import-cert "$name.crt" --store Root
done
for name in signer tsa expired notyet revoked wrongusage pkup pkup-open names; do
    "$tool" import-key "$name.crt" "$name.key" --container "$name" --signature-key
done
"$tool" import-key pin-signer.crt pin-signer.key --container pin-signer --signature-key --pin "file:$out/pin.txt"
"$tool" import-key rsa-signer.crt rsa-signer.key --container rsa-signer
for name in recipient recipient2 rsa-recipient; do
    "$tool" import-key "$name.crt" "$name.key" --container "$name"
    "$tool" import-cert "$name.crt" --store AddressBook
done
"$tool" import-crl gost-ca.crl --store CA
"$tool" import-crl rsa-ca.crl --store CA
echo done > ready
