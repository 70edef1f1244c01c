#!/bin/sh
# Checks that two builds of zindelor-play render the same bytes: the shipped
# song and the composer's 32-channel module, and any modules named (a folder
# stands for the *.mod files in it), through every card kind. Run it before
# and after a change to the sound path that must not change the sound.
#
#   bench/compare_renders.sh [-s SECONDS] OLD_BUILD NEW_BUILD [MODULE|FOLDER ...]
#
# -s renders SECONDS of each (exactly that long) instead of the whole song,
# for two builds whose whole renders differ in length only.
#
# NEW_BUILD must also hold tools/composer/zindelor-compose. The exit status
# is 0 when every render matches, 1 otherwise.
set -eu

length=""
if [ "${1:-}" = "-s" ] && [ $# -ge 2 ]; then
    length="--seconds $2"
    shift 2
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 [-s SECONDS] OLD_BUILD NEW_BUILD [MODULE|FOLDER ...]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
old=$1/tools/play/zindelor-play
new=$2/tools/play/zindelor-play
compose=$2/tools/composer/zindelor-compose
for tool in "$old" "$new" "$compose"; do
    if [ ! -x "$tool" ]; then
        echo "compare_renders: $tool is missing" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$compose" --bench32 "$work/bench32.mod" >/dev/null
shift 2
printf '%s\n%s\n' "$here/assets/zorpa.dat" "$work/bench32.mod" >"$work/modules"
for arg in "$@"; do
    if [ -d "$arg" ]; then
        for file in "$arg"/*.mod "$arg"/*.MOD; do
            [ -f "$file" ] && echo "$file" >>"$work/modules"
        done
    else
        echo "$arg" >>"$work/modules"
    fi
done

status=0
while read -r file; do
    for card in gus sb sbpro sb16; do
        # shellcheck disable=SC2086 # $length is the option and its value, or nothing
        "$old" "$file" --card "$card" $length --wav "$work/old.wav" </dev/null >/dev/null
        # shellcheck disable=SC2086
        "$new" "$file" --card "$card" $length --wav "$work/new.wav" </dev/null >/dev/null
        if cmp -s "$work/old.wav" "$work/new.wav"; then
            echo "same       $(basename "$file") $card"
        else
            echo "DIFFERENT  $(basename "$file") $card"
            status=1
        fi
    done
done <"$work/modules"
exit $status
