#!/bin/sh
# Peak memory of the video recordings beside the FFmpeg command line
# encoding the same frames with the same encoders and settings:
#
#   bench/record_memory.sh [BUILD_DIR] [OLD_ZINDELOR]
#
# The show is recorded once as a folder (every frame as PNG, the sound as
# WAV); then each of `--record show.mkv`, `.mp4` and `.webm` runs, and
# ffmpeg encodes the folder's frames and sound into the same container.
# Peak resident memory and wall time of each process come from
# /usr/bin/time -v. OLD_ZINDELOR, another build's executable (with its
# libzindelor_video.so and zorpa.dat beside it), adds its recordings for a
# before-and-after figure. Needs GNU time and ffmpeg.
set -eu

build=$(cd "${1:-build}" && pwd)
old=${2:-}
for tool in /usr/bin/time ffmpeg; do
    command -v "$tool" >/dev/null || { echo "record_memory: needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"

# Prints "MiB seconds" of one run of the command.
measure() {
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" </dev/null || { cat "$work/time.txt" >&2; exit 1; }
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    printf '%.0f %s' "$(echo "$kb / 1024" | bc -l)" "$wall"
}

./zindelor --headless --seed 1 --record "$work/frames" >/dev/null
period=14268322
input="-framerate 1000000000/$period -i $work/frames/frame-%06d.png -i $work/frames/sound.wav"
input="$input -vf scale=640:400:flags=neighbor,setsar=5/6"
printf '%-6s %-28s %10s %10s %8s\n' "file" "command" "peak MiB" "wall" "/ffmpeg"
for spec in \
    "mkv|-c:v libx264rgb -preset ultrafast -qp 0 -pix_fmt bgr0 -c:a flac" \
    "mp4|-c:v libx264 -preset veryfast -crf 16 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 96k" \
    "webm|-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -lag-in-frames 0 -auto-alt-ref 0 -crf 20 -b:v 0 -pix_fmt yuv420p -c:a libopus"; do
    ext=${spec%%|*}
    # shellcheck disable=SC2086
    set -- $(measure ffmpeg -nostdin -loglevel error -y $input ${spec#*|} "$work/ffmpeg.$ext")
    ffmpeg_mib=$1
    printf '%-6s %-28s %10s %10s %8s\n' "$ext" "ffmpeg" "$1" "$2" "1.00"
    set -- $(measure ./zindelor --headless --seed 1 --record "$work/show.$ext")
    printf '%-6s %-28s %10s %10s %8.2f\n' "$ext" "zindelor --record" "$1" "$2" "$(echo "$1 / $ffmpeg_mib" | bc -l)"
    if [ -n "$old" ]; then
        set -- $(measure "$old" --headless --seed 1 --dir "$(dirname "$old")" --record "$work/old.$ext")
        printf '%-6s %-28s %10s %10s %8.2f\n' "$ext" "$(basename "$(dirname "$old")") --record" "$1" "$2" \
            "$(echo "$1 / $ffmpeg_mib" | bc -l)"
    fi
done
