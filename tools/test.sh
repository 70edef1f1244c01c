#!/usr/bin/env bash
# Checks the format of every tracked C++ file against .clang-format, then
# builds everything and runs every test: a release build, the web pages in
# headless chromium against it, a build with the address and
# undefined-behaviour sanitizers, the threaded parts under the thread
# sanitizer, and the loader's fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests
jobs=$(nproc)

# clang-format names each file that differs, with the lines.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "tools/test.sh: the files above differ from .clang-format: run clang-format -i FILE on each" >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
release_tests=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')

# The web build and its browser test, against the release build.
tools/web.sh --test

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZINDELOR_SANITIZE=ON -DZINDELOR_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
sanitize_tests=$(ctest --test-dir build-sanitize -N | sed -n 's/^Total Tests: //p')

# The threaded parts (the PNG pool, the sound ring, the video encoders) under
# the thread sanitizer: their tests only, in a build of what they need.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZINDELOR_THREAD_SANITIZE=ON -DZINDELOR_BENCH=OFF \
  -DZINDELOR_GENERATORS=OFF
cmake --build build-tsan -j "$jobs" --target zindelor_thread_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" build-tsan/zindelor_thread_tests \
  --gtest_filter='PngQueue.*:SoundRing.*:VideoWriter.*'

# The module loader under the fuzzer, for a bounded time.
fuzz_seconds=${ZINDELOR_FUZZ_SECONDS:-60}
tools/fuzz.sh "$fuzz_seconds"

# Reached only when every step above passed (set -e stops at the first failure).
echo "tools/test.sh: all passed: $release_tests tests in the release build, the web pages in chromium," \
  "$sanitize_tests under the sanitizers, the threaded parts under the thread sanitizer," \
  "$fuzz_seconds s of fuzzing the module loader"
