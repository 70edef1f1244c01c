#!/usr/bin/env bash
# Checks the format of every tracked C++ file against .clang-format, then
# builds everything and runs every test: a release build, the web pages in
# headless chromium against it, a build with the address and
# undefined-behaviour sanitizers, and the loader's fuzz target.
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

# The .deb, and the libraries it must name: SDL2 is loaded at run time, so
# only the package's own list can bring it.
tools/package.sh build-deb >/dev/null
dpkg-deb -f build-deb/zindelor_*.deb Depends | grep -q libsdl2 || {
  echo "tools/test.sh: the .deb does not depend on SDL2" >&2
  exit 1
}

# The web build and its browser test, against the release build.
tools/web.sh --test

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZINDELOR_SANITIZE=ON -DZINDELOR_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
sanitize_tests=$(ctest --test-dir build-sanitize -N | sed -n 's/^Total Tests: //p')

# The module loader under the fuzzer, for a bounded time.
fuzz_seconds=${ZINDELOR_FUZZ_SECONDS:-60}
tools/fuzz.sh "$fuzz_seconds"

# Reached only when every step above passed (set -e stops at the first failure).
echo "tools/test.sh: all passed: $release_tests tests in the release build, the web pages in chromium," \
  "$sanitize_tests under the sanitizers, $fuzz_seconds s of fuzzing the module loader"
