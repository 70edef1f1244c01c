#!/bin/sh
# Checks that two builds of the demo run the same headless show: the same
# hash for every frame and the same sound, for every card kind. Run it
# before and after a change that must not change what the show gives.
#
#   bench/compare_show.sh OLD_BUILD NEW_BUILD
#
# Each build's folder must hold zindelor and zorpa.dat (as a build does).
# The exit status is 0 when every card's frames and sound match, 1 otherwise.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 OLD_BUILD NEW_BUILD" >&2
    exit 2
fi
for build in "$1" "$2"; do
    if [ ! -x "$build/zindelor" ] || [ ! -f "$build/zorpa.dat" ]; then
        echo "compare_show: $build/zindelor or $build/zorpa.dat is missing" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for card in gus sb sbpro sb16 none; do
    for side in old new; do
        if [ "$side" = old ]; then build=$1; else build=$2; fi
        "$build/zindelor" --headless --seed 1 --card "$card" --dir "$build" \
            --frame-hashes "$work/$side.hashes" --wav "$work/$side.wav" </dev/null >/dev/null 2>&1
    done
    frames=$(wc -l <"$work/new.hashes")
    if cmp -s "$work/old.hashes" "$work/new.hashes" && cmp -s "$work/old.wav" "$work/new.wav"; then
        echo "same       $card ($frames frames)"
    else
        echo "DIFFERENT  $card"
        status=1
    fi
done
exit $status
