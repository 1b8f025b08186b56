#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and libFuzzer in build-fuzz/ and runs
# one of them for a given time. Not part of the normal build or the tests
# (ctest only replays each harness's seeds, built with the normal compiler).
#
#   tools/fuzz.sh TARGET SECONDS [JOBS]
#     TARGET   rci_chunk (script chunks with RCI statements),
#              peer_stream (the bus client's receive path),
#              sim_scene (the bench's scene reader),
#              packet_store (the playback file reader),
#              cal_tables (the calibration store's table files and saves) or
#              archive_check (the checks of an imported archive),
#              rci_engine (client chunks run by the whole engine in the
#              harness's process: every command table and service on the
#              simulated instrument) or
#              peer_engine (the peer's messages into that whole engine)
#     SECONDS  how long to fuzz
#     JOBS     parallel fuzzing processes (default 1)
#
# The corpus grows in build-fuzz/corpus/TARGET (seeded from tools/fuzz/seeds/
# TARGET); crashes land in build-fuzz/crashes/TARGET. Turn each crash into a
# regression test of the module it hit, then fix it.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-}"
seconds="${2:-}"
jobs="${3:-1}"
targets="rci_chunk|peer_stream|sim_scene|packet_store|cal_tables|archive_check|rci_engine|peer_engine"
case "$target" in
  rci_chunk|peer_stream|sim_scene|packet_store|cal_tables|archive_check|rci_engine|peer_engine) ;;
  *) echo "usage: tools/fuzz.sh $targets SECONDS [JOBS]" >&2; exit 2 ;;
esac
if ! [[ "$seconds" =~ ^[0-9]+$ && "$jobs" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh $targets SECONDS [JOBS]" >&2
  exit 2
fi
for tool in clang clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (apt-get install clang cmake ninja-build)" >&2; exit 2; }
done

build="$here/build-fuzz"
if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOVA_FUZZ=ON -DKOVA_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "fuzz_$target"

corpus="$build/corpus/$target"
crashes="$build/crashes/$target"
mkdir -p "$corpus" "$crashes"
seeds="$here/tools/fuzz/seeds/$target"
[[ -d "$seeds" ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true

options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1)
if [[ "$target" == rci_chunk ]]; then
  options+=(-dict="$here/tools/fuzz/rci_chunk.dict" -max_len=512)
elif [[ "$target" == archive_check ]]; then
  options+=(-max_len=16384)
elif [[ "$target" == rci_engine ]]; then
  # One read of the command server; a handler may wait long on the bench.
  # The script tokens, and every command of the reference as a word.
  dict="$build/rci_engine.dict"
  cp "$here/tools/fuzz/rci_chunk.dict" "$dict"
  grep -o '^| `[^`]*`' "$here/docs/rci-commands.md" | sed 's/^| `\(.*\)`$/"\1"/' | grep -v '\\' >> "$dict"
  options+=(-dict="$dict" -max_len=255 -timeout=120 -rss_limit_mb=4096 -close_fd_mask=1)
elif [[ "$target" == peer_engine ]]; then
  options+=(-max_len=4096 -timeout=120 -rss_limit_mb=4096 -close_fd_mask=1)
fi
if (( jobs > 1 )); then
  # Several processes, going on after a crash so that one finding does not hide the next.
  options+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
cd "$build"
exec "$build/tools/fuzz/fuzz_$target" "${options[@]}" "$corpus"
