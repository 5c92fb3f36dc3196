#!/usr/bin/env bash
# Installs what the build needs and runs every test in two builds: with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and the build a user makes by hand as the README
# describes it (build/: no sanitizers, the default build type), whose linker differs (it drops
# libraries of which a program uses no symbol). Both are tested even when the first fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0

build=${OSTREL_TEST_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=1

plain=${OSTREL_TEST_PLAIN_BUILD_DIR:-build}
cmake -S . -B "$plain" -G Ninja >/dev/null
cmake --build "$plain"
ctest --test-dir "$plain" --output-on-failure -j"$jobs" || status=1

exit "$status"
