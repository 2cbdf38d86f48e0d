#!/usr/bin/env bash
# Webcam frames from a warm camera against cold ones, on the real binary.
#   bench/warm_camera.sh [BUILD_DIR] [RUNS]
# Two headless Glimmets with the demo camera (the system's real capture code
# over the emulated camera, which sends 30 frames a second like a webcam):
# one with the setting keepWarmSeconds 0, where every frame opens the camera,
# takes six frames and closes it, and one with keepWarmSeconds 600, where the
# camera keeps streaming and a frame is the newest one it already took. Then
# `curl` of /api/frame.jpg from each (the default size, 1920x1080), alternately,
# RUNS times after one warm-up each. The ratio warm/cold is the figure
# (target: at most 0.4).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/timing.sh"
BUILD=${1:-build}
RUNS=${2:-20}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT


# start_glimmet NAME KEEP_WARM_SECONDS: a headless Glimmet with its own
# configuration; sets PORT.
start_glimmet() {
  local name=$1 seconds=$2
  PORT=$(free_port)
  mkdir -p "$WORK/$name/glimmet"
  printf '{"keepWarmSeconds": %s}' "$seconds" > "$WORK/$name/glimmet/settings.json"
  XDG_CONFIG_HOME="$WORK/$name" GLIMMET_PORT=$PORT "$BIN" --headless --demo-camera >/dev/null 2>"$WORK/$name.err" &
  PIDS+=($!)
  until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
}

start_glimmet cold 0
COLD=$PORT
start_glimmet warm 600
WARM=$PORT
COLD_URL="http://127.0.0.1:$COLD/api/frame.jpg?device=0"
WARM_URL="http://127.0.0.1:$WARM/api/frame.jpg?device=0"

# Both answer a decodable frame, and only the warm one says how old it is.
for url in "$COLD_URL" "$WARM_URL"; do
  curl -sf -D "$WORK/headers" -o "$WORK/frame.jpg" "$url"
  [ "$(head -c 2 "$WORK/frame.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || { echo "$url gave no JPEG" >&2; exit 1; }
done
curl -sf -D "$WORK/warm.headers" -o /dev/null "$WARM_URL"
curl -sf -D "$WORK/cold.headers" -o /dev/null "$COLD_URL"
grep -qi '^x-glimmet-age-ms:' "$WORK/warm.headers" || { echo "the warm frame has no age" >&2; exit 1; }
if grep -qi '^x-glimmet-age-ms:' "$WORK/cold.headers"; then echo "the cold frame has an age" >&2; exit 1; fi

compare_runs "webcam frame 1920x1080 (demo camera, 30 fps): warm vs cold" "$RUNS" \
  "curl -sf -o /dev/null '$WARM_URL'" "curl -sf -o /dev/null '$COLD_URL'"
