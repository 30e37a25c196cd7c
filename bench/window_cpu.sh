#!/bin/bash
# The window's CPU while it receives band noise, as an operator's desktop would
# run it: quavelx on a virtual X display (Xvfb) with a sound server of its own
# (PulseAudio in user mode, a null sink "radio" whose monitor is the default
# input), fed a minute of white noise at 8000 samples per second. The figure is
# the process's user + system time from /proc/PID/stat over the wall time, as a
# percentage of one core, for the whole process and for its window thread.
#
# Usage: bench/window_cpu.sh [--receiver classic|deep]
#                             [--band-activity [--band-speeds both|station]] BUILD_DIR
#                             [SECONDS [LOOPBACK_MS]]
#   --receiver: the station's receiver (QUAVELX.INI's receiver), classic by default.
#   --band-activity: the input is a busy band instead (twenty calls 90 Hz apart
#   from 150 to 1860 Hz at two symbols per second, each at 1/20 of full level, white
#   noise 10 dB below the mix; made with quavel-wav encode), and View > Band
#   Activity is opened (with xdotool) before the measurement, so the band scanner
#   runs with every call active.
#   --band-speeds: the speeds the Band Activity window scans (QUAVELX.INI's
#   band_speeds): both at once (the default) or the station's only.
#   SECONDS: the measured interval (default 60).
#   LOOPBACK_MS: by default the program records the input alone, and the sound
#   server hands it audio at the pace the program asks for (its 256 ms blocks), as
#   a sound card does. With a value, a loopback also records the input with that
#   latency (another program listening closely, say), which paces the server for
#   both: the sound library's thread then wakes that often.
# Needs: Xvfb, pulseaudio, pactl, paplay, python3 (and xdotool for
# --band-activity). Leaves nothing behind.
set -euo pipefail

BAND= BAND_SPEEDS=both RECEIVER=classic
if [ "${1:-}" = --receiver ]; then
  RECEIVER=${2:?--receiver takes classic or deep}
  shift 2
fi
if [ "${1:-}" = --band-activity ]; then
  BAND=1
  shift
  if [ "${1:-}" = --band-speeds ]; then
    BAND_SPEEDS=${2:?--band-speeds takes both or station}
    shift 2
  fi
fi

BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SECONDS]}" && pwd)
SECONDS_MEASURED=${2:-60}
LOOPBACK_MS=${3:-}
PROGRAM=$BUILD/quavelx
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build the quavelx target first" >&2; exit 2; }

D=$(mktemp -d)
XVFB_PID= PA_PID= QX_PID= PLAY_PID=
cleanup() {
  for pid in $PLAY_PID $QX_PID $PA_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$D"
}
trap cleanup EXIT

# A virtual display; Xvfb names the free display it took.
exec 3<> "$D/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
until [ -s "$D/display" ]; do sleep 0.1; done
export DISPLAY=:$(head -n1 "$D/display")

# A private sound server: what is played into "radio" is what the program hears.
mkdir -p "$D/runtime" "$D/home" "$D/work"
chmod 700 "$D/runtime"
XDG_RUNTIME_DIR=$D/runtime HOME=$D/home pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit=yes --use-pid-file=no --disable-shm=yes --log-target=file:"$D/pa.log" \
  --load="module-native-protocol-unix socket=$D/native auth-anonymous=1" \
  --load="module-null-sink sink_name=radio rate=8000 channels=1 format=s16le" \
  --load="module-null-sink sink_name=discard rate=8000 channels=1 format=s16le" \
  ${LOOPBACK_MS:+--load="module-loopback source=radio.monitor sink=discard latency_msec=$LOOPBACK_MS"} \
  </dev/null >/dev/null 2>&1 &
PA_PID=$!
export PULSE_SERVER=unix:$D/native
until pactl info >/dev/null 2>&1; do sleep 0.1; done
pactl set-default-sink radio
pactl set-default-source radio.monitor
sleep 2

