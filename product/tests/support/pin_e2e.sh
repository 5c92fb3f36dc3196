#!/usr/bin/env bash
# End to end under Xvfb: command-mode signing with a key whose container is protected by a PIN.
#   pin_e2e.sh OSTREL SENDERPROBE CERTTOOL PKI   (the PIN window's pictures go to $OSTREL_SHOT_DIR)
# The provider asks for the PIN in its window; a wrong PIN is typed first (the window says so and
# asks again), then the right one; the signature written is verified by `openssl cms`.
set -euo pipefail
ostrel=$1 probe=$2 tool=$3 pki=$4
shots=${OSTREL_SHOT_DIR:-}
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh bash product/tests/support/pin_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'kill "${run:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
export OSTREL_CRYPT_ROOT=$tmp/crypt
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$tmp/files" "$tmp/bin"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# The session bus library keeps a buffer until the process ends, and the C library keeps what it
# read of a locale from a private LOCPATH (a Russian run for screenshots): neither is ours.
printf 'leak:libdbus-1.so\nleak:__argz_add_sep\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work="$XDG_DATA_HOME/Dalvoren/Orvix Ostrel"
fail() { echo "FAIL: $*" >&2; exit 1; }
# The id of the visible window with exactly this name, waiting up to 30 s for it.
window_named() {
  local id=
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

# The user's stores: the CA as a trusted root with its CRL, the signer's certificate in "My" with
# its key in a container protected by the PIN.
"$tool" import-cert "$pki/gost-ca.crt" --store Root >/dev/null
"$tool" import-crl "$pki/gost-ca.crl" --store CA >/dev/null
"$tool" import-key "$pki/pin-signer.crt" "$pki/pin-signer.key" --container pin-signer --signature-key \
  --pin "file:$pki/pin.txt" >/dev/null
# The program's settings name it as the signing certificate.
cp "$probe" "$tmp/bin/$(basename "$ostrel")"
"$tmp/bin/$(basename "$ostrel")" "$pki/pin-signer.der" || fail "settings not written"

echo "Договор поставки № 17" > "$tmp/files/contract.txt"
list="$work/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt"
printf '%s\r\n' "$tmp/files/contract.txt" > "$list"
"$ostrel" -sig "$list" > "$tmp/ostrel.log" 2>&1 & run=$!

pin=$(window_named 'Ввод PIN-кода')
[ -n "$pin" ] || fail "no PIN window: $(cat "$tmp/ostrel.log")"
xdotool windowfocus --sync "$pin"
xdotool type --delay 20 "0000"
if [ -n "$shots" ]; then mkdir -p "$shots"; import -window root "$shots/e2e_pin_window.png"; fi
xdotool key Return
# Asked again, saying that the PIN was wrong.
for _ in $(seq 600); do
  again=$(xdotool search --onlyvisible --name '^Ввод PIN-кода$' 2>/dev/null | head -1 || true)
  [ -n "$again" ] && [ "$again" != "$pin" ] && break
  sleep 0.1
done
[ -n "$again" ] && [ "$again" != "$pin" ] || fail "not asked again after a wrong PIN"
if [ -n "$shots" ]; then import -window root "$shots/e2e_pin_wrong.png"; fi
xdotool windowfocus --sync "$again"
xdotool type --delay 20 "$(head -1 "$pki/pin.txt")"
xdotool key Return

for _ in $(seq 600); do [ -s "$tmp/files/contract.txt.sig" ] && break; sleep 0.1; done
[ -s "$tmp/files/contract.txt.sig" ] || fail "no signature written"
progress=$(window_named 'Выполнение операции')
[ -n "$progress" ] || fail "no progress window"
if [ -n "$shots" ]; then sleep 0.5; import -window root "$shots/e2e_pin_signed.png"; fi
# Return closes the window once the run is over and its Close button is enabled; the signature
# may be in place a moment before that, so the key is pressed again until the program ends.
for _ in $(seq 120); do
  kill -0 $run 2>/dev/null || break
  xdotool windowfocus --sync "$progress" 2>/dev/null && xdotool key Return
  sleep 0.5
done
kill -0 $run 2>/dev/null && fail "the program did not end"
wait $run || fail "exit status $?"
run=

OPENSSL_CONF="$pki/openssl.cnf" openssl cms -verify -binary -inform DER -in "$tmp/files/contract.txt.sig" \
  -CAfile "$pki/gost-ca.crt" -purpose any -out "$tmp/content" 2>"$tmp/openssl.err" ||
  fail "openssl refuses the signature: $(cat "$tmp/openssl.err")"
cmp -s "$tmp/content" "$tmp/files/contract.txt" || fail "the signed content differs"
echo ok
