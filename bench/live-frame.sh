# Sourced by the live-frame benchmarks. `start_live_glimmet BIN WORK` writes a
# 200 KB JPEG (bench/padded_jpeg.py) to WORK/www/frame.jpg (WORK made
# readable by nginx's workers), starts a headless Glimmet on a free port with
# its configuration in WORK/config, and pairs the stand-in phone
# (bench/phone_push.py), which sends that frame and keeps its stream open so
# that `live:bench` holds it. Sets PORT, PID (Glimmet) and PHONE; the caller's
# trap ends them.
start_live_glimmet() {
  local bin=$1 work=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  chmod 755 "$work"
  mkdir -p "$work/www" "$work/config"
  /usr/bin/python3 "$here/padded_jpeg.py" $((200 * 1024)) "$work/www/frame.jpg"
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  XDG_CONFIG_HOME="$work/config" GLIMMET_PORT=$PORT GLIMMET_TEST_PAIRING_ADDRESS=127.0.0.1 "$bin" --headless 2>"$work/glimmet.err" &
  PID=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/health"; do sleep 0.01; done
  /usr/bin/python3 "$here/phone_push.py" "$PORT" "$work/www/frame.jpg" bench </dev/null > "$work/phone.out" &
  PHONE=$!
  for _ in $(seq 1000); do grep -q ready "$work/phone.out" 2>/dev/null && break; sleep 0.02; done
  grep -q ready "$work/phone.out" || { echo "the stand-in phone did not get its frame through" >&2; return 1; }
}
