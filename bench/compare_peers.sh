#!/bin/sh
# Whole-process render times of zindelor-play against two general module
# players, openmpt123 and xmp, on any collection of modules.
#
#   bench/compare_peers.sh [-b BUILD_DIR] [-o OLD_BUILD_DIR] [-r RUNS] [MODULE|FOLDER ...]
#
# Without modules it times the shipped song and the composer's 32-channel
# benchmark module; a folder stands for every *.mod file in it (not its
# subfolders). BUILD_DIR (default build/) must hold tools/play/zindelor-play,
# and tools/composer/zindelor-compose when the default modules are timed;
# nothing is built here. With -o, the zindelor-play of OLD_BUILD_DIR is timed
# too, as the row "before", so that a change is measured before and after in
# one run on a machine in one state. Each command runs RUNS times (default 15)
# after two untimed runs, the players taking turns round by round so that a
# busy machine slows all of them alike, and the median wall time is reported.
# A module that one of the players cannot render leaves that player's row out
# for it, and out of the totals.
#
# Two comparisons per module:
#
#   gus: ours through the UltraSound (stereo, at the card's own rate: 44100 Hz
#        with 14 voices, less with more; linear interpolation) against the
#        peers at 44100 Hz stereo, no ramping, with nearest-neighbour (":n")
#        and with linear (":l") interpolation;
#   sb:  ours through the Sound Blaster (mono, at the mixing rate the player
#        chooses, printed on its device line) against the peers at 22050 Hz
#        mono, nearest-neighbour.
#
# The table gives the seconds of audio each wrote (from its WAV header), the
# median wall seconds, how many times faster than real time that is, and for
# our rows that speed over the faster peer's (above 1: we are faster; a
# speed, not a time, as the players do not all find the same song length),
# against the nearest-neighbour peers and, for the UltraSound, the linear
# ones. The totals at the end add the audio and the medians of every module
# that all of a card's players rendered, and compare the speeds of the sums;
# the summary after them gives one line per card to read at a glance: ours
# over the faster peer (linear for the UltraSound) and over the build before.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
old=""
runs=15
usage() {
    echo "usage: $0 [-b BUILD_DIR] [-o OLD_BUILD_DIR] [-r RUNS] [MODULE|FOLDER ...]" >&2
    exit 2
}
while getopts b:o:r: flag; do
    case "$flag" in
        b) build=$OPTARG ;;
        o) old=$OPTARG ;;
        r) runs=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
case "$runs" in
    '' | *[!0-9]* | 0) usage ;;
esac

play=$build/tools/play/zindelor-play
old_play=${old:+$old/tools/play/zindelor-play}
for tool in "$play" $old_play; do
    if [ ! -x "$tool" ]; then
        echo "compare_peers: $tool is missing; build it first" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The modules, one a line, in $work/modules.
