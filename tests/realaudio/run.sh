#!/usr/bin/env bash
# Real sound end to end, through a PulseAudio server of this test's own whose
# default output is a null sink ("radio") and whose default input is that sink's
# monitor; a second null sink ("wide", 48000 samples per second) and its monitor
# are reached by the server's own names, with no ALSA configuration written:
#   1. two stations, one transmitting TEXT and one receiving: the received text
#      must contain TEXT;
#   2. one station sending on the named sink with its card at 48000, one receiving
#      from that sink's monitor at 48000, one on the default input: the second
#      decodes TEXT, the third hears nothing;
#   3. the input and output devices' own start, stop, reset and close paths;
#   4. the server's device list: monitors as inputs only, a sink added while the
#      program runs is listed and opens by name, and its removal under a playing
#      stream is reported as a loss at once;
#   5. one station while the server is stopped and started again, receiving and
#      transmitting: no crash, no hang, one message each time, and capture back by
#      itself afterwards;
#   6. one station while the server hangs (its processes stopped) and runs again:
#      the window is never held for long, and capture comes back by itself.
# The server is always stopped by its process id when the script ends.
#
# Usage: run.sh PATH-TO-realaudio_stations [TEXT]
#        run.sh --server DIR start|stop|pause|resume   (steps 5 and 6)
set -euo pipefail

# QX_SOUND_SERVER=pipewire runs every step against PipeWire with its PulseAudio
# service instead (Debian packages pipewire, pipewire-pulse and wireplumber),
# headless, with the same devices.
start_server() {  # DIR
  local d=$1
  export XDG_RUNTIME_DIR=$d/runtime HOME=$d/home
  if [ "${QX_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
    start_pipewire "$d"
  else
    # Shared memory off: with it the server aborts after a few runs. The loopback
    # keeps the monitor source running, so capture starts at once. Standard
    # streams are detached so that a caller's pipe closes when this script ends.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no \
      --disable-shm=yes --log-target=file:"$d/log" \
      --load="module-native-protocol-unix socket=$d/native auth-anonymous=1" \
      --load="module-null-sink sink_name=radio rate=8000 channels=1 format=s16le" \
      --load="module-null-sink sink_name=discard rate=8000 channels=1 format=s16le" \
      --load="module-null-sink sink_name=wide rate=48000 channels=1 format=s16le" \
      --load="module-loopback source=radio.monitor sink=discard latency_msec=20" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$d/server.pid"
    export PULSE_SERVER=unix:$d/native
  fi
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    for pid in $(cat "$d/server.pid"); do
      kill -0 "$pid" 2>/dev/null || { echo "sound server exited"; cat "$d/log"; return 1; }
    done
    sleep 0.1
  done
  pactl info >/dev/null
  if [ "${QX_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
    pactl load-module module-null-sink sink_name=radio rate=8000 channels=1 format=s16le >/dev/null
    pactl load-module module-null-sink sink_name=discard rate=8000 channels=1 format=s16le >/dev/null
    pactl load-module module-null-sink sink_name=wide rate=48000 channels=1 format=s16le >/dev/null
    pactl load-module module-loopback source=radio.monitor sink=discard latency_msec=20 >/dev/null
  fi
  pactl set-default-sink radio
  pactl set-default-source radio.monitor
  sleep 2
}

# PipeWire, its session manager and its PulseAudio service, in the order each
# needs the one before; their process ids go into server.pid, the service's last.
start_pipewire() {  # DIR
  local d=$1
  export XDG_CONFIG_HOME=$d/config XDG_STATE_HOME=$d/state
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_STATE_HOME"
  # Without a session bus the session manager exits unless these two are off.
  cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-headless.lua" <<'LUA'
alsa_monitor.properties["alsa.reserve"] = false
default_access.properties["enable-flatpak-portal"] = false
LUA
  : >"$d/server.pid"
  pipewire </dev/null >>"$d/log" 2>&1 &
  echo $! >>"$d/server.pid"
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
    sleep 0.1
  done
  wireplumber </dev/null >>"$d/log" 2>&1 &
  echo $! >>"$d/server.pid"
  pipewire-pulse </dev/null >>"$d/log" 2>&1 &
  echo $! >>"$d/server.pid"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
}

stop_server() {  # DIR
  local d=$1 pid
  [ -f "$d/server.pid" ] || return 0
  # The PulseAudio service first, PipeWire itself last.
  for pid in $(tac "$d/server.pid"); do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$d/server.pid"
}

if [ "${1:-}" = "--server" ]; then
  case ${3:-} in
    start) start_server "$2" ;;
    stop) stop_server "$2" ;;
    pause) kill -STOP $(cat "$2/server.pid") ;;
    resume) kill -CONT $(cat "$2/server.pid") ;;
    *) echo "usage: run.sh --server DIR start|stop|pause|resume" >&2; exit 2 ;;
  esac
  exit
fi

program=$(readlink -f "$1")
text=${2:-"CQ CQ DE N0CALL 73"}
self=$(readlink -f "$0")

D=$(mktemp -d)
cleanup() {
  stop_server "$D"
  rm -rf "$D"
}
trap cleanup EXIT
mkdir -p "$D/runtime" "$D/home" "$D/work"
chmod 700 "$D/runtime"
start_server "$D"
cd "$D/work"

echo "== one station sends \"$text\", the other receives =="
set +e
output=$("$program" "$text" 2>&1)
status=$?
set -e
echo "$output"
if [ $status -ne 0 ]; then
  echo "realaudio: the stations ended with status $status"
  exit 1
fi
received=$(printf '%s\n' "$output" | sed -n 's/^received: //p')
if [[ "$received" != *"$text"* ]]; then
  echo "realaudio: sent \"$text\", received \"$received\""
  exit 1
fi
echo "realaudio: received the text sent"

echo "== sent on a named sink at 48000, heard there and not on the default input =="
"$program" --route "$text" wide wide.monitor
echo "realaudio: the named devices carried the text, the default heard nothing"

echo "== Tx OFF in the middle of a text: the sent area ends where the air did =="
"$program" --cut "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG" wide wide.monitor
echo "realaudio: the sent area showed what went on the air"

echo "== the input and output devices' own paths =="
"$program" --devices
echo "realaudio: the devices behaved"

echo "== the server's devices: listed, one added and removed while the program runs =="
QT_QPA_PLATFORM=offscreen "$program" --appear \
  "pactl load-module module-null-sink sink_name=late rate=44100 channels=1 format=s16le >\"$D/late.module\"" \
  "pactl unload-module \$(cat \"$D/late.module\")"
echo "realaudio: the list followed the server"

echo "== the sound server goes away while a station receives, and comes back =="
"$program" --fault "\"$self\" --server \"$D\" stop" "\"$self\" --server \"$D\" start"
echo "realaudio: the station came through the server's absence"

echo "== the sound server hangs while a station receives and transmits, and runs again =="
"$program" --hang "\"$self\" --server \"$D\" pause" "\"$self\" --server \"$D\" resume"
echo "realaudio: the window kept going while the server hung"
