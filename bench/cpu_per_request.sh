#!/usr/bin/env bash
# CPU time per request, Glimmet beside nginx, for /api/health and a held 200 KB
# live frame (wrk, 64 connections, 5 s each): the user and system time the
# server's own process (nginx: its workers) spent, divided by the requests wrk
# finished. Shows where a req/s ratio comes from: the server's own cost.
#   bench/cpu_per_request.sh [BUILD_DIR]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/nginx-baseline.sh"
. "$HERE/live-frame.sh"
BUILD=${1:-build}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID= PHONE=
trap 'stop_nginx; for p in $PHONE $PID; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

start_live_glimmet "$BIN" "$WORK"
curl -s "http://127.0.0.1:$PORT/api/health" > "$WORK/www/health.json"
start_nginx "$WORK/www"
WORKERS=$(pgrep -P "$(cat "$NGINX_DIR/nginx.pid")" | tr '\n' ' ')

HZ=$(getconf CLK_TCK)
# user and system clock ticks of the given processes
ticks() { local u=0 s=0; for p in "$@"; do read -r a b < <(awk '{print $14, $15}' "/proc/$p/stat"); u=$((u + a)); s=$((s + b)); done; echo "$u $s"; }
measure() {  # label url pids...
  local label=$1 url=$2; shift 2
  read -r u0 s0 < <(ticks "$@")
  local out; out=$(wrk -t2 -c64 -d5s "$url")
  read -r u1 s1 < <(ticks "$@")
  local n; n=$(echo "$out" | awk '/requests in/ {print $1}')
  awk -v l="$label" -v n="$n" -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v hz="$HZ" -v r="$(echo "$out" | awk '/Requests\/sec/ {print $2}')" \
    'BEGIN {printf "%-16s %9.0f req/s  %5.1f us CPU per request (user %4.1f, system %4.1f)\n", l, r, (u+s)*1e6/hz/n, u*1e6/hz/n, s*1e6/hz/n}'
}
measure "health glimmet" "http://127.0.0.1:$PORT/api/health" "$PID"
measure "health nginx" "http://127.0.0.1:$NGINX_PORT/health.json" $WORKERS
measure "frame glimmet" "http://127.0.0.1:$PORT/api/frame.jpg?device=live:bench" "$PID"
measure "frame nginx" "http://127.0.0.1:$NGINX_PORT/frame.jpg" $WORKERS
