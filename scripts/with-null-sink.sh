#!/usr/bin/env bash
# Runs a command with a private PulseAudio server whose only output is a
# null sink ("tovi_null"; its monitor "tovi_null.monitor" records what is
# played), then stops the server. For tests and benchmarks that play sound
# on machines without speakers.
#   scripts/with-null-sink.sh COMMAND [ARGS...]
set -euo pipefail
command -v pulseaudio >/dev/null || { echo "with-null-sink: pulseaudio is missing, skipped"; exit 77; }
runtime=$(mktemp -d)
export PULSE_RUNTIME_PATH=$runtime
export PULSE_SERVER=unix:$runtime/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  --log-target=file:"$runtime/log" \
  -L "module-null-sink sink_name=tovi_null" \
  -L "module-native-protocol-unix socket=$runtime/native auth-anonymous=1" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink tovi_null || { echo "with-null-sink: no sound server, skipped"; exit 77; }
"$@"