: >"$work/modules"
if [ $# -eq 0 ]; then
    compose=$build/tools/composer/zindelor-compose
    if [ ! -x "$compose" ]; then
        echo "compare_peers: $compose is missing; build $build first" >&2
        exit 2
    fi
    "$compose" --bench32 "$work/bench32.mod" >/dev/null
    printf '%s\n%s\n' "$here/assets/zorpa.dat" "$work/bench32.mod" >"$work/modules"
fi
for arg in "$@"; do
    if [ -d "$arg" ]; then
        found=0
        for file in "$arg"/*.mod "$arg"/*.MOD; do
            [ -f "$file" ] || continue
            echo "$file" >>"$work/modules"
            found=1
        done
        [ "$found" = 1 ] || echo "compare_peers: no .mod files in $arg" >&2
    elif [ -f "$arg" ]; then
        echo "$arg" >>"$work/modules"
    else
        echo "compare_peers: $arg is neither a file nor a folder" >&2
        exit 2
    fi
done
case "$(cat "$work/modules")" in
    *' '*)
        echo "compare_peers: module paths must not hold spaces" >&2
        exit 2
        ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }
peers=""
for peer in openmpt123 xmp; do
    if have "$peer"; then
        peers="$peers $peer"
    else
        echo "compare_peers: $peer is not installed; its rows are skipped" >&2
    fi
done

# The players of one card: the peers in each of their modes, then ours.
players_for() {  # card
    list=""
    for peer in $peers; do
        case "$1" in
            gus) list="$list $peer:n $peer:l" ;;
            sb) list="$list $peer:n" ;;
        esac
    done
    [ -n "$old" ] && list="$list before"
    echo "$list ours"
}

# The command line of one player for one comparison; OUT and FILE are filled in.
command_for() {  # player card out file
    case "$1:$2" in
        ours:gus) echo "$play $4 --card gus --wav $3" ;;
        ours:sb) echo "$play $4 --card sb --wav $3" ;;
        before:gus) echo "$old_play $4 --card gus --wav $3" ;;
        before:sb) echo "$old_play $4 --card sb --wav $3" ;;
        openmpt123:n:gus) echo "openmpt123 -q --batch --subsong 0 --samplerate 44100 --channels 2 --filter 1 --ramping 0 --no-float --force -o $3 $4" ;;
        openmpt123:l:gus) echo "openmpt123 -q --batch --subsong 0 --samplerate 44100 --channels 2 --filter 2 --ramping 0 --no-float --force -o $3 $4" ;;
        openmpt123:n:sb) echo "openmpt123 -q --batch --subsong 0 --samplerate 22050 --channels 1 --filter 1 --ramping 0 --no-float --force -o $3 $4" ;;
        xmp:n:gus) echo "xmp -q --nocmd -i nearest -f 44100 -o $3 $4" ;;
        xmp:l:gus) echo "xmp -q --nocmd -i linear -f 44100 -o $3 $4" ;;
        xmp:n:sb) echo "xmp -q --nocmd -i nearest -f 22050 -m -o $3 $4" ;;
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
    $1 </dev/null >/dev/null 2>&1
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

# The speed (audio seconds per wall second) of the faster of the peers in one
# mode (":n" or ":l") among "player wall audio" lines.
faster_peer() {  # file mode
    awk -v m="$2" '$1 ~ (m "$") && $2 > 0 && (best == "" || $3 / $2 > best) { best = $3 / $2 } END { print best }' "$1"
}

row() {  # module card player audio wall nearest-ratio linear-ratio
    times=$(awk -v a="$4" -v w="$5" 'BEGIN { printf "%.0fx", (w > 0 ? a / w : 0) }')
    printf '%-28s %-4s %-13s %9s %9s %9s %10s %10s\n' "$1" "$2" "$3" "$4" "$5" "$times" "$6" "$7"
}

ratio() {  # peer-speed ours-wall ours-audio
    [ -n "$1" ] && awk -v p="$1" -v w="$2" -v a="$3" 'BEGIN { printf "%.2f", (w > 0 ? a / w / p : 0) }'
}

# Per-module results, one line each: card player audio wall.
: >"$work/results"
printf '%-28s %-4s %-13s %9s %9s %9s %10s %10s\n' module card player "audio s" "wall s" realtime "vs nearest" "vs linear"
while read -r file; do
    name=$(basename "$file")
    for card in gus sb; do
        players=""
        for player in $(players_for "$card"); do
            cmd=$(command_for "$player" "$card" "$work/out.wav" "$file")
            if $cmd </dev/null >/dev/null 2>&1 && $cmd </dev/null >/dev/null 2>&1; then  # also warms the caches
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
                run_ns "$(command_for "$player" "$card" "$work/$player.wav" "$file")" >>"$work/$player.times"
            done
            round=$((round + 1))
        done
        : >"$work/walls"
        for player in $players; do
            echo "$player $(median "$work/$player.times") $(wav_seconds "$work/$player.wav")" >>"$work/walls"
        done
        nearest=$(faster_peer "$work/walls" :n)
        linear=$(faster_peer "$work/walls" :l)
        while read -r player wall audio; do
            rn=""
            rl=""
            if [ "$player" = ours ] || [ "$player" = before ]; then
                rn=$(ratio "$nearest" "$wall" "$audio" || true)
                rl=$(ratio "$linear" "$wall" "$audio" || true)
            fi
            row "$name" "$card" "$player" "$audio" "$wall" "$rn" "$rl"
            echo "$name $card $player $audio $wall $(echo $players | wc -w)" >>"$work/results"
        done <"$work/walls"
    done
done <"$work/modules"

# The line of one card at a glance: our speed over the totals, over the
# faster peer's (at linear interpolation for the UltraSound, the peers'
# own best mode for the Sound Blaster), and over the build before's.
summary() {  # card totals-file
    awk -v c="$1" '
        { speed[$1] = ($2 > 0 ? $3 / $2 : 0) }
        $1 ~ /:/ { mode = substr($1, index($1, ":")); if (speed[$1] > best[mode]) { best[mode] = speed[$1]; name[mode] = $1 } }
        END {
            if (!("ours" in speed)) exit
            m = (c == "gus" ? ":l" : ":n")
            line = sprintf("%-4s ours %.0fx real time", c, speed["ours"])
            if (best[m] > 0) line = line sprintf("; %.2fx the faster peer (%s)", speed["ours"] / best[m], name[m])
            if (speed["before"] > 0) line = line sprintf("; %.2fx the build before", speed["ours"] / speed["before"])
            print line
        }' "$2"
}

# Totals per card and player over the modules that every player of the card
# rendered (those with the full count of rows).
modules=$(wc -l <"$work/modules")
: >"$work/summary"
echo
echo "total over $modules modules:"
for card in gus sb; do
    full=$(echo $(players_for "$card") | wc -w)
    awk -v c="$card" -v f="$full" '$2 == c && $6 == f { a[$3] += $4; w[$3] += $5; if (!($3 in n)) order[++k] = $3; n[$3]++ }
        END { for (i = 1; i <= k; i++) print order[i], w[order[i]], a[order[i]], n[order[i]] }' "$work/results" >"$work/totals"
    [ -s "$work/totals" ] || continue
    nearest=$(faster_peer "$work/totals" :n)
    linear=$(faster_peer "$work/totals" :l)
    while read -r player wall audio count; do
        rn=""
        rl=""
        if [ "$player" = ours ] || [ "$player" = before ]; then
            rn=$(ratio "$nearest" "$wall" "$audio" || true)
            rl=$(ratio "$linear" "$wall" "$audio" || true)
        fi
        row "total ($count)" "$card" "$player" "$(printf '%.2f' "$audio")" "$(printf '%.4f' "$wall")" "$rn" "$rl"
    done <"$work/totals"
    summary "$card" "$work/totals" >>"$work/summary"
done
if [ -s "$work/summary" ]; then
    echo
    echo "summary (speed over the totals, median of $runs rounds):"
    cat "$work/summary"
fi
