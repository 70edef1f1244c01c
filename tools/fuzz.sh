#!/usr/bin/env bash
# Builds the loader's fuzz target with clang in its own build directory and
# runs it for SECONDS (default 60) on the seed corpus and the kept inputs of
# tests/fuzz-regressions. Afterwards every input that reached code none of
# the kept ones reaches is copied to fuzz-finds/ in the build directory, or
# with --keep to tests/fuzz-regressions, which a test loads on every run:
# commit what --keep adds.
#   tools/fuzz.sh [--keep] [SECONDS]
# ZINDELOR_FUZZ_BUILD chooses the build directory (default build-fuzz).
set -euo pipefail
keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZINDELOR_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINDELOR_TESTS=OFF -DZINDELOR_BENCH=OFF -DZINDELOR_GENERATORS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target zindelor-fuzz-loader zindelor-fuzz-seeds

corpus=$build/fuzz-corpus
seeds=$build/fuzz-seeds
"$build/tools/fuzz/zindelor-fuzz-seeds" "$seeds"
mkdir -p "$corpus"
cd "$build"
kept=$root/tests/fuzz-regressions
"$build/tools/fuzz/zindelor-fuzz-loader" -max_total_time="$seconds" -max_len=200000 -timeout=20 \
  -print_final_stats=1 "$corpus" "$seeds" "$kept"
# The merge writes into its first folder what the others add to it: a copy
# of the kept inputs, so that what is new can be told from what was there.
finds=$build/fuzz-finds
rm -rf "$finds" "$build/fuzz-merged"
cp -r "$kept" "$build/fuzz-merged"
"$build/tools/fuzz/zindelor-fuzz-loader" -merge=1 -max_len=200000 "$build/fuzz-merged" "$corpus" 2>/dev/null
mkdir -p "$finds"
for input in "$build/fuzz-merged"/*; do
  [ -e "$kept/$(basename "$input")" ] || cp "$input" "$finds/"
done
rm -rf "$build/fuzz-merged"
found=$(ls "$finds" | wc -l)
if $keep; then
  cp "$finds"/* "$kept/" 2>/dev/null || true
  echo "tools/fuzz.sh: $found new inputs kept in tests/fuzz-regressions"
else
  echo "tools/fuzz.sh: $found new inputs in $finds (tools/fuzz.sh --keep adds them to tests/fuzz-regressions)"
fi
