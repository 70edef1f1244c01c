#!/usr/bin/env bash
# Builds the Debian package: a release build for /usr, then cpack.
#   tools/package.sh [BUILD_DIR]      (default build-deb; the .deb lands in it)
# Install it with: sudo apt install ./build-deb/zindelor_1.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
tools/setup.sh --package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZINDELOR_TESTS=OFF -DZINDELOR_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
ls "$build"/zindelor_*.deb
