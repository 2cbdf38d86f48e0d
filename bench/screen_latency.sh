#!/usr/bin/env bash
# Screenshot latency of GET /api/frame.jpg?device=screen at 1920×1080, first
# and second grab, on each capture path, as a ratio to an /api/health round
# trip on the same server (the baseline):
#   X11:    a virtual X server (xvfb-run), no session bus;
#   portal: the tests' stand-in portal on a private session bus, sharing a
#           PipeWire stream from a private daemon (dbus-run-session + with_pipewire.sh).
#   bench/screen_latency.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")

if [ "${SCREEN_BENCH_PATH:-}" = "" ]; then
  echo "== X11 (Xvfb 1920x1080x24)"
  SCREEN_BENCH_PATH=x11 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$BUILD"
  echo "== portal (stand-in portal, PipeWire 1920x1080 BGRx)"
  SCREEN_BENCH_PATH=portal dbus-run-session -- tests/screen/with_pipewire.sh "$0" "$BUILD" 2>/dev/null
  exit 0
fi

WORK=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
if [ "$SCREEN_BENCH_PATH" = x11 ]; then
  unset DBUS_SESSION_BUS_ADDRESS
  export XDG_RUNTIME_DIR=$WORK
else
  /usr/bin/python3 tests/screen/stand_in_portal.py "$WORK/portal.log" "$WORK/ready" 0xff3060c0 1920 1080 &
  PIDS+=($!)
  until [ -s "$WORK/ready" ]; do sleep 0.05; done
  unset DISPLAY
fi

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_CONFIG_HOME="$WORK" GLIMMET_PORT=$PORT "$BUILD/glimmet" --headless 2>/dev/null &
PIDS+=($!)
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done

ms() { curl -sf -o "$WORK/out" -w '%{time_total}' "http://127.0.0.1:$PORT$1" | awk '{printf "%.1f", $1 * 1000}'; }
health=()
for _ in $(seq 20); do health+=($(ms /api/health)); done
base=$(printf '%s\n' "${health[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
first=$(ms "/api/frame.jpg?device=screen")
second=$(ms "/api/frame.jpg?device=screen")
rest=()
for _ in $(seq 10); do rest+=($(ms "/api/frame.jpg?device=screen")); done
median=$(printf '%s\n' "${rest[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "baseline /api/health: ${base} ms (median of 20)"
echo "first grab: ${first} ms; second grab: ${second} ms; later grabs: median ${median} ms of 10 ($(stat -c %s "$WORK/out") bytes)"
awk -v f="$first" -v s="$second" -v m="$median" -v b="$base" \
  'BEGIN {printf "ratio to /api/health: first %.0fx, second %.0fx, later %.0fx\n", f/b, s/b, m/b}'
