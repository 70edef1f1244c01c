#!/usr/bin/env bash
# Builds the web pages into build-web/ with Debian's emscripten, offline:
#   tools/web.sh           the site: index.html (the demo), player.html, zindelor.js, zindelor.wasm
#   tools/web.sh --test    and then drives both pages in headless chromium against the
#                          native build in build/ (which must be built already)
# The objects go to build-web-obj/. Serve the site from 127.0.0.1, for example:
#   python3 -m http.server -d build-web 8000 --bind 127.0.0.1
set -euo pipefail
cd "$(dirname "$0")/.."
test_too=false
case "${1:-}" in
  --test) test_too=true ;;
  "") ;;
  *) echo "usage: tools/web.sh [--test]" >&2; exit 2 ;;
esac

# Debian's emscripten runs its JavaScript tools with the system's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
if ! command -v em++ >/dev/null || [ ! -f "$toolchain" ]; then
  echo "tools/web.sh: Debian's emscripten is missing (tools/setup.sh --tests installs it)" >&2
  exit 1
fi
site=$PWD/build-web
# The build runs its embedder under this node (the toolchain's own choice
# passes an option that newer node versions refuse).
cmake -S . -B build-web-obj -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" -DZINDELOR_WEB_SITE="$site" >/dev/null
# JOBS: how many compilers at once (all the cores by default).
cmake --build build-web-obj -j "${JOBS:-$(nproc)}"
wasm=$(stat -c %s "$site/zindelor.wasm")
js=$(stat -c %s "$site/zindelor.js")
echo "tools/web.sh: $site: zindelor.wasm $wasm bytes + zindelor.js $js bytes = $((wasm + js)) bytes" \
  "(the program, the player and every asset; the pages and the worklet are the rest)"

if $test_too; then
  if [ ! -x build/zindelor ] || [ ! -x build/tools/play/zindelor-play ] || [ ! -x build/zindelor-web-fixtures ]; then
    echo "tools/web.sh: --test compares with the native build: build build/ first" >&2
    exit 1
  fi
  if [ ! -d tests/web/node_modules ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
  fi
  node tests/web/browser_test.js "$site" build build-web-shots
fi
