#!/usr/bin/env bash
# Sizing a 1920x1080 frame for a model on the real binary, beside libvips.
#   bench/sizing.sh [BUILD_DIR] [RUNS]
# The frame is the demo camera's 1920x1080 chart (taken from
# `glimmet --demo-camera`), served by nginx as a network camera of a headless
# Glimmet. Then, alternately RUNS times each:
# 1. MCP `snap` of that camera over /mcp with max_side 1568 and with
#    max_side 0: the difference of the medians is what sizing adds to a frame.
# 2. vipsthumbnail (libvips) making the same 1568-pixel picture at Q=85 from 9
#    copies of the frame and from 1: vipsthumbnail needs ~350 ms to start, so
#    its time per image is the difference divided by 8.
# The same again in CPU time (Glimmet's process from /proc, vipsthumbnail's
# from the shell), which a busy machine disturbs less than wall time. Last,
# the bytes of both 1568x882 pictures, both at JPEG quality 85.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/nginx-baseline.sh"
. "$HERE/timing.sh"
BUILD=${1:-build}
RUNS=${2:-15}
BIN="$BUILD/glimmet"
WORK=$(mktemp -d)
PID=
trap 'stop_nginx; [ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is missing: run scripts/install-deps" >&2; exit 1; }

# The frame, from the demo camera, in a directory nginx's workers may read.
chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/config" "$WORK/vips"
PORT=$(free_port)
XDG_CONFIG_HOME="$WORK/config" GLIMMET_PORT=$PORT "$BIN" --headless --demo-camera 2>"$WORK/glimmet.err" &
PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
curl -sf -o "$WORK/www/frame.jpg" "http://127.0.0.1:$PORT/api/frame.jpg?device=0&width=1920&height=1080"
start_nginx "$WORK/www"
curl -sf -o /dev/null -H 'Content-Type: application/json' \
  -d "{\"name\":\"bench\",\"url\":\"http://127.0.0.1:$NGINX_PORT/frame.jpg\"}" "http://127.0.0.1:$PORT/api/sources"

snap() {  # snap MAX_SIDE OUT: the tool's answer (JSON-RPC) into OUT
  curl -sf -o "$2" -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"snap\",\"arguments\":{\"device\":\"net:bench\",\"max_side\":$1}}}" \
    "http://127.0.0.1:$PORT/mcp"
}
picture_of() {  # the JPEG of a snap answer, and its text line on standard output
  python3 -c '
import base64, json, sys
result = json.load(open(sys.argv[1]))["result"]
assert not result["isError"], result
open(sys.argv[2], "wb").write(base64.b64decode(next(c["data"] for c in result["content"] if c["type"] == "image")))
print(next(c["text"] for c in result["content"] if c["type"] == "text"))' "$1" "$2"
}
snap 1568 "$WORK/sized.json"
echo "glimmet: $(picture_of "$WORK/sized.json" "$WORK/sized.jpg")"

for i in $(seq 9); do cp "$WORK/www/frame.jpg" "$WORK/vips/f$i.jpg"; done
vips_run() { vipsthumbnail -s 1568 -o '%s_vips.jpg[Q=85,strip]' "$@"; }
nine=("$WORK"/vips/f?.jpg)

# Pairs alternated, so that a drift in the machine's speed falls on both.
sized=() whole=() many=() one=()
snap 1568 /dev/null; snap 0 /dev/null; vips_run "${nine[@]}"; vips_run "$WORK/vips/f1.jpg"
for _ in $(seq "$RUNS"); do
  sized+=("$(time_once "snap 1568 /dev/null")"); whole+=("$(time_once "snap 0 /dev/null")")
  many+=("$(time_once "vips_run ${nine[*]}")"); one+=("$(time_once "vips_run $WORK/vips/f1.jpg")")
done
ms() { printf '%s\n' "$@" | median | awk '{printf "%.1f", $1 / 1000}'; }
added=$(awk -v a="$(ms "${sized[@]}")" -v b="$(ms "${whole[@]}")" 'BEGIN {printf "%.1f", a - b}')
per_image=$(awk -v a="$(ms "${many[@]}")" -v b="$(ms "${one[@]}")" 'BEGIN {printf "%.1f", (a - b) / 8}')
echo "MCP snap of a 1920x1080 network frame (medians of $RUNS): max_side 1568 $(ms "${sized[@]}") ms, max_side 0 $(ms "${whole[@]}") ms: sizing adds $added ms"
echo "vipsthumbnail -s 1568 Q=85 (medians of $RUNS): 9 images $(ms "${many[@]}") ms, 1 image $(ms "${one[@]}") ms: $per_image ms per image"
awk -v a="$added" -v b="$per_image" 'BEGIN {printf "ratio sizing in glimmet / libvips per image (wall time): %.2f\n", a / b}'

# CPU time: Glimmet's own (utime + stime in clock ticks) over RUNS snaps of
# each kind; vipsthumbnail's (user + sys of the shell's children) over RUNS runs.
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
hz=$(getconf CLK_TCK)
glimmet_cpu() {  # glimmet_cpu MAX_SIDE: ms of CPU per snap
  local before after
  before=$(ticks); for _ in $(seq "$RUNS"); do snap "$1" /dev/null; done; after=$(ticks)
  awk -v t=$((after - before)) -v hz="$hz" -v n="$RUNS" 'BEGIN {printf "%.2f", t * 1000 / hz / n}'
}
# `times` reports the children this shell has waited for; it runs in this
# function's shell, not in a command substitution of its own.
children_cpu() { awk 'NR == 2 {gsub(/[ms]/, " "); print ($1 * 60 + $2 + $3 * 60 + $4) * 1000}' "$1"; }
vips_cpu() {  # vips_cpu FILES...: ms of CPU per run
  times > "$WORK/times.before"; for _ in $(seq "$RUNS"); do vips_run "$@"; done; times > "$WORK/times.after"
  awk -v a="$(children_cpu "$WORK/times.after")" -v b="$(children_cpu "$WORK/times.before")" -v n="$RUNS" \
    'BEGIN {printf "%.2f", (a - b) / n}'
}
sized_cpu=$(glimmet_cpu 1568); whole_cpu=$(glimmet_cpu 0)
many_cpu=$(vips_cpu "${nine[@]}"); one_cpu=$(vips_cpu "$WORK/vips/f1.jpg")
added_cpu=$(awk -v a="$sized_cpu" -v b="$whole_cpu" 'BEGIN {printf "%.1f", a - b}')
per_image_cpu=$(awk -v a="$many_cpu" -v b="$one_cpu" 'BEGIN {printf "%.1f", (a - b) / 8}')
echo "CPU time: Glimmet's snap $sized_cpu ms with sizing, $whole_cpu ms without: sizing adds $added_cpu ms; vipsthumbnail $per_image_cpu ms per image"
awk -v a="$added_cpu" -v b="$per_image_cpu" 'BEGIN {printf "ratio sizing in glimmet / libvips per image (CPU time): %.2f\n", a / b}'

vips_jpeg="$WORK/vips/f1_vips.jpg"
vips_size=$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(); i = 2
while b[i + 1] not in (0xC0, 0xC1, 0xC2): i += 2 + struct.unpack(">H", b[i + 2:i + 4])[0]
h, w = struct.unpack(">HH", b[i + 5:i + 9]); print(f"{w}x{h}")' "$vips_jpeg")
ours=$(stat -c %s "$WORK/sized.jpg"); theirs=$(stat -c %s "$vips_jpeg")
echo "bytes at 1568 on the long side, JPEG quality 85: glimmet $ours, libvips $theirs ($vips_size); ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
