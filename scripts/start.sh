#!/usr/bin/env bash
# Installs the packages the build needs, builds the program in Release (build-release/) and
# starts it with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
cmake --build build-release --target ostrel ostrel-certtool
exec build-release/bin/ostrel "$@"
