#!/usr/bin/env bash
# `glimmet look` repeated on a camera whose focus still holds, beside
# `glimmet snap` of the same camera, on the real binary.
#   bench/look_vs_snap.sh [BUILD_DIR] [RUNS]
# A headless Glimmet with the demo camera (its frames paced at the mode's
# rate, as a webcam delivers them) on a free port, with a configuration of its
# own. One `look --refocus` sweeps the lens; after that each `look` takes its
# frame, scores it and keeps the focus (checked before timing). Then:
# 1. `look` against `snap`, the same device and size, alternately, RUNS times.
# 2. `look --refocus` (a full sweep, then the frame) against `snap`, 3 times.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/timing.sh"
BUILD=${1:-build}
RUNS=${2:-20}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID=
trap '[ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

PORT=$(free_port)
XDG_CONFIG_HOME="$WORK" GLIMMET_PORT=$PORT "$BIN" --headless --demo-camera 2>"$WORK/glimmet.err" &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done

LOOK="$BIN look --device 0 --out /dev/null --port $PORT"
SNAP="$BIN snap --device 0 --out /dev/null --port $PORT"
$LOOK --refocus >/dev/null 2>&1
kept=$($LOOK --json 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["look"]["focus"])')
[ "$kept" = kept ] || { echo "a repeated look did not keep the focus (it was $kept)" >&2; exit 1; }

compare_runs "repeated look (focus kept) vs snap, demo camera" "$RUNS" "$LOOK" "$SNAP"
compare_runs "look --refocus (sweep, then frame) vs snap, demo camera" 3 "$LOOK --refocus" "$SNAP"
