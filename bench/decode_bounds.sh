#!/usr/bin/env bash
# Hostile frames on the real binary: /api/health and memory while they are sized.
#   bench/decode_bounds.sh [BUILD_DIR] [SECONDS] [CLIENTS]
# A headless Glimmet with two network cameras served by nginx, both a small
# real JPEG whose frame header was rewritten: `huge` claims 65500x65500 pixels
# (refused from its header), `large` 10000x10000 (100 megapixels: allowed, and
# slow to decode). /api/health is timed one request after another for SECONDS
# on the idle process, then again while CLIENTS clients ask MCP `snap` of
# both cameras in turn without pause (the clients' own loops of curl run at
# nice 10, so that what they cost the machine is not counted as Glimmet's). Prints the median and 99th percentile of
# both runs and the ratio of the medians, how many snaps were sized and
# refused, and the process's peak resident memory (VmHWM).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/nginx-baseline.sh"
. "$HERE/timing.sh"
BUILD=${1:-build}
SECONDS_EACH=${2:-10}
CLIENTS=${3:-4}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID=
trap 'stop_nginx; [ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT

chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/config"
PORT=$(free_port)
XDG_CONFIG_HOME="$WORK/config" GLIMMET_PORT=$PORT "$BIN" --headless --demo-camera 2>"$WORK/glimmet.err" &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
# The demo camera's smallest picture, its frame header rewritten.
curl -sf -o "$WORK/small.jpg" "http://127.0.0.1:$PORT/api/frame.jpg?device=0&width=160&height=120"
claim() {  # claim WIDTH HEIGHT OUT
  python3 -c '
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read()); i = 2
while not (0xC0 <= b[i + 1] <= 0xCF and b[i + 1] not in (0xC4, 0xC8, 0xCC)): i += 2 + struct.unpack(">H", b[i + 2:i + 4])[0]
b[i + 5:i + 9] = struct.pack(">HH", int(sys.argv[3]), int(sys.argv[2])); open(sys.argv[4], "wb").write(b)' \
    "$WORK/small.jpg" "$1" "$2" "$3"
}
claim 65500 65500 "$WORK/www/huge.jpg"
claim 10000 10000 "$WORK/www/large.jpg"
start_nginx "$WORK/www"
for name in huge large; do
  curl -sf -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"name\":\"$name\",\"url\":\"http://127.0.0.1:$NGINX_PORT/$name.jpg\"}" "http://127.0.0.1:$PORT/api/sources"
done

health_run() {  # health_run OUT: one latency in ms a line, for SECONDS_EACH
  local end=$((SECONDS + SECONDS_EACH))
  while [ "$SECONDS" -lt "$end" ]; do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$PORT/api/health" | awk '{print $1 * 1000}'
  done > "$1"
}
snapper() {  # snapper OUT: snaps of large and huge in turn until told to stop
  while [ ! -e "$WORK/stop" ]; do
    for name in large huge; do
      curl -s -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
        -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"snap\",\"arguments\":{\"device\":\"net:$name\"}}}" \
        "http://127.0.0.1:$PORT/mcp" | grep -o '"isError":[a-z]*' >> "$1" || true
    done
  done
}
p99() { sort -g | awk '{a[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; print a[i]}'; }

health_run "$WORK/idle.txt"
idle_rss=$(awk '/VmRSS/ {print $2}' "/proc/$PID/status")
snappers=()
for i in $(seq "$CLIENTS"); do snapper "$WORK/snaps.$i" & snappers+=($!); done
for p in "${snappers[@]}"; do renice -n 10 -p "$p" >/dev/null; done
health_run "$WORK/busy.txt"
touch "$WORK/stop"
wait "${snappers[@]}"

idle_median=$(median < "$WORK/idle.txt"); busy_median=$(median < "$WORK/busy.txt")
printf '/api/health idle: median %.2f ms, p99 %.2f ms (%d requests)\n' "$idle_median" "$(p99 < "$WORK/idle.txt")" "$(wc -l < "$WORK/idle.txt")"
printf '/api/health while %d clients snap hostile frames: median %.2f ms, p99 %.2f ms (%d requests); ratio of medians %.2f\n' \
  "$CLIENTS" "$busy_median" "$(p99 < "$WORK/busy.txt")" "$(wc -l < "$WORK/busy.txt")" \
  "$(awk -v a="$busy_median" -v b="$idle_median" 'BEGIN {print a / b}')"
sized=$(cat "$WORK"/snaps.* | grep -c 'false' || true); refused=$(cat "$WORK"/snaps.* | grep -c 'true' || true)
echo "snaps meanwhile: $sized 10000x10000 frames sized, $refused 65500x65500 frames refused"
awk -v idle="$idle_rss" '/VmHWM/ {printf "resident memory: %.1f MB idle, peak %.1f MB\n", idle / 1024, $2 / 1024}' "/proc/$PID/status"
