#!/usr/bin/env bash
# Live frames and network snapshots, each beside a baseline on the same machine.
#   bench/frame_live.sh [BUILD_DIR]
# 1. /api/frame.jpg?device=live:bench answering a 200 KB frame, under wrk with
#    64 connections for 10 s, against nginx serving the same file from disk:
#    requests/s ratio and p99 latency.
# 2. http_snapshot of that 200 KB snapshot (served by the same nginx) against
#    `curl -s -o /dev/null` of the same URL: time per frame and its ratio.
set -euo pipefail
. "$(dirname "$0")/nginx-baseline.sh"
BUILD=${1:-build}
WORK=$(mktemp -d)
trap 'stop_nginx; [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT

# A 200 KB JPEG-shaped frame (FF D8 ... FF D9), readable by nginx's workers
# (mktemp -d makes a directory only its owner may enter).
chmod 755 "$WORK"
mkdir -p "$WORK/www"
{ printf '\xff\xd8\xff\xe0'; head -c $((200 * 1024 - 6)) /dev/urandom | tr '\377' '\376'; printf '\xff\xd9'; } > "$WORK/www/frame.jpg"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/bench/live_frame_server" "$PORT" "$WORK/www/frame.jpg" > "$WORK/server.out" &
PID=$!
until grep -q ready "$WORK/server.out" 2>/dev/null; do sleep 0.01; done
OURS_URL="http://127.0.0.1:$PORT/api/frame.jpg?device=live:bench"
cmp -s <(curl -s "$OURS_URL") "$WORK/www/frame.jpg" || { echo "live frame answer differs from the frame file" >&2; exit 1; }

start_nginx "$WORK/www"
THEIRS_URL="http://127.0.0.1:$NGINX_PORT/frame.jpg"
cmp -s <(curl -sf "$THEIRS_URL") "$WORK/www/frame.jpg" || { echo "nginx does not serve the frame file" >&2; exit 1; }

rps() { awk '/Requests\/sec/ {print $2}'; }
p99() { awk '$1 == "99%" {print $2}'; }
ours=$(wrk -t2 -c64 -d10s --latency "$OURS_URL")
theirs=$(wrk -t2 -c64 -d10s --latency "$THEIRS_URL")
echo "live 200 KB frame, wrk 64 connections: glimmet $(echo "$ours" | rps) req/s (p99 $(echo "$ours" | p99)), nginx static file $(echo "$theirs" | rps) req/s (p99 $(echo "$theirs" | p99))"
awk -v a="$(echo "$ours" | rps)" -v b="$(echo "$theirs" | rps)" 'BEGIN {printf "ratio glimmet/nginx (req/s): %.2f\n", a/b}'

kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
if [ -x "$BUILD/bench/http_snapshot_bench" ]; then
  BENCH_SNAPSHOT_URL="$THEIRS_URL" "$BUILD/bench/http_snapshot_bench" --benchmark_format=csv > "$WORK/snap.csv" 2>"$WORK/snap.err" || cat "$WORK/snap.err" >&2
  awk -F, '/BM_http_snapshot/ {a=$3} /BM_curl/ {b=$3} END {printf "200 KB snapshot per frame: http_snapshot %.0f us, curl %.0f us, ratio curl/http_snapshot %.1f\n", a, b, b/a}' "$WORK/snap.csv"
fi
