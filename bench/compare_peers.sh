#!/bin/sh
# Whole-process render times of zindelor-play against two general module
# players, openmpt123 and xmp, on the shipped song and on the composer's
# 32-channel benchmark module.
#
#   bench/compare_peers.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/) must hold tools/play/zindelor-play and
# tools/composer/zindelor-compose; nothing is built here. Each command runs
# RUNS times (default 15) after two untimed runs, the players taking turns
# round by round so that a busy machine slows all of them alike, and the
# median wall time is reported. Two comparisons per module:
#
#   gus: ours through the UltraSound (stereo, at the card's own rate: 44100 Hz
#        with 14 voices, less with more) against the peers at 44100 Hz stereo,
#        nearest-neighbour or linear, no ramping;
#   sb:  ours through the Sound Blaster (mono, at the mixing rate the player
#        chooses, printed on its device line) against the peers at 22050 Hz
#        mono.
#
# The table gives the seconds of audio each wrote (from its WAV header), the
# median wall seconds, how many times faster than real time that is, and for
# our rows the ratio of the faster peer's time to ours (above 1: we are faster).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-15}
play=$build/tools/play/zindelor-play
compose=$build/tools/composer/zindelor-compose
song=$here/assets/zorpa.dat

for tool in "$play" "$compose"; do
    if [ ! -x "$tool" ]; then
        echo "compare_peers: $tool is missing; build $build first" >&2
        exit 2
    fi
done
if [ ! -f "$song" ]; then
    echo "compare_peers: $song is missing" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$compose" --bench32 "$work/bench32.mod" >/dev/null

have() { command -v "$1" >/dev/null 2>&1; }
peers=""
for peer in openmpt123 xmp; do
    if have "$peer"; then
        peers="$peers $peer"
    else
        echo "compare_peers: $peer is not installed; its rows are skipped" >&2
    fi
done

# The command line of one player for one comparison; OUT and FILE are filled in.
command_for() {  # player card out file
    case "$1:$2" in
        ours:gus) echo "$play $4 --card gus --wav $3" ;;
        ours:sb) echo "$play $4 --card sb --wav $3" ;;
        openmpt123:gus) echo "openmpt123 -q --batch --subsong 0 --samplerate 44100 --channels 2 --filter 1 --ramping 0 --no-float --force -o $3 $4" ;;
        openmpt123:sb) echo "openmpt123 -q --batch --subsong 0 --samplerate 22050 --channels 1 --filter 1 --ramping 0 --no-float --force -o $3 $4" ;;
        xmp:gus) echo "xmp -q --nocmd -i nearest -f 44100 -o $3 $4" ;;
        xmp:sb) echo "xmp -q --nocmd -i nearest -f 22050 -m -o $3 $4" ;;
    esac
}

# Little-endian unsigned integer of `2` or `4` bytes at an offset of a file.
le() {  # file offset size
    od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' \n'
}

# Seconds of audio in a PCM WAV file: the data chunk over the byte rate.
wav_seconds() {
    file=$1
    size=$(wc -c <"$file")
    at=12
    rate=0
    while [ $((at + 8)) -le "$size" ]; do
        id=$(dd if="$file" bs=1 skip="$at" count=4 2>/dev/null)
        length=$(le "$file" $((at + 4)) 4)
        case "$id" in
            "fmt ") rate=$(le "$file" $((at + 16)) 4) ;;
            data)
                [ "$length" -gt $((size - at - 8)) ] && length=$((size - at - 8))
                awk -v b="$length" -v r="$rate" 'BEGIN { printf "%.2f", (r > 0 ? b / r : 0) }'
                return
                ;;
        esac
        at=$((at + 8 + length + length % 2))
    done
    echo "?"
}

# Wall nanoseconds of one run of a command, less the cost of timing nothing.
run_ns() {  # command
    start=$(date +%s%N)
    $1 >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start - idle))
}

median() {  # file of numbers, one a line
    sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.4f", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) / 1e9 }'
}

idle=0
: >"$work/idle"
for i in 1 2 3 4 5; do run_ns true >>"$work/idle"; done
idle=$(sort -n "$work/idle" | sed -n 3p)

printf '%-12s %-5s %-11s %9s %9s %10s %12s\n' module card player "audio s" "wall s" realtime "peer / ours"
for file in "$song" "$work/bench32.mod"; do
    name=$(basename "$file")
    for card in gus sb; do
        players=""
        for player in $peers ours; do
            cmd=$(command_for "$player" "$card" "$work/$player-$card.wav" "$file")
            if $cmd >/dev/null 2>&1 && $cmd >/dev/null 2>&1; then  # also warms the caches
                players="$players $player"
                : >"$work/$player.times"
            else
                echo "compare_peers: '$cmd' failed; its row is skipped" >&2
            fi
        done
        # Round after round, each player once a round, so that a change in the
        # machine's load falls on all of them alike.
        round=0
        while [ "$round" -lt "$runs" ]; do
            for player in $players; do
                run_ns "$(command_for "$player" "$card" "$work/$player-$card.wav" "$file")" >>"$work/$player.times"
            done
            round=$((round + 1))
        done
        best=""
        for player in $players; do
            audio=$(wav_seconds "$work/$player-$card.wav")
            wall=$(median "$work/$player.times")
            times=$(awk -v a="$audio" -v w="$wall" 'BEGIN { printf "%.0fx", (w > 0 ? a / w : 0) }')
            ratio=""
            if [ "$player" = ours ] && [ -n "$best" ]; then
                ratio=$(awk -v p="$best" -v w="$wall" 'BEGIN { printf "%.2f", p / w }')
            elif [ "$player" != ours ]; then
                best=$(awk -v b="$best" -v w="$wall" 'BEGIN { print ((b == "" || w < b) ? w : b) }')
            fi
            printf '%-12s %-5s %-11s %9s %9s %10s %12s\n' "$name" "$card" "$player" "$audio" "$wall" "$times" "$ratio"
        done
    done
done
