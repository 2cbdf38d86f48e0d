#!/usr/bin/env bash
# Bounded load on the real binary: `glimmet --headless --demo-camera` with a
# stand-in phone holding a live frame and a local HTTP test camera registered
# as a network source, then two rounds of bench/load.py (200 clients, 30 s
# each by default) mixing health, devices, webcam, live and network frames and
# source changes. Passes when every request got a status, Glimmet is still
# running, and its RSS after the second round is within 10 % of the first.
#   bench/load.sh [BUILD_DIR] [CLIENTS] [SECONDS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}
CLIENTS=${2:-200}
SECONDS_EACH=${3:-30}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID= PHONE= CAMERA=
trap 'for p in $PHONE $CAMERA $PID; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$PID/status"; }

mkdir -p "$WORK/config" "$WORK/www"
/usr/bin/python3 "$HERE/padded_jpeg.py" $((200 * 1024)) "$WORK/www/frame.jpg"
/usr/bin/python3 "$HERE/padded_jpeg.py" $((60 * 1024)) "$WORK/www/snap.jpg"

# The network camera: a threaded HTTP server answering one JPEG.
CAMERA_PORT=$(free_port)
(cd "$WORK/www" && exec /usr/bin/python3 -c '
import http.server, sys
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()' "$CAMERA_PORT") &
CAMERA=$!
CAMERA_URL="http://127.0.0.1:$CAMERA_PORT/snap.jpg"
until curl -sf -o /dev/null "$CAMERA_URL"; do sleep 0.02; done

PORT=$(free_port)
XDG_CONFIG_HOME="$WORK/config" GLIMMET_PORT=$PORT GLIMMET_TEST_PAIRING_ADDRESS=127.0.0.1 \
  "$BIN" --headless --demo-camera 2>"$WORK/glimmet.err" &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
/usr/bin/python3 "$HERE/phone_push.py" "$PORT" "$WORK/www/frame.jpg" load </dev/null > "$WORK/phone.out" &
PHONE=$!
for _ in $(seq 1000); do grep -q ready "$WORK/phone.out" 2>/dev/null && break; sleep 0.02; done
grep -q ready "$WORK/phone.out" || { echo "the stand-in phone did not get its frame through" >&2; exit 1; }
curl -sf -o /dev/null -H 'Content-Type: application/json' -d "{\"name\":\"cam\",\"url\":\"$CAMERA_URL\"}" \
  "http://127.0.0.1:$PORT/api/sources"
WEBCAM=$(curl -sf "http://127.0.0.1:$PORT/api/devices" |
  python3 -c 'import json,sys; print(next(d["id"] for d in json.load(sys.stdin)["devices"] if d["kind"] == "camera"))')
for device in "$WEBCAM" live:load net:cam; do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/frame.jpg?device=$device" || { echo "no frame from $device" >&2; exit 1; }
done
echo "idle RSS before load: $(rss_kb) kB"

fail=0
declare -a rss
for round in 1 2; do
  /usr/bin/python3 "$HERE/load.py" "$PORT" "$WEBCAM" live:load net:cam "$CAMERA_URL" \
    --clients "$CLIENTS" --seconds "$SECONDS_EACH" > "$WORK/round$round" || fail=1
  kill -0 "$PID" 2>/dev/null || { echo "round $round: glimmet is gone" >&2; exit 1; }
  sleep 2
  rss[$round]=$(rss_kb)
  echo "round $round ($CLIENTS clients, $SECONDS_EACH s): RSS after ${rss[$round]} kB"
  cat "$WORK/round$round"
done
curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health" || { echo "glimmet no longer answers" >&2; fail=1; }
awk -v a="${rss[1]}" -v b="${rss[2]}" 'BEGIN {d = (b - a) / a * 100; printf "RSS change from round 1 to round 2: %+.1f %%\n", d; exit (d > 10 || d < -10)}' || fail=1
[ "$fail" -eq 0 ] && echo "load: passed" || { echo "load: FAILED" >&2; exit 1; }
