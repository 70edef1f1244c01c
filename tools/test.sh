#!/usr/bin/env bash
# Checks the format of every tracked C++ file against .clang-format, then
# builds everything and runs every test: a release build, the web pages in
# headless chromium against it, a build with the address and
# undefined-behaviour sanitizers, and the loader's fuzz target. Its builds
# treat warnings as errors. It leaves the tree as it found it: a file at the
# top that is untracked or not among the expected ones fails the run, before
# and after.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests
jobs=$(nproc)

# The top of the tree holds what is tracked there and nothing untracked, and
# the run adds no untracked file anywhere.
expected_top=".ci .clang-format .gitignore CMakeLists.txt README.md assets bench demo docs gfx gus host machine
  packaging platform player player_state replay sb storage tests tools web"
untracked() { git ls-files --others --exclude-standard; }
untracked_before=$(untracked)
check_tree() {
  local name bad=0
  while IFS= read -r name; do
    case " $(echo $expected_top) " in *" $name "*) ;; *) echo "tools/test.sh: unexpected at the top: $name" >&2; bad=1 ;; esac
  done < <(git ls-files | cut -d/ -f1 | sort -u)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    echo "tools/test.sh: untracked: $name" >&2
    bad=1
  done < <({ untracked | grep -v / || true; comm -13 <(echo "$untracked_before") <(untracked); } | sort -u)
  if [ $bad -ne 0 ]; then
    echo "tools/test.sh: the tree $1 holds files it should not (commit them, remove them or list them in .gitignore)" >&2
    exit 1
  fi
}
check_tree "before the run"

# clang-format names each file that differs, with the lines.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "tools/test.sh: the files above differ from .clang-format: run clang-format -i FILE on each" >&2
  exit 1
fi

# Runs the tests of build directory $1, its output kept in $1/ctest.log;
# prints how many ran and how many were skipped.
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" 2>&1 | tee "$1/ctest.log"
}
skipped() { grep -c '(Skipped)$' "$1/ctest.log" || true; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZINDELOR_WERROR=ON
cmake --build build -j "$jobs"
run_tests build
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

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZINDELOR_SANITIZE=ON -DZINDELOR_BENCH=OFF \
  -DZINDELOR_WERROR=ON
cmake --build build-sanitize -j "$jobs"
run_tests build-sanitize
sanitize_tests=$(ctest --test-dir build-sanitize -N | sed -n 's/^Total Tests: //p')

# The module loader under the fuzzer, for a bounded time.
fuzz_seconds=${ZINDELOR_FUZZ_SECONDS:-60}
tools/fuzz.sh "$fuzz_seconds"

check_tree "after the run"

# Reached only when every step above passed (set -e stops at the first failure).
echo "tools/test.sh: all passed: $release_tests tests in the release build ($(skipped build) skipped)," \
  "the web pages in chromium, $sanitize_tests under the sanitizers ($(skipped build-sanitize) skipped)," \
  "$fuzz_seconds s of fuzzing the module loader"
