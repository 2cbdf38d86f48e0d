#!/usr/bin/env bash
# Memory of `glimmet --headless --demo-camera` under full-size webcam frames.
#   bench/frame_memory.sh [BUILD_DIR] [FRAMES] [CLIENTS]
# Two rounds of FRAMES 1920x1080 frames, CLIENTS at a time (default 100 and 8);
# prints the RSS when idle and after each round, the peak, and the answers'
# statuses. The second round should add nothing to the first.
set -euo pipefail
BUILD=${1:-build}
FRAMES=${2:-100}
CLIENTS=${3:-8}
BIN="$BUILD/glimmet"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
CONF=$(mktemp -d)
trap 'rm -rf "$CONF"; [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true' EXIT

XDG_CONFIG_HOME="$CONF" GLIMMET_PORT=$PORT "$BIN" --headless --demo-camera 2>/dev/null &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
rss() { awk '/VmRSS/ {print $2}' /proc/$PID/status; }
peak() { awk '/VmHWM/ {print $2}' /proc/$PID/status; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f MB", k / 1024}'; }

round() {
  seq "$FRAMES" | xargs -P "$CLIENTS" -I{} curl -s -o /dev/null -w '%{http_code}\n' \
    "http://127.0.0.1:$PORT/api/frame.jpg?device=0&width=1920&height=1080&n={}" | sort | uniq -c | tr '\n' ' '
}

sleep 0.5
idle=$(rss)
echo "idle RSS: $(mb "$idle")"
statuses=$(round); sleep 0.5; first=$(rss)
echo "after round 1 ($FRAMES frames, $CLIENTS at a time; statuses: $statuses): RSS $(mb "$first")"
statuses=$(round); sleep 0.5; second=$(rss)
echo "after round 2 (statuses: $statuses): RSS $(mb "$second")"
echo "peak RSS: $(mb "$(peak)"); round 2 added $(mb $((second - first)))"
