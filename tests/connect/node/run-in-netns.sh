#!/usr/bin/env bash
# Runs the browser pairing test inside a private network namespace with one
# veth address (10.77.0.1/24) and a default route through it: the pairing
# server finds that address as the machine's LAN address, Chromium reaches it,
# and no packet leaves the namespace. Exit 77 (skipped) where a namespace
# cannot be made (not root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: run-in-netns.sh path/to/glimmet}

if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "SKIPPED: the pairing browser test needs root to make a network namespace (unshare -n)"
  exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is missing: run scripts/install-deps (npm ci in tests/connect/node)" >&2
  exit 1
fi

exec unshare -n bash -c '
  set -e
  ip link set lo up
  ip link add v0 type veth peer name v1
  ip addr add 10.77.0.1/24 dev v0
  ip link set v0 up
  ip link set v1 up
  ip route add default via 10.77.0.2
  exec node "$0/pairing.e2e.mjs" "$1"
' "$here" "$binary"
