#!/usr/bin/env bash
# Fault sweep: the outputs of both programs under each fault (a full disk, a
# read-only folder, a name too long, the module as the output directly or by
# a link, /dev/full, the module as standard output, a closed pipe, SIGKILL,
# two writers on one name, a FIFO, a folder or a device as the module). A
# line per case: the exit code, stderr's line count and what the name holds
# afterwards, then OK or BAD by the rule "one line, a non-zero exit, nothing
# under the name, the module as it was"; the runs that end otherwise say
# what they left. Mounts two small tmpfs, so it runs as root.
#
#   bench/fault_sweep.sh [BUILD_DIR]
B=$(cd "${1:-build}" && pwd)
TOOL=$B/tools/play/zindelor-play
DEMO=$B/zindelor
W=$(mktemp -d -t zindelor-faults-XXXXXX)
mkdir -p $W/run $W/small $W/ro
cp $B/zorpa.dat $W/run/zorpa.dat
MOD=$W/run/zorpa.dat
SUM=$(sha256sum $MOD | cut -c1-16)
mount -t tmpfs -o size=300k tmpfs $W/small
mount -t tmpfs -o ro,size=1m tmpfs $W/ro
trap 'umount $W/small $W/ro 2>/dev/null; rm -rf $W' EXIT
bad=0; n=0
# check NAME CODE ERRFILE: a failed run leaves nothing (or the old "old" content) under NAME
check() {
  local name=$1 code=$2 err=$3 what=$4 held
  n=$((n+1))
  if [ -e "$name" ]; then held="$(head -c 4 "$name" 2>/dev/null | tr -c 'A-Za-z0-9' .)"; [ -d "$name" ] && held="folder"; else held="absent"; fi
  local lines; lines=$(wc -l < $err)
  local verdict=OK
  if [ "$code" -eq 0 ]; then verdict="BAD(exit 0)"; fi
  if [ "$lines" -ne 1 ]; then verdict="BAD($lines lines)"; fi
  if [ "$held" != absent ] && [ "$held" != old. ] && [ "$held" != folder ] && [ "${5:-}" != device ]; then verdict="BAD(left $held)"; fi
  if [ "$(sha256sum $MOD | cut -c1-16)" != "$SUM" ]; then verdict="BAD(module changed)"; fi
  [ "$verdict" = OK ] || bad=$((bad+1))
  printf '%-62s exit %-3s %s lines, name: %-7s %s\n' "$what" "$code" "$lines" "$held" "$verdict"
  [ "$verdict" = OK ] || sed 's/^/      /' $err
}
E=$W/err
# --- full disk
for o in "tool --wav" "demo --wav" "demo --record mkv" "demo --record dir" "demo --frame-hashes" "demo --png"; do
  rm -rf $W/small/*; echo old > $W/small/out.old; head -c 280000 /dev/zero > $W/small/filler 2>/dev/null
  case $o in
    "tool --wav") $TOOL $MOD --card gus --wav $W/small/out >/dev/null 2>$E; c=$?; f=$W/small/out ;;
    "demo --wav") $DEMO --headless --dir $W/run --wav $W/small/out >/dev/null 2>$E; c=$?; f=$W/small/out ;;
    "demo --record mkv") $DEMO --headless --dir $W/run --record $W/small/out.mkv >/dev/null 2>$E; c=$?; f=$W/small/out.mkv ;;
    "demo --record dir") $DEMO --headless --dir $W/run --record $W/small/rec >/dev/null 2>$E; c=$?; f=$W/small/rec ;;
    "demo --frame-hashes") $DEMO --headless --dir $W/run --frame-hashes $W/small/h >/dev/null 2>$E; c=$?; f=$W/small/h ;;
    "demo --png") $DEMO --headless --dir $W/run --png 1,500,1000,1500,2000,2500,3000,3500 $W/small/p >/dev/null 2>$E; c=$?; f=$W/small/p/frame-003500.png ;;
  esac
  check $f $c $E "full disk: $o"
  left=$(ls -A $W/small | grep -v '^out.old$' | grep -v '^p$' | grep -v '^filler$' | tr '\n' ' '); [ -z "$left" ] || echo "      also left: $left"
  [ -d $W/small/p ] && [ -n "$(ls -A $W/small/p)" ] && echo "      --png left: $(ls $W/small/p | tr '\n' ' ')"
done
# --- read-only folder, too-long name, onto the module (directly and by a link)
ln -sf $MOD $W/run/link.wav; ln -sf $MOD $W/run/link.mkv; ln -sf $MOD $W/run/link.txt
LONG=$W/run/$(printf 'n%.0s' {1..300})
for f in $W/ro/out $LONG; do
  $TOOL $MOD --card sb --seconds 1 --wav $f.wav >/dev/null 2>$E; check $f.wav $? $E "tool --wav $(basename ${f:0:40}).wav"
  $DEMO --headless --dir $W/run --wav $f.wav >/dev/null 2>$E; check $f.wav $? $E "demo --wav $(basename ${f:0:40}).wav"
  $DEMO --headless --dir $W/run --record $f.mkv >/dev/null 2>$E; check $f.mkv $? $E "demo --record $(basename ${f:0:40}).mkv"
  $DEMO --headless --dir $W/run --frame-hashes $f.txt >/dev/null 2>$E; check $f.txt $? $E "demo --frame-hashes $(basename ${f:0:40}).txt"
done
for o in "--wav" "--record" "--frame-hashes"; do
  for f in $MOD $W/run/link.wav $W/run/link.mkv $W/run/link.txt; do
    [ "$o" = --record ] && [ "${f##*.}" != mkv ] && continue
    $DEMO --headless --dir $W/run $o $f >/dev/null 2>$E; check /nonexistent $? $E "demo $o onto the module ($(basename $f))"
  done
done
$TOOL $MOD --card sb --wav $MOD >/dev/null 2>$E; check /nonexistent $? $E "tool --wav onto the module"
$TOOL $MOD --card sb --wav $W/run/link.wav >/dev/null 2>$E; check /nonexistent $? $E "tool --wav onto a link to the module"
$DEMO --headless --dir $W/run --record $W/run --replace >/dev/null 2>$E; check /nonexistent $? $E "demo --record its own folder --replace"
$DEMO --headless --dir $W/run --record $W/ro/rec >/dev/null 2>$E; check $W/ro/rec $? $E "demo --record DIR in a read-only folder"
# --- standard output: /dev/full, the module, a closed pipe
$TOOL --info $MOD >/dev/full 2>$E; check /nonexistent $? $E "tool --info > /dev/full"
$TOOL --trace $MOD >/dev/full 2>$E; check /nonexistent $? $E "tool --trace > /dev/full"
$DEMO --headless --dir $W/run >/dev/full 2>$E; check /nonexistent $? $E "demo report > /dev/full"
$TOOL --info $MOD >>$MOD 2>$E; check /nonexistent $? $E "tool --info >> the module"
$DEMO --headless --dir $W/run >>$MOD 2>$E; check /nonexistent $? $E "demo >> its module"
$TOOL $MOD --card sb16 --wav - 2>$E | head -c 100 >/dev/null; c=${PIPESTATUS[0]}; n=$((n+1)); echo "tool --wav - into a pipe closed at 100 bytes                 exit $c (141: SIGPIPE, as for any filter)"
# --- trace onto a full disk keeps whole lines
rm -rf $W/small/*; $TOOL --trace $MOD >$W/small/t 2>$E; c=$?; n=$((n+1))
echo "tool --trace > full disk                                       exit $c $(wc -l <$E) lines, last byte: $(tail -c 1 $W/small/t | od -An -c | tr -d ' ')"
# --- SIGKILL: the old file stays, no file for a new name, no temporary names
for o in "--wav" "--record mkv" "--record dir" "--frame-hashes"; do
  rm -rf $W/k; mkdir -p $W/k; echo old > $W/k/out
  case $o in
    --wav) args="--wav $W/k/out" ;; "--record mkv") echo old > $W/k/out.mkv; args="--record $W/k/out.mkv" ;;
    "--record dir") args="--record $W/k/rec" ;; --frame-hashes) args="--frame-hashes $W/k/out" ;;
  esac
  $DEMO --headless --dir $W/run $args >/dev/null 2>&1 & p=$!; sleep 0.04; kill -9 $p; wait $p 2>/dev/null
  n=$((n+1)); echo "SIGKILL demo $o: $(ls -A $W/k | tr '\n' ' ') | out holds: $(head -c 3 $W/k/out 2>/dev/null) $(head -c 3 $W/k/out.mkv 2>/dev/null)"
done
# --- two writers on one name
rm -rf $W/two; mkdir -p $W/two
$DEMO --headless --seed 1 --dir $W/run --record $W/two/a.mkv >/dev/null 2>$W/e1 & p1=$!
$DEMO --headless --seed 1 --dir $W/run --record $W/two/a.mkv >/dev/null 2>$W/e2 & p2=$!
wait $p1; c1=$?; wait $p2; c2=$?
$DEMO --headless --seed 1 --dir $W/run --record $W/two/b.mkv >/dev/null 2>&1
n=$((n+1)); echo "two writers on one .mkv: exits $c1 $c2, $(cmp -s $W/two/a.mkv $W/two/b.mkv && echo 'the file is one whole run' || echo 'MIXED'), left: $(ls -A $W/two | tr '\n' ' ')"
$TOOL $MOD --card sb16 --wav $W/two/x.wav >/dev/null 2>&1 & p1=$!
$TOOL $MOD --card sb16 --wav $W/two/x.wav >/dev/null 2>&1 & p2=$!
wait $p1; c1=$?; wait $p2; c2=$?; $TOOL $MOD --card sb16 --wav $W/two/y.wav >/dev/null 2>&1
n=$((n+1)); echo "two writers on one .wav: exits $c1 $c2, $(cmp -s $W/two/x.wav $W/two/y.wav && echo 'the file is one whole run' || echo 'MIXED')"
# --- files of the wrong kind as the module
mkdir -p $W/kinds/fifo $W/kinds/dir/zorpa.dat $W/kinds/dev; mkfifo $W/kinds/fifo/zorpa.dat; ln -s /dev/zero $W/kinds/dev/zorpa.dat
for k in fifo dir dev; do timeout 20 $DEMO --headless --dir $W/kinds/$k >/dev/null 2>$E; check /nonexistent $? $E "demo with zorpa.dat a $k"; done
mkfifo $W/kinds/f.mod; for cmd in "--info" "--trace" ""; do timeout 20 $TOOL $cmd $W/kinds/f.mod --card sb >/dev/null 2>$E; c=$?; n=$((n+1)); echo "tool $cmd a FIFO: exit $c: $(cat $E)"; done
timeout 20 $DEMO --headless --dir $LONG >/dev/null 2>$E; c=$?; n=$((n+1)); echo "demo --dir too long: exit $c: $(head -1 $E | cut -c1-60)..."
echo "faults: $n cases, $bad BAD"
[ $bad -eq 0 ]
