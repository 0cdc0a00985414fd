#!/usr/bin/env bash
# The benchmarks of bench/README.md as a smoke run: one short iteration each
# (QVLNK_BENCH_SMOKE=1 shrinks the data and the idle spans). It checks that
# they still run to their end; their figures are not judged here.
# Usage: bench/smoke.sh BINDIR
set -euo pipefail
bin=${1:?usage: bench/smoke.sh BINDIR}
export QVLNK_BENCH_SMOKE=1
run() {
  local out
  out=$("$bin/$1" "${@:2}" 2>&1) || { echo "$out"; echo "bench smoke: $1 failed"; return 1; }
  if grep -q "ERROR OCCURRED" <<<"$out"; then echo "$out"; echo "bench smoke: $1 reported an error"; return 1; fi
  echo "bench smoke $1: ran"
}
run bench_firmware_load
run bench_update_net
run bench_idle_cpu
run bench_update_whole_net
run bench_net_transport --benchmark_filter=StatusRoundTrip
run bench_handle_io
# The Node.js package's stall bench, on the package ctest installed beside BINDIR.
node_package=$bin/../node/package/app/node_modules/qvlnk
if command -v node >/dev/null && [ -d "$node_package" ]; then
  out=$(node "$(dirname "$0")/node_event_loop.js" --build "$bin/.." --printers 4 --seconds 1 2>&1) ||
    { echo "$out"; echo "bench smoke: node_event_loop failed"; exit 1; }
  echo "bench smoke node_event_loop: ran"
else
  echo "bench smoke node_event_loop: skipped (no node, or the package is not installed: run ctest first)"
fi
