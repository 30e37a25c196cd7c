#!/usr/bin/env bash
# Transmissions on a busy machine, long: a station transmits through the sound
# server's default device (a null sink at 8000 samples per second) and through a
# second device at 48000, MINUTES each, in overs of 5 to 20 s and one unbroken
# transmission of LONG minutes per device, while two busy loops keep both cores
# busy. What reaches each device is recorded from its monitor and decoded with
# quavel-wav. Passes when no over was lost (no message at all) and each over's
# text decodes exactly from the recording, in order, with nothing but a stray
# character or two from the switching edges between overs.
#
# The server is a private PulseAudio started here (as tests/realaudio/run.sh
# does); it, the recorders and the busy loops are stopped by their process ids
# at the end.
#
# Usage: bench/soak_sound.sh BUILD-DIR [MINUTES [LONG]]   (defaults 30 and 10)
# Needs the targets realaudio_stations and quavel-wav built in BUILD-DIR.
# SOAK_DEVICES="default wide" picks the devices; SOAK_KEEP=DIR keeps each
# device's log and recording there.
set -euo pipefail

build=$(readlink -f "${1:?usage: soak_sound.sh BUILD-DIR [MINUTES [LONG]]}")
minutes=${2:-30}
long=${3:-10}
seconds() { awk -v m="$1" 'BEGIN { printf "%d", m * 60 }'; }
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
for device in ${SOAK_DEVICES:-default wide}; do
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
  (cd "$D/work" && "$stations" --soak $device "$(seconds "$minutes")" "$(seconds "$long")" $seed) \
    >"$D/$device.log" 2>&1
  soak=$?
  set -e
  sleep 1
  kill $recorder
  wait $recorder 2>/dev/null || true
  grep -E '^(over|overs|message)' "$D/$device.log" | sed 's/^/  /' | tail -n 3
  heard=$("$wavtool" decode "$rec" | squeeze)
  # Each over's text must come out whole and exact, in order. Between overs the
  # receiver may print a stray character or two where a transmission starts or
  # is cut off mid-symbol by Tx OFF; more than four there counts as a fault.
  read -r missing stray wide < <(sed -n 's/^text: //p' "$D/$device.log" |
    awk -v heard="$heard" 'BEGIN { pos = 1 }
      { i = index(substr(heard, pos), $0)
        if (i == 0) { missing++; next }
        gap = substr(heard, pos, i - 1); gsub(/ /, "", gap)
        stray += length(gap); if (length(gap) > 4) wide++
        pos += i - 1 + length($0) }
      END { tail = substr(heard, pos); gsub(/ /, "", tail); stray += length(tail)
            if (length(tail) > 4) wide++
            print missing + 0, stray + 0, wide + 0 }')
  overs=$(grep -c '^over ' "$D/$device.log" || true)
  lost=$(grep -c 'LOST$' "$D/$device.log" || true)
  # Gaps on air in all, and of those the times the server ran dry.
  read -r gaps dry < <(awk '/^gaps on air:/ { n += $4; d += $NF } END { print n + 0, d + 0 }' \
    "$D/$device.log")
  sent=$(sed -n 's/^text: //p' "$D/$device.log" | tr -d ' \n' | wc -c)
  echo "$device: overs $overs, lost $lost, gaps on air $gaps (server ran dry $dry)," \
    "characters sent $sent," \
    "texts not decoded exactly $missing, stray characters between overs $stray"
  if [ $soak -ne 0 ] || [ "$lost" -ne 0 ]; then
    echo "$device: FAULT: the station lost its output or spoke (status $soak)"
    grep -E 'message|LOST' "$D/$device.log" | sed 's/^/  /'
    status=1
  fi
  if [ "$missing" -ne 0 ] || [ "$wide" -ne 0 ]; then
    echo "$device: FAULT: the recording does not decode to the texts sent"
    echo "  heard: $heard" | fold -w 100 | head -n 20
    status=1
  else
    echo "$device: every text sent decodes exactly from the recording"
  fi
  if [ -n "${SOAK_KEEP:-}" ]; then
    mkdir -p "$SOAK_KEEP"
    cp "$D/$device.log" "$rec" "$SOAK_KEEP/"
  fi
  seed=$((seed + 1))
done
exit $status
