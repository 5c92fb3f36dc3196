#!/usr/bin/env bash
# The command-mode example of README.md, taken from the README itself and run as a user would:
#   readme_example_e2e.sh OSTREL SENDERPROBE CERTTOOL PKI README
# in a private home with the defaults of XDG_DATA_HOME and XDG_CONFIG_HOME, the program named
# `ostrel` on the PATH, under Xvfb. The example's lines run with errexit, nounset and pipefail, so
# a command it names that the system lacks fails the test. The two files it lists must come out
# signed (checked by `openssl cms`) and its list file must be gone.
set -euo pipefail
ostrel=$1 probe=$2 tool=$3 pki=$4 readme=$5
# It needs an X display: ctest runs it under an X server of its own, and so may a run by hand:
#   testing/with_xvfb.sh bash product/tests/support/readme_example_e2e.sh ...
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display: run it under testing/with_xvfb.sh" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'kill "${run:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
unset XDG_DATA_HOME XDG_CONFIG_HOME OSTREL_CRYPT_ROOT QT_QPA_PLATFORM
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$tmp/files" "$tmp/probe" "$tmp/path"
chmod 700 "$XDG_RUNTIME_DIR"
# The session bus library keeps a buffer until the process ends: not a leak of ours.
printf 'leak:libdbus-1.so\n' > "$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work="$HOME/.local/share/Dalvoren/Orvix Ostrel"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The indented block of the README that runs `ostrel -sig "$list"`, without its indentation.
awk '
  /^    / { block = block substr($0, 5) "\n"; next }
  { if (block ~ /\nostrel -sig "\$list"\n/) { printf "%s", block; found = 1; exit } block = "" }
  END { if (!found && block ~ /\nostrel -sig "\$list"\n/) printf "%s", block }
' "$readme" > "$tmp/example.sh"
grep -q 'fileslist_' "$tmp/example.sh" || fail "no command-mode example in $readme"

# The signer's certificate with its key in "My", its CA trusted with its CRL; the program's
# settings name it as the signing certificate.
"$tool" import-cert "$pki/gost-ca.crt" --store Root >/dev/null
"$tool" import-crl "$pki/gost-ca.crl" --store CA >/dev/null
"$tool" import-key "$pki/signer.crt" "$pki/signer.key" --container signer --signature-key >/dev/null
cp "$probe" "$tmp/probe/$(basename "$ostrel")"
"$tmp/probe/$(basename "$ostrel")" "$pki/signer.der" || fail "settings not written"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$ostrel" > "$tmp/path/ostrel"
chmod +x "$tmp/path/ostrel"

echo "Отчёт за квартал" > "$tmp/files/report.doc"
echo "Бюджет на год" > "$tmp/files/budget.xls"
(cd "$tmp/files" && PATH="$tmp/path:$PATH" exec bash -euo pipefail "$tmp/example.sh") > "$tmp/example.log" 2>&1 &
run=$!

signed() { [ -s "$tmp/files/report.doc.sig" ] && [ -s "$tmp/files/budget.xls.sig" ]; }
for _ in $(seq 600); do
  signed && break
  kill -0 $run 2>/dev/null || break
  sleep 0.1
done
if ! signed; then
  status=0
  kill -0 $run 2>/dev/null || wait $run || status=$?
  fail "the example signed nothing (exit status $status): $(cat "$tmp/example.log")
$(cat "$tmp/example.sh")"
fi
# The progress window stays until it is closed.
for _ in $(seq 600); do
  progress=$(xdotool search --onlyvisible --name '^Выполнение операции$' 2>/dev/null | head -1 || true)
  [ -n "$progress" ] && break
  kill -0 $run 2>/dev/null || break
  sleep 0.1
done
if [ -n "${progress:-}" ]; then
  xdotool windowfocus --sync "$progress"
  xdotool key Return
fi
for _ in $(seq 600); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
kill -0 $run 2>/dev/null && fail "the program did not end"
wait $run || fail "the example ended with status $?: $(cat "$tmp/example.log")"
run=

for name in report.doc budget.xls; do
  OPENSSL_CONF="$pki/openssl.cnf" openssl cms -verify -binary -inform DER -in "$tmp/files/$name.sig" \
    -CAfile "$pki/gost-ca.crt" -purpose any -out "$tmp/content" 2>"$tmp/openssl.err" ||
    fail "openssl refuses the signature of $name: $(cat "$tmp/openssl.err")"
  cmp -s "$tmp/content" "$tmp/files/$name" || fail "the signed content of $name differs"
done
left=$(find "$work" -maxdepth 1 -name 'fileslist_*' | head -1)
[ -z "$left" ] || fail "the list file was left: $left"
echo ok