if [ -z "$BAND" ]; then
# Band noise: white, about a tenth of full scale, a little longer than the run.
python3 - "$D/noise.wav" "$((SECONDS_MEASURED + 20))" <<'EOF'
import random, struct, sys, wave
rate, seconds = 8000, int(sys.argv[2])
rng = random.Random(1)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(rng.gauss(0, 3000)))))
                           for _ in range(rate * seconds)))
EOF
else
# The busy band: each call a text long enough to last the run, sent after a few
# seconds of idle symbols (spaces), the calls mixed, noise 10 dB below the mix.
[ -x "$BUILD/quavel-wav" ] || { echo "no $BUILD/quavel-wav: build it first" >&2; exit 2; }
for f in $(seq 150 90 1860); do
  text="          CQ CQ DE Q7$((f / 90))X"
  while [ ${#text} -lt $(( (SECONDS_MEASURED + 30) * 2 )) ]; do text="$text CQ DE Q7$((f / 90))X PSE K"; done
  "$BUILD/quavel-wav" encode --speed 2 --centre "$f" "$text" "$D/call$f.wav"
done
python3 - "$D/noise.wav" "$D"/call*.wav <<'EOF'
import math, random, struct, sys, wave
calls = []
for name in sys.argv[2:]:
    with wave.open(name) as w:
        calls.append(struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes())))
length = max(len(c) for c in calls)
mix = [0.0] * length
for c in calls:
    for i, v in enumerate(c):
        mix[i] += v / 20.0
power = sum(v * v for v in mix) / length
rng = random.Random(1)
sigma = math.sqrt(power / 10.0)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(v + rng.gauss(0, sigma)))))
                           for v in mix))
EOF
fi

# A station with a callsign and no PTT port, so no message box waits at start.
echo "Q7TST NONE OFF" > "$D/work/VELKORAN.INI"
printf 'band_speeds=%s\nreceiver=%s\n' "$BAND_SPEEDS" "$RECEIVER" > "$D/work/QUAVELX.INI"
(cd "$D/work" && XDG_RUNTIME_DIR=$D/runtime exec "$PROGRAM") >"$D/quavelx.log" 2>&1 &
QX_PID=$!
sleep 3
kill -0 "$QX_PID" || { echo "quavelx ended early:" >&2; cat "$D/quavelx.log" >&2; exit 1; }
paplay --device=radio "$D/noise.wav" &
PLAY_PID=$!
if [ -n "$BAND" ]; then
  # View > Band Activity, by its access keys, on the main window.
  xdotool search --name 'QuavelX by Q7KVL V1.2' windowfocus --sync
  xdotool key alt+v
  sleep 0.5
  xdotool key b
  sleep 1
  xdotool search --name '^Band Activity$' >/dev/null ||
    { echo "the Band Activity window did not open" >&2; exit 1; }
fi
sleep 5  # capture running, the received area filling

ticks() { awk '{ print $14 + $15 }' "$1"; }  # utime + stime, in clock ticks
HZ=$(getconf CLK_TCK)
declare -A before
for t in /proc/$QX_PID/task/*; do before[$t]=$(ticks "$t/stat"); done
start=$(date +%s.%N)
sleep "$SECONDS_MEASURED"
end=$(date +%s.%N)

wall=$(echo "$end - $start" | bc -l)
total=0
printf '%-20s %8s\n' thread "% core"
for t in /proc/$QX_PID/task/*; do
  [ -n "${before[$t]:-}" ] || continue
  used=$(( $(ticks "$t/stat") - ${before[$t]} ))
  total=$((total + used))
  name=$(cat "$t/comm")
  [ "${t##*/}" = "$QX_PID" ] && name="$name (window)"
  [ "$used" -gt 0 ] && printf '%-20s %8.2f\n' "$name" "$(echo "100 * $used / $HZ / $wall" | bc -l)"
done
printf '%-20s %8.2f\n' "process" "$(echo "100 * $total / $HZ / $wall" | bc -l)"

# SIGTERM ends the program as closing its window does, with status 0.
kill -TERM "$QX_PID"
status=0
wait "$QX_PID" || status=$?
QX_PID=
echo "quavelx exit status after SIGTERM: $status"
