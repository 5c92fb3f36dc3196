#!/usr/bin/env bash
# Every script of bench/ runs to its end at a tiny size (1 MiB, three files, one run each, two of
# the archive task, whose second run meets the first one's outputs) and prints its ratios, with exactly the programs that the README's benchmark build line makes: the
# build's programs of those names, and no other, are what a script finds in its BUILD_DIR, so a
# script that needs a program the README does not build stops here as it would for a user.
#   scripts_check.sh SOURCE_DIR BUILD_DIR [RSS_GOAL_MIB]
# RSS_GOAL_MIB (default 64) is the archive task's peak resident set goal that run_archive.sh
# checks; a build with sanitizers needs more room than the goal of a Release build. BENCH_PKI (a
# PKI that kestrum/tests/support/make_pki.sh made) saves making one.
# Then the tools that run the program's tasks are asked to do what would need a question: each
# refuses it, says so and fails, where a question left open would wait for ever. Last, the
# verification tool's judgement (every signature, against the number expected), where the
# signing-task and archive-task tools write, and the archive-task tool over relative names.
set -uo pipefail
src=${1:?source folder}
build=${2:?build folder}
export RSS_GOAL_MIB=${3:-64}
export SIZE_MIB=1 FILES=3

view=$(mktemp -d)
trap 'rm -rf "$view"' EXIT
mkdir "$view/bin"
line=$(grep -m1 -E '^[[:space:]]*ninja -C build-bench ' "$src/README.md") ||
  { echo "FAIL: the README has no line that builds the benchmark (ninja -C build-bench ...)" >&2; exit 1; }
targets=${line#*build-bench }
targets=${targets%%#*}
for target in $targets; do
  [ -x "$build/bin/$target" ] || { echo "FAIL: the README builds $target, which the build does not make" >&2; exit 1; }
  ln -s "$build/bin/$target" "$view/bin/$target"
done

status=0
# run SCRIPT RATIOS RUNS: the script, with REPEAT=RUNS, ends with status 0 and prints at least
# RATIOS ratios.
run() {
  local script=$1 wanted=$2 runs=$3 out rc ratios
  out=$(REPEAT=$runs sh "$src/bench/$script" "$view" 2>&1)
  rc=$?
  ratios=$(printf '%s\n' "$out" | grep -oE 'ratio( task/library)? +[0-9]+\.[0-9]+' | wc -l)
  if [ "$rc" -ne 0 ] || [ "$ratios" -lt "$wanted" ]; then
    printf '%s\n' "$out" >&2
    echo "FAIL: bench/$script ended with status $rc and printed $ratios of $wanted ratios" >&2
    status=1
  else
    printf '%s\n' "$out"
    echo "bench/$script: status 0, $ratios ratios"
  fi
}
# Hashing, signing, verification and the ciphers (7 and 7 rows), and the signing task.
run run.sh 15 1
# The three kinds of input of the archive-and-encrypt task.
run run_archive.sh 3 2
# The verification task, and the task inside one process.
run run_verify.sh 3 1
# The unpacking of the four archives against unzip.
run run_unzip.sh 16 1
# The settings file's reading: two sizes, and the reads of a signing in one use and each alone.
run run_settings.sh 4 1

# refused NAME COMMAND...: the command ends (within a bound) with a failure that names the
# refused question.
refused() {
  local name=$1 out rc
  shift
  out=$(cd "$view/work" && timeout 120 "$@" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] || ! printf '%s
' "$out" | grep -q 'a benchmark asks nothing; refused'; then
    printf '%s
' "$out" >&2
    echo "FAIL: $name: status $rc$([ "$rc" -eq 124 ] && echo ' (it waited for an answer)'), no refused question" >&2
    status=1
  else
    echo "$name: the question was refused"
  fi
}
mkdir -p "$view/work/pki" "$view/work/xdg"
if [ -n "${BENCH_PKI:-}" ]; then
  cp -R "$BENCH_PKI/." "$view/work/pki/"
else
  sh "$src/kestrum/tests/support/make_pki.sh" "$view/work/pki" "$build/bin/ostrel-certtool" >/dev/null 2>&1 ||
    { echo "FAIL: the test PKI cannot be made" >&2; exit 1; }
fi
export OSTREL_CRYPT_ROOT="$view/work/pki/root" XDG_DATA_HOME="$view/work/xdg"
head -c 4096 /dev/urandom >"$view/work/data.bin"
# The task's own archive of one file exists: may it be replaced?
echo "an earlier archive" >"$view/work/data.bin.zip.enc"
refused "an existing archive" "$view/bin/ostrel_bench_archive" "$view/work/out.zip.enc" "$view/work/pki/recipient.der" \
  "$view/work/data.bin"
# A file without a signature: which detached signature belongs to it?
refused "a file without its signature" "$view/bin/ostrel_bench_verify" "$view/work/data.bin"

# fails NAME COMMAND...: the command ends with a failure; passes NAME COMMAND...: with status 0.
fails() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    echo "FAIL: $name: status 0" >&2
    status=1
  else
    echo "$name: refused ($(printf '%s' "$out" | tail -n 1))"
  fi
}
passes() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    echo "$name: status 0"
  else
    printf '%s\n' "$out" >&2
    echo "FAIL: $name" >&2
    status=1
  fi
}

