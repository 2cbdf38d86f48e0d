#!/usr/bin/env bash
# Start-up time, idle memory and /api/health throughput of `glimmet --headless`.
#   bench/startup_and_health.sh [BUILD_DIR] [RUNS]
# `glimmet --version` against `curl --version`, alternately, 2 x RUNS times.
# Start-up: from exec to the first 200 of /api/health, over RUNS runs (median).
# Memory: RSS after start-up, idle. Throughput: wrk, 64 connections, 10 s, 2 threads,
# side by side with nginx serving the same JSON answer from a file (ratio).
set -euo pipefail
. "$(dirname "$0")/nginx-baseline.sh"
. "$(dirname "$0")/timing.sh"
BUILD=${1:-build}
RUNS=${2:-10}
BIN="$BUILD/glimmet"
PORT=$(free_port)
CONF=$(mktemp -d)
trap 'rm -rf "$CONF"; stop_nginx; [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true' EXIT

compare_runs "--version: glimmet vs curl" $((2 * RUNS)) "$BIN --version" "curl --version"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

times=()
for _ in $(seq "$RUNS"); do
  start=$(now_ms)
  XDG_CONFIG_HOME="$CONF" GLIMMET_PORT=$PORT "$BIN" --headless 2>/dev/null &
  PID=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.002; done
  times+=($(( $(now_ms) - start )))
  kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "start-up to first /api/health answer: median ${median} ms over $RUNS runs (all: ${times[*]})"

XDG_CONFIG_HOME="$CONF" GLIMMET_PORT=$PORT "$BIN" --headless 2>/dev/null &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
sleep 1
echo "idle RSS: $(awk '/VmRSS/ {print $2, $3}' /proc/$PID/status) (threads: $(awk '/Threads/ {print $2}' /proc/$PID/status))"
rps() { awk '/Requests\/sec/ {print $2}'; }
p99() { awk '$1 == "99%" {print $2}'; }
ours=$(wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$PORT/api/health")
chmod 755 "$CONF" && mkdir -p -m 755 "$CONF/www" "$CONF/www/api" && curl -s "http://127.0.0.1:$PORT/api/health" > "$CONF/www/api/health.json"
start_nginx "$CONF/www"
theirs=$(wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$NGINX_PORT/api/health.json")
echo "/api/health, wrk 64 connections: glimmet $(echo "$ours" | rps) req/s (p99 $(echo "$ours" | p99)), nginx static file $(echo "$theirs" | rps) req/s (p99 $(echo "$theirs" | p99))"
awk -v a="$(echo "$ours" | rps)" -v b="$(echo "$theirs" | rps)" 'BEGIN {printf "ratio glimmet/nginx: %.2f\n", a/b}'
