#!/usr/bin/env bash
# Live frames on the real binary, each beside a baseline on the same machine.
#   bench/frame_live.sh [BUILD_DIR] [RUNS]
# A headless Glimmet is paired with a stand-in phone (bench/phone_push.py,
# over the real pairing server) that sends one 200 KB JPEG and keeps its
# stream open, so `live:bench` holds that frame. Then:
# 1. `glimmet snap --device live:bench --out /dev/null` against
#    `curl -s -o /dev/null` of the same frame URL, alternately, RUNS times.
# 2. /api/frame.jpg?device=live:bench under wrk (64 connections, 10 s)
#    against nginx serving the same file with sendfile and open_file_cache.
# 3. http_snapshot of the frame from nginx against curl (when built).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/nginx-baseline.sh"
. "$HERE/timing.sh"
. "$HERE/live-frame.sh"
BUILD=${1:-build}
RUNS=${2:-20}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID= PHONE=
trap 'stop_nginx; for p in $PHONE $PID; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

start_live_glimmet "$BIN" "$WORK"
OURS_URL="http://127.0.0.1:$PORT/api/frame.jpg?device=live:bench"
cmp -s <(curl -s "$OURS_URL") "$WORK/www/frame.jpg" || { echo "live frame answer differs from the frame file" >&2; exit 1; }
"$BIN" snap --device live:bench --out "$WORK/snap.jpg" --port "$PORT" >/dev/null
cmp -s "$WORK/snap.jpg" "$WORK/www/frame.jpg" || { echo "glimmet snap saved another frame" >&2; exit 1; }

compare_runs "snap of a 200 KB live frame: glimmet snap vs curl" "$RUNS" \
  "$BIN snap --device live:bench --out /dev/null --port $PORT" "curl -sf -o /dev/null '$OURS_URL'"

start_nginx "$WORK/www"
THEIRS_URL="http://127.0.0.1:$NGINX_PORT/frame.jpg"
cmp -s <(curl -sf "$THEIRS_URL") "$WORK/www/frame.jpg" || { echo "nginx does not serve the frame file" >&2; exit 1; }

rps() { awk '/Requests\/sec/ {print $2}'; }
p99() { awk '$1 == "99%" {print $2}'; }
ours=$(wrk -t2 -c64 -d10s --latency "$OURS_URL")
theirs=$(wrk -t2 -c64 -d10s --latency "$THEIRS_URL")
echo "live 200 KB frame, wrk 64 connections: glimmet $(echo "$ours" | rps) req/s (p99 $(echo "$ours" | p99)), nginx static file $(echo "$theirs" | rps) req/s (p99 $(echo "$theirs" | p99))"
awk -v a="$(echo "$ours" | rps)" -v b="$(echo "$theirs" | rps)" 'BEGIN {printf "ratio glimmet/nginx (req/s): %.2f\n", a/b}'

if [ -x "$BUILD/bench/http_snapshot_bench" ]; then
  BENCH_SNAPSHOT_URL="$THEIRS_URL" "$BUILD/bench/http_snapshot_bench" --benchmark_format=csv > "$WORK/snap.csv" 2>"$WORK/snap.err" || cat "$WORK/snap.err" >&2
  awk -F, '/BM_http_snapshot/ {a=$3} /BM_curl/ {b=$3} END {printf "200 KB snapshot per frame: http_snapshot %.0f us, curl %.0f us, ratio curl/http_snapshot %.1f\n", a, b, b/a}' "$WORK/snap.csv"
fi
