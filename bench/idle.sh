#!/usr/bin/env bash
# CPU time an idle engine uses (no client, no measurement running), on the
# simulated instrument with the peer simulator: the engine's user and system
# time over a window after start-up, as a share of one core.
# Run after a build: bench/idle.sh [seconds]
# ENGINE=... SIM=... measure another build (a reference) the same way.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
  '' | *[!0-9]*) [ -z "${1:-}" ] || { echo "usage: $0 [seconds] (--help: what it does)" >&2; exit 2; } ;;
esac
cd "$(dirname "$0")/.."
SECONDS_IDLE=${1:-30}
ENGINE=${ENGINE:-build/engine/kova-engine}
SIM=${SIM:-build/tools/peersim}
[ -x "$ENGINE" ] && [ -x "$SIM" ] || { echo "build first (scripts/test or cmake --build build)"; exit 1; }
ROOT=$(mktemp -d)
PORT=$((20000 + RANDOM % 20000))
"$SIM" --port "$PORT" --link-channel "$ROOT/var/run/peerlink" --ready-after -1 --quiet </dev/null &
SP=$!
for _ in $(seq 1 50); do [ -f "$ROOT/var/run/peerlink/peer" ] && break; sleep 0.05; done
"$ENGINE" --side sim --root "$ROOT" --peer "127.0.0.1:$PORT" --rci-port 0 > "$ROOT/out" 2>&1 &
EP=$!
until grep -q "main 47 done rci_init" "$ROOT/out" 2>/dev/null; do sleep 0.01; done
sleep 3  # the calibration load and the first passes of every thread
ticks() { awk '{print $14 + $15}' "/proc/$EP/stat"; }
HZ=$(getconf CLK_TCK)
T0=$(ticks)
sleep "$SECONDS_IDLE"
T1=$(ticks)
awk -v t=$((T1 - T0)) -v hz="$HZ" -v s="$SECONDS_IDLE" \
  'BEGIN {printf "idle: %.2f s of CPU in %d s = %.2f %% of one core\n", t / hz, s, 100 * t / hz / s}'
echo "load average while measured: $(cut -d' ' -f1-3 /proc/loadavg)"
kill "$SP" 2>/dev/null; wait "$EP" 2>/dev/null || true; wait "$SP" 2>/dev/null || true
rm -rf "$ROOT"
