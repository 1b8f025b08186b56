#!/usr/bin/env bash
# Start-up time of the engine (process start to "main 47 done rci_init") and
# its resident memory once started, on the simulated instrument with the peer
# simulator. Run after a build: bench/startup.sh [runs]
# ENGINE=... SIM=... measure another build (a reference) the same way;
# TIMEOUT=s bounds the wait for the banner (default 120 s).
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
  '' | *[!0-9]*) [ -z "${1:-}" ] || { echo "usage: $0 [runs] (--help: what it does)" >&2; exit 2; } ;;
esac
cd "$(dirname "$0")/.."
RUNS=${1:-5}
ENGINE=${ENGINE:-build/engine/kova-engine}
SIM=${SIM:-build/tools/peersim}
TIMEOUT=${TIMEOUT:-120}
[ -x "$ENGINE" ] && [ -x "$SIM" ] || { echo "build first (scripts/test or cmake --build build)"; exit 1; }
# The CPU time of every thread of process $1 so far, in ms to 0.1: the
# process's own CPU clock (nanoseconds, threads that ended included; the
# kernel's clock id of a process is ((~pid) << 3) | 2). /proc/PID/stat counts
# in ticks of 10 ms, too coarse for a start-up of a few tens of ms.
cpu_ms() {
  python3 -c 'import sys, time; print("%.1f" % (time.clock_gettime_ns(((~int(sys.argv[1])) << 3) | 2) / 1e6))' "$1"
}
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
  DEADLINE=$(( START + TIMEOUT * 1000000000 ))
  until grep -q "main 47 done rci_init" "$ROOT/out" 2>/dev/null; do
    if ! kill -0 "$EP" 2>/dev/null || [ "$(date +%s%N)" -gt "$DEADLINE" ]; then
      kill -0 "$EP" 2>/dev/null && echo "run $i: no banner within $TIMEOUT s; the engine's last lines:" \
        || echo "run $i: the engine ended before its banner; its last lines:"
      tail -n 15 "$ROOT/out"
      kill "$EP" "$SP" 2>/dev/null; wait "$EP" 2>/dev/null || true; wait "$SP" 2>/dev/null || true
      rm -rf "$ROOT"
      exit 1
    fi
    sleep 0.001
  done
  END=$(date +%s%N)
  CPU=$(cpu_ms "$EP")
  sleep 0.2
  RSS=$(awk '/VmRSS/ {print $2}' /proc/$EP/status)
  TIMES+=($(( (END - START) / 1000 )))
  CPUS+=("$CPU")
  echo "run $i: start-up $(( (END - START) / 1000 )) us, CPU ${CPU} ms, resident ${RSS} kB"
  kill "$SP" 2>/dev/null; wait "$EP" 2>/dev/null || true; wait "$SP" 2>/dev/null || true
  rm -rf "$ROOT"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "median start-up: $(median "${TIMES[@]}") us, CPU $(median "${CPUS[@]}") ms (all threads, to the banner) of $RUNS runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
