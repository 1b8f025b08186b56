#!/usr/bin/env bash
# Start-up time of the engine (process start to "main 47 done rci_init") and
# its resident memory once started, on the simulated instrument with the peer
# simulator. Run after a build: bench/startup.sh [runs]
# ENGINE=... SIM=... measure another build (a reference) the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-5}
ENGINE=${ENGINE:-build/engine/kova-engine}
SIM=${SIM:-build/tools/peersim}
[ -x "$ENGINE" ] && [ -x "$SIM" ] || { echo "build first (scripts/test or cmake --build build)"; exit 1; }
TIMES=()
CPUS=()
for i in $(seq 1 "$RUNS"); do
  ROOT=$(mktemp -d)
  # A port another program holds ends the peer simulator at once: take another.
  while :; do
    PORT=$((20000 + RANDOM % 20000))
    "$SIM" --port "$PORT" --link-channel "$ROOT/var/run/peerlink" --ready-after -1 --quiet </dev/null 2>/dev/null &
    SP=$!
    for _ in $(seq 1 50); do [ -f "$ROOT/var/run/peerlink/peer" ] && break; kill -0 "$SP" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$SP" 2>/dev/null && break
    wait "$SP" 2>/dev/null || true
  done
  START=$(date +%s%N)
  "$ENGINE" --side sim --root "$ROOT" --peer "127.0.0.1:$PORT" --rci-port 0 > "$ROOT/out" 2>&1 &
  EP=$!
  until grep -q "main 47 done rci_init" "$ROOT/out" 2>/dev/null; do sleep 0.001; done
  END=$(date +%s%N)
  CPU=$(awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' /proc/$EP/stat)
  sleep 0.2
  RSS=$(awk '/VmRSS/ {print $2}' /proc/$EP/status)
  TIMES+=($(( (END - START) / 1000 )))
  CPUS+=("$CPU")
  echo "run $i: start-up $(( (END - START) / 1000 )) us, CPU ${CPU} ms, resident ${RSS} kB"
  kill "$SP" 2>/dev/null; wait "$EP" 2>/dev/null || true; wait "$SP" 2>/dev/null || true
  rm -rf "$ROOT"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "median start-up: $(median "${TIMES[@]}") us, CPU $(median "${CPUS[@]}") ms (all threads, to the banner) of $RUNS runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
