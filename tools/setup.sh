#!/usr/bin/env bash
# Installs the Debian packages that are missing: those that building and
# running need, with --tests also those that only the tests use (the
# format check, the web pages' toolchain and browser, node's npm, tmux, and
# the .deb's tools), and with --package those that building the .deb needs.
#   tools/setup.sh [--tests | --package]
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libsdl2-dev libpng-dev libxxhash-dev libavformat-dev
  libavcodec-dev libswresample-dev libavutil-dev libgtest-dev libbenchmark-dev)
if [ "${1:-}" = "--tests" ]; then
  packages+=(clang-format emscripten chromium sox ffmpeg tmux)
  # The browser test runs under node with npm; a node from elsewhere may bring its own npm.
  command -v npm >/dev/null || packages+=(npm)
fi
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "tools/setup.sh: installing ${missing[*]}"
  # apt's progress goes to a log, shown only when something fails.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    echo "tools/setup.sh: installing the packages failed" >&2
    exit 1
  fi
fi
