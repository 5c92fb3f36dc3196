#!/bin/sh
# Makes the PKI of the local time-stamp server in the folder given: a GOST root, a GOST TSA
# certificate issued by it (critical extendedKeyUsage timeStamping, signed with md_gost94),
# an EC certificate for the server's TLS mode, and the openssl configuration with one [tsa]
# section per answer variant. The configuration also loads the GOST engine: use it as
# OPENSSL_CONF for every openssl command on this PKI.
set -eu
dir=$1
engine=$(openssl version -e | sed -e 's/^ENGINESDIR: "//' -e 's/"$//')/gost.so

cat > "$dir/tsa.cnf" <<CONF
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
x509_extensions = v3_ca
[req_dn]
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[tsa_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tls_ext]
subjectAltName = IP:127.0.0.1

[tsa]
default_tsa = tsa_full

# Accuracy with all three fields, ordering, the TSA name.
[tsa_full]
dir = $dir
serial = \$dir/serial
crypto_device = builtin
signer_cert = \$dir/tsa.crt
certs = \$dir/ca.crt
signer_key = \$dir/tsa.key
signer_digest = md_gost94
default_policy = 1.2.643.100.1000.1
other_policies = 1.2.643.100.1000.2
digests = md_gost94, md_gost12_256, sha256
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no

# Accuracy in milliseconds only (no seconds field), times with fractions of a second.
[tsa_millis]
dir = $dir
serial = \$dir/serial
crypto_device = builtin
signer_cert = \$dir/tsa.crt
certs = \$dir/ca.crt
signer_key = \$dir/tsa.key
signer_digest = md_gost94
default_policy = 1.2.643.100.1000.1
digests = md_gost94, md_gost12_256, sha256
accuracy = millisecs:250
clock_precision_digits = 3
ordering = no
tsa_name = no
ess_cert_id_chain = no

# No accuracy, no ordering, no TSA name.
[tsa_plain]
dir = $dir
serial = \$dir/serial
crypto_device = builtin
signer_cert = \$dir/tsa.crt
certs = \$dir/ca.crt
signer_key = \$dir/tsa.key
signer_digest = md_gost94
default_policy = 1.2.643.100.1000.1
digests = md_gost94, md_gost12_256, sha256
clock_precision_digits = 0
ordering = no
tsa_name = no
ess_cert_id_chain = no
CONF

export OPENSSL_CONF="$dir/tsa.cnf"
cd "$dir"
openssl genpkey -algorithm gost2001 -pkeyopt paramset:A -out ca.key
openssl req -new -x509 -key ca.key -md_gost94 -days 2 -subj "/CN=Test Root/O=Ostrel Test" -out ca.crt
openssl genpkey -algorithm gost2001 -pkeyopt paramset:A -out tsa.key
openssl req -new -key tsa.key -md_gost94 -subj "/CN=Test TSA/O=Ostrel Test" -out tsa.csr
openssl x509 -req -in tsa.csr -CA ca.crt -CAkey ca.key -set_serial 2 -days 2 -md_gost94 \
    -extfile tsa.cnf -extensions tsa_ext -out tsa.crt
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout tls.key \
    -out tls.crt -days 2 -subj /CN=127.0.0.1 -extensions tls_ext
echo 01 > serial
