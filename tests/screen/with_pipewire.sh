#!/usr/bin/env bash
# Runs a command beside a private PipeWire daemon and its session manager
# (WirePlumber, which links the streams), in a fresh XDG_RUNTIME_DIR. Meant to
# run inside dbus-run-session. Everything started here ends with the command.
set -u
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

pipewire >"$runtime/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$runtime/pipewire-0" ] && break; sleep 0.05; done
if [ ! -S "$runtime/pipewire-0" ]; then
  echo "with_pipewire: pipewire did not start (install pipewire and wireplumber)" >&2
  cat "$runtime/pipewire.log" >&2
  exit 1
fi
wireplumber >"$runtime/wireplumber.log" 2>&1 &
pids+=($!)
"$@"
