#!/usr/bin/env bash
# Writes the golden references under tests/golden/ anew from the release
# build, after a change that is meant to change the show or the tune.
#   tools/update-golden.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ZINDELOR_UPDATE_GOLDEN=1 build/zindelor_tests --gtest_filter='Golden.*'
rm -f tests/golden/*-ACTUAL
git status --short tests/golden
