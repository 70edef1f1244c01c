#!/bin/sh
# Times whole-process recordings of the whole show against real time:
#
#   bench/record_speed.sh [BUILD_DIR] [RUNS] [OLD_ZINDELOR]
#
# Each of `--record DIR` (PNGs and WAV) and `--record FILE.mkv` (and, for
# comparison, .mp4, .webm and the show with no output) runs RUNS times
# (default 10) after one untimed run, with hyperfine; the table gives the
# median wall seconds and how many times faster than the show plays (its
# frames at 70.086 a second). OLD_ZINDELOR, another build's executable, adds
# its `--record DIR` for a before-and-after figure. Needs hyperfine and jq.
set -eu

build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
old=${3:-}
for tool in hyperfine jq; do
    command -v "$tool" >/dev/null || { echo "record_speed: needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"

./zindelor --headless --seed 1 --frame-hashes "$work/hashes.txt" >/dev/null
frames=$(wc -l <"$work/hashes.txt")
show_seconds=$(echo "$frames * 0.014268322" | bc -l)
printf 'the show: %d frames, %.2f s\n\n' "$frames" "$show_seconds"
printf '%-34s %10s %12s\n' "recording" "median s" "x real time"

time_one() {  # NAME COMMAND
    hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -rf $work/out $work/show.*" \
        --export-json "$work/t.json" "$2" >/dev/null 2>&1
    median=$(jq '.results[0].median' "$work/t.json")
    printf '%-34s %10.3f %12.1f\n' "$1" "$median" "$(echo "$show_seconds / $median" | bc -l)"
}

time_one "no output" "./zindelor --headless --seed 1"
[ -n "$old" ] && time_one "--record DIR ($(basename "$old"))" "$old --headless --seed 1 --record $work/out"
time_one "--record DIR" "./zindelor --headless --seed 1 --record $work/out"
for ext in mkv mp4 webm; do
    time_one "--record show.$ext" "./zindelor --headless --seed 1 --record $work/show.$ext"
done
