#!/usr/bin/env bash
# Builds everything and runs every test: a release build, a build with the
# address and undefined-behaviour sanitizers, and the loader's fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZINDELOR_SANITIZE=ON -DZINDELOR_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The module loader under the fuzzer, for a bounded time.
tools/fuzz.sh "${ZINDELOR_FUZZ_SECONDS:-60}"