# The verification tool judges every signature of the result tree against the number expected
# (one for each file unless given): an archive of three signed files holds three, all valid.
work=$view/work
for i in 1 2 3; do
  head -c 1000 /dev/urandom >"$work/f$i.bin"
  "$build/bin/ostrel_bench" sign-attach "$work/f$i.bin" "$work/f$i.bin.sig" "$work/pki/signer.der" 0x801E >/dev/null
done
# One signed byte of the second file's copy changed: its signature is invalid.
cp "$work/f2.bin.sig" "$work/bad.bin.sig"
python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
data = bytearray(open(work + "/bad.bin.sig", "rb").read())
content = data.find(open(work + "/f2.bin", "rb").read()[:16])
assert content >= 0, "the signed content is not in the signature"
data[content + 8] ^= 1
open(work + "/bad.bin.sig", "wb").write(data)
for name, members in (("three", ["f1", "f2", "f3"]), ("mixed", ["f1", "bad", "f3"])):
    with zipfile.ZipFile(work + "/" + name + ".zip", "w") as archive:
        for member in members:
            archive.write(work + "/" + member + ".bin.sig", member + ".bin.sig")
PY
passes "an archive of three signed files, three signatures" \
  "$view/bin/ostrel_bench_verify" --signatures 3 "$work/three.zip"
passes "two signed files, one signature each" "$view/bin/ostrel_bench_verify" "$work/f1.bin.sig" "$work/f3.bin.sig"
fails "an archive of three signed files, one signature expected" "$view/bin/ostrel_bench_verify" "$work/three.zip"
fails "an archive with an invalid signature" "$view/bin/ostrel_bench_verify" --signatures 3 "$work/mixed.zip"
fails "an invalid signature" "$view/bin/ostrel_bench_verify" "$work/bad.bin.sig"

# The signing-task tool writes into a temporary folder of its own, removed at the end: nothing
# beside itself (its settings file, in run.sh's runs too, stays the copy of the installation's
# that the build made), nothing in the caller's $XDG_DATA_HOME or $TMPDIR; only its output,
# which openssl verifies.
mkdir "$work/own-tmp" "$work/own-xdg"
passes "the signing task" env TMPDIR="$work/own-tmp" XDG_DATA_HOME="$work/own-xdg" \
  "$view/bin/ostrel_bench_signtask" "$work/f1.bin" "$work/pki/signer.der" attached
cmp -s "$src/product/resources/ostrel.ini" "$build/bin/ostrel_bench_signtask.ini" ||
  { echo "FAIL: the signing task wrote its settings file beside itself" >&2; status=1; }
for folder in own-tmp own-xdg; do
  left=$(find "$work/$folder" -mindepth 1 | head -5)
  [ -z "$left" ] || { echo "FAIL: the signing task left $left" >&2; status=1; }
done
OPENSSL_CONF=$work/pki/openssl.cnf openssl cms -verify -binary -inform DER -in "$work/f1.bin.sig" \
  -CAfile "$work/pki/gost-ca.crt" -purpose any -out /dev/null 2>/dev/null ||
  { echo "FAIL: openssl rejects the signing task's signature" >&2; status=1; }

# The archive-task tool takes names as given, relative ones from the current folder, and writes
# into a temporary folder of its own, removed at the end: nothing in the caller's home (where Qt
# would keep the history of the save dialog that several files are archived through, in
# ~/.config), $XDG_DATA_HOME or $TMPDIR; only its output, which openssl opens into an archive of
# the two files that python3's zipfile reads back.
mkdir "$work/own-home" "$work/names"
rm -rf "$work/own-tmp" "$work/own-xdg"
mkdir "$work/own-tmp" "$work/own-xdg"
head -c 3000 /dev/urandom >"$work/names/one.bin"
head -c 5000 /dev/urandom >"$work/names/two.bin"
passes "the archive task over relative names" env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$work/own-home" \
  TMPDIR="$work/own-tmp" XDG_DATA_HOME="$work/own-xdg" \
  sh -c 'cd "$1" && exec "$2" pair.zip.enc "$3" one.bin two.bin' sh "$work/names" "$view/bin/ostrel_bench_archive" \
  "$work/pki/recipient.der"
for folder in own-home own-tmp own-xdg; do
  left=$(find "$work/$folder" -mindepth 1 | head -5)
  [ -z "$left" ] || { echo "FAIL: the archive task left $left" >&2; status=1; }
done
if OPENSSL_CONF=$work/pki/openssl.cnf openssl cms -decrypt -binary -inform DER -in "$work/names/pair.zip.enc" \
  -recip "$work/pki/recipient.crt" -inkey "$work/pki/recipient.key" -out "$work/names/pair.zip" 2>/dev/null; then
  python3 - "$work/names" <<'PY' || { echo "FAIL: the archive of the relative names is not theirs" >&2; status=1; }
import sys, zipfile
folder = sys.argv[1]
archive = zipfile.ZipFile(folder + "/pair.zip")
assert archive.namelist() == ["one.bin", "two.bin"], archive.namelist()
for name in archive.namelist():
    assert archive.read(name) == open(folder + "/" + name, "rb").read(), name
PY
else
  echo "FAIL: openssl cannot open the archive task's output over relative names" >&2
  status=1
fi
exit "$status"
