#!/usr/bin/env bash
# Takes docs/screenshot.png: quavelx on a virtual X display (Xvfb), receiving a CQ
# call that quavel-wav encoded and a private sound server plays into its input;
# and docs/band_activity.png: its Band Activity window, opened with xdotool, with
# that call and three more elsewhere in the band (outside the waterfall's range),
# one of them at one symbol per second.
# Usage: docs/screenshot.sh BUILD_DIR   (with quavelx and quavel-wav built there)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime" "$work/home" "$work/station"
chmod 700 "$work/runtime"

"$build/quavel-wav" encode --speed 2 --tail 4 \
  "CQ CQ DE Q7KVL Q7KVL PSE K   Q7KVL DE W1AW W1AW KN" "$work/main.wav"
"$build/quavel-wav" encode --speed 2 --centre 620 \
  "CQ CQ CQ DE DL2ABC DL2ABC PSE K" "$work/c620.wav"
"$build/quavel-wav" encode --speed 1 --centre 1310 \
  "W1AW DE G4XYZ UR 599 BK" "$work/c1310.wav"
"$build/quavel-wav" encode --speed 2 --centre 1580 \
  "QRZ? DE JA1QRP JA1QRP K" "$work/c1580.wav"
# The calls added, each at the level it was sent.
python3 - "$work/mix.wav" "$work/main.wav" "$work"/c*.wav <<'EOF'
import struct, sys, wave
calls = []
for name in sys.argv[2:]:
    with wave.open(name) as w:
        calls.append(struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes())))
mix = [0] * max(len(c) for c in calls)
for c in calls:
    for i, v in enumerate(c):
        mix[i] += v // 4
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(struct.pack("<%dh" % len(mix), *mix))
EOF

# The band's noise under them, as a receiver hears it.
"$build/quavel-wav" channel --snr 15 --seed 1 "$work/mix.wav" "$work/call.wav"

# A sound server of our own: a null sink "radio" whose monitor is the default input.
XDG_RUNTIME_DIR=$work/runtime HOME=$work/home pulseaudio -n --daemonize=no \
  --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no --disable-shm=yes \
  --log-target=file:"$work/pa.log" \
  --load="module-native-protocol-unix socket=$work/native auth-anonymous=1" \
  --load="module-null-sink sink_name=radio rate=8000 channels=1 format=s16le" \
  --load="module-null-sink sink_name=discard rate=8000 channels=1 format=s16le" \
  --load="module-loopback source=radio.monitor sink=discard latency_msec=20" \
  </dev/null >/dev/null 2>&1 &
pa=$!
export PULSE_SERVER=unix:$work/native XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
until pactl info >/dev/null 2>&1; do sleep 0.1; done
pactl set-default-sink radio
pactl set-default-source radio.monitor
sleep 2

printf 'W1AW NONE NONE' >"$work/station/VELKORAN.INI"
cat >"$work/take.sh" <<INNER
#!/usr/bin/env bash
set -eu
cd "$work/station"
"$build/quavelx" 2>/dev/null &
app=\$!
sleep 3
# The picture is taken near the end of the call, with the signal still on the air.
paplay --device=radio "$work/call.wav" &
play=\$!
sleep 3
# View > Band Activity, placed below the main window, once the calls are on the air.
xdotool search --name 'QuavelX by Q7KVL V1.2' windowfocus --sync
xdotool key alt+v
sleep 0.5
xdotool key b
sleep 1
band=\$(xdotool search --name '^Band Activity\$')
xdotool windowmove \$band 0 450
sleep \$(python3 -c 'import wave,sys; w=wave.open(sys.argv[1]); print(max(1, w.getnframes() / w.getframerate() - 7.5))' "$work/call.wav")
import -window root "$work/root.png"
import -window \$band "$work/band.png"
wait \$play
kill \$app; wait \$app || true
INNER
chmod +x "$work/take.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/take.sh"
kill $pa; wait $pa || true

# The window sits at 47, 66 on the virtual screen, without a frame: its menu bar
# and client area.
/usr/bin/convert "$work/root.png" -crop 465x370+47+66 +repage "$top/docs/screenshot.png"
cp "$work/band.png" "$top/docs/band_activity.png"
echo "wrote $top/docs/screenshot.png and $top/docs/band_activity.png"
