#!/usr/bin/env bash
# What yielding to the page costs: the web build as it is (Asyncify at the
# retrace wait) against one that never yields (usable headless only),
# timed over whole headless shows under node with hyperfine, and the size
# of the two modules. Builds both into build-web-bench/.
#   bench/web_asyncify.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
for variant in ON OFF; do
  cmake -S . -B "build-web-bench/obj-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" \
    -DZINDELOR_WEB_ASYNCIFY=$variant -DZINDELOR_WEB_SITE="$PWD/build-web-bench/site-$variant" >/dev/null
  cmake --build "build-web-bench/obj-$variant" -j "$(nproc)" >/dev/null
  echo "asyncify $variant: zindelor.wasm $(stat -c %s "build-web-bench/site-$variant/zindelor.wasm") bytes"
done
hyperfine -N --warmup 2 --runs "$runs" \
  -n asyncify "node bench/web_headless.js build-web-bench/site-ON" \
  -n no-yield "node bench/web_headless.js build-web-bench/site-OFF"
