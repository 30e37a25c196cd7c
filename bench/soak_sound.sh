#!/usr/bin/env bash
# Transmissions on a busy machine, long: a station transmits through the sound
# server's default device (a null sink at 8000 samples per second) and through a
# second device at 48000, MINUTES each, in overs of 5 to 20 s and one unbroken
# transmission of LONG minutes per device, while two busy loops keep both cores
# busy. What reaches each device is recorded from its monitor and decoded with
# quavel-wav. Passes when no over was lost (no message at all) and each
# recording decodes to exactly the texts sent, in order.
#
# The server is a private PulseAudio started here (as tests/realaudio/run.sh
# does); it, the recorders and the busy loops are stopped by their process ids
# at the end.
#
# Usage: bench/soak_sound.sh BUILD-DIR [MINUTES [LONG]]   (defaults 30 and 10)
# Needs the targets realaudio_stations and quavel-wav built in BUILD-DIR.
set -euo pipefail

build=$(readlink -f "${1:?usage: soak_sound.sh BUILD-DIR [MINUTES [LONG]]}")
minutes=${2:-30}
long=${3:-10}
here=$(dirname "$(readlink -f "$0")")
server="$here/../tests/realaudio/run.sh"
stations="$build/tests/realaudio_stations"
wavtool="$build/quavel-wav"

D=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$server" --server "$D" stop
  rm -rf "$D"
}
trap cleanup EXIT
mkdir -p "$D/runtime" "$D/home" "$D/work"
chmod 700 "$D/runtime"
"$server" --server "$D" start
export XDG_RUNTIME_DIR=$D/runtime HOME=$D/home PULSE_SERVER=unix:$D/native

for _ in 1 2; do
  sh -c 'while :; do :; done' &
  pids+=($!)
done

# Collapses every run of white space to one space, without leading or trailing ones.
squeeze() { tr -s ' \t\r\n' '    ' | sed 's/^ *//; s/ *$//'; }

status=0
seed=1
for device in default wide; do
  case $device in
    default) monitor=radio.monitor rate=8000 ;;
    wide) monitor=wide.monitor rate=48000 ;;
  esac
  rec="$D/$device.wav"
  parecord --device=$monitor --rate=$rate --channels=1 --format=s16le --file-format=wav \
    --latency-msec=20 "$rec" &
  recorder=$!
  pids+=($recorder)
  sleep 1
  echo "== $device: $minutes minutes with one unbroken transmission of $long, under load =="
  set +e
  (cd "$D/work" && "$stations" --soak $device $((minutes * 60)) $((long * 60)) $seed) \
    >"$D/$device.log" 2>&1
  soak=$?
  set -e
  sleep 1
  kill $recorder
  wait $recorder 2>/dev/null || true
  grep -E '^(over|overs|message)' "$D/$device.log" | sed 's/^/  /' | tail -n 3
  sent=$(sed -n 's/^text: //p' "$D/$device.log" | squeeze)
  heard=$("$wavtool" decode "$rec" | squeeze)
  overs=$(grep -c '^over ' "$D/$device.log" || true)
  lost=$(grep -c 'LOST$' "$D/$device.log" || true)
  echo "$device: overs $overs, lost $lost, characters sent ${#sent}, decoded ${#heard}"
  if [ $soak -ne 0 ] || [ "$lost" -ne 0 ]; then
    echo "$device: FAULT: the station lost its output or spoke (status $soak)"
    grep -E 'message|LOST' "$D/$device.log" | sed 's/^/  /'
    status=1
  fi
  if [ "$sent" != "$heard" ]; then
    echo "$device: FAULT: the recording does not decode to the text sent"
    diff <(echo "$sent" | fold -w 60) <(echo "$heard" | fold -w 60) | head -n 20
    status=1
  else
    echo "$device: the recording decodes to exactly the text sent"
  fi
  seed=$((seed + 1))
done
exit $status
