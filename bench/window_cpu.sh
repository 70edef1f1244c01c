#!/bin/sh
# Measures what the windowed show costs: the zindelor process's CPU time
# (user + system, all its threads) over a stretch of wall time, as a
# percentage of one core. Run it against an X server, e.g. Xvfb:
#
#   Xvfb :71 -screen 0 1280x1024x24 &
#   DISPLAY=:71 bench/window_cpu.sh build [SECONDS] [SHOT.png] [ARGS...]
#
# The sound goes to SDL's disk driver (a file in a scratch directory), so no
# sound card is needed. It waits 3 s for the window to settle, measures for
# SECONDS (default 20), then optionally saves a screenshot of the whole
# screen (needs xwd and ImageMagick's convert) and stops the show. Further
# arguments go to zindelor (e.g. --scale 2); SDL_RENDER_DRIVER and the like
# are passed through from the environment.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD [SECONDS] [SHOT.png] [ZINDELOR_ARGS...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-20}
shot=${3:-}
[ $# -ge 3 ] && shift 3 || shift $#
if [ -z "${DISPLAY:-}" ]; then
    echo "window_cpu: set DISPLAY to an X server" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

(cd "$build" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" exec ./zindelor "$@") \
    >"$work/out.txt" 2>&1 &
pid=$!
sleep 3
start=$(ticks "$pid")
sleep "$seconds"
end=$(ticks "$pid")
if [ -n "$shot" ]; then
    xwd -root -display "$DISPLAY" | convert xwd:- "$shot"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "zindelor: %.1f%% of one core over %d s\n", 100 * t / hz / s, s }'
