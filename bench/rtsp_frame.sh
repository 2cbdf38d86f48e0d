#!/usr/bin/env bash
# One RTSP frame on the real binary, beside the tools that take one from the
# same stream.
#   bench/rtsp_frame.sh [BUILD_DIR] [RUNS]
# The RTSP test server (tests/net_cam/rtsp_test_server.py: a live 640x480
# MJPEG test pattern at 30 pictures a second) on loopback, registered as
# net:cam in a headless Glimmet. Then, each pair alternated RUNS times:
# 1. `glimmet snap --device net:cam` against the bare capture pipeline that
#    Glimmet runs, ended by jpegenc after its first picture (the time to the
#    first JPEG, launcher start and end included);
# 2. the same snap against `ffmpeg -frames:v 1` of the stream.
# Last, the time `glimmet doctor` reports for the source.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/timing.sh"
BUILD=${1:-build}
RUNS=${2:-10}
BIN="$BUILD/glimmet"
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: run scripts/install-deps" >&2; exit 1; }
WORK=$(mktemp -d)
SERVER= PID=
trap 'for p in $PID $SERVER; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

RTSP_PORT=$(free_port)
/usr/bin/python3 "$HERE/../tests/net_cam/rtsp_test_server.py" "$RTSP_PORT" > "$WORK/server.out" 2>/dev/null &
SERVER=$!
for _ in $(seq 500); do grep -q ready "$WORK/server.out" 2>/dev/null && break; sleep 0.02; done
grep -q ready "$WORK/server.out" || { echo "the RTSP test server did not start" >&2; exit 1; }
URL="rtsp://127.0.0.1:$RTSP_PORT/test"

PORT=$(free_port)
mkdir -p "$WORK/config" "$WORK/gst"
XDG_CONFIG_HOME="$WORK/config" GLIMMET_PORT=$PORT "$BIN" --headless 2>"$WORK/glimmet.err" &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
curl -sf -o /dev/null -H 'Content-Type: application/json' -d "{\"name\":\"cam\",\"url\":\"$URL\"}" \
  "http://127.0.0.1:$PORT/api/sources"

SNAP="$BIN snap --device net:cam --out $WORK/snap.jpg --port $PORT"
# The pipeline of the capture, with jpegenc sending the end of the stream after its first picture.
BARE="rm -f $WORK/gst/*; gst-launch-1.0 -q -e rtspsrc location=$URL latency=100 ! decodebin ! videoconvert ! \
jpegenc quality=90 snapshot=true ! multifilesink max-files=4 location=$WORK/gst/f%03d.jpg"
FFMPEG="ffmpeg -nostdin -loglevel error -i $URL -frames:v 1 -y $WORK/ffmpeg.jpg"

# Each writes one JPEG of the stream.
for cmd in "$SNAP" "$BARE" "$FFMPEG"; do eval "$cmd" >/dev/null 2>&1 || { echo "failed: $cmd" >&2; exit 1; }; done
for f in "$WORK/snap.jpg" "$WORK/gst/f000.jpg" "$WORK/ffmpeg.jpg"; do
  [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' ')" = ffd8 ] || { echo "$f is not a JPEG" >&2; exit 1; }
done

compare_runs "RTSP frame: glimmet snap vs the bare pipeline to its first JPEG" "$RUNS" "$SNAP" "$BARE"
compare_runs "RTSP frame: glimmet snap vs ffmpeg -frames:v 1" "$RUNS" "$SNAP" "$FFMPEG"
DOCTOR=$("$BIN" doctor --port "$PORT" 2>&1 || true)
echo "glimmet doctor: $(grep 'net:cam' <<<"$DOCTOR" || echo "no line for net:cam in: $DOCTOR")"
