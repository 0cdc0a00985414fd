#!/usr/bin/env bash
# Fleet update bench: one simulated network printer, then fleets of 16 and
# 64, each updated by `qvlnk update --hosts` (handles on worker threads,
# --jobs = the fleet) and by one qvlnk process per printer (xargs -P); the
# wall time of each against one printer's. Results go into bench/README.md.
#
#   bench/cli_fleet.sh [BUILD_DIR] [SIZES...]     (default build/default, 16 64)
#
# The printers are qvprinter-sim processes on 127.91.0.1 and up, ended when
# the script ends. QVLNK_WAIT_SCALE=1: the writer's real pauses.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(16 64)
bin=$build/bin
for p in qvlnk qvprinter-sim mkfirmware; do
  [ -x "$bin/$p" ] || { echo "cli_fleet: $bin/$p is not built" >&2; exit 2; }
done
export QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-1}

work=$(mktemp -d /tmp/qvlnk-fleet-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A main firmware of 64 KiB in 250-byte records, for printer ID 20.
"$bin/mkfirmware" mot --id 0x20 --kind M --version-id 0x42 --version "3.10 ESC/POS" --printer QV-SIM \
  --identity --data 0x200000:65536:250 "$work/main.mot"

max=1
for n in "${sizes[@]}"; do [ "$n" -gt "$max" ] && max=$n; done
for ((i = 1; i <= max; i++)); do
  address=127.91.0.$i
  "$bin/qvprinter-sim" --net "$address" --set printer_id=0x20 --set memory_printer_id=0x20 \
    --set version_id=0x41 --set "main_version=3.00 ESC/POS" --set printer_name=QV-SIM >"$work/sim$i.out" 2>&1 &
  pids+=($!)
  echo "tcp://$address" >>"$work/hosts-all"
done
for ((i = 1; i <= max; i++)); do
  for _ in $(seq 100); do [ -s "$work/sim$i.out" ] && break; sleep 0.05; done
done
for n in "${sizes[@]}"; do head -n "$n" "$work/hosts-all" >"$work/hosts$n"; done

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

# Peak resident memory (KiB) and wall time of a command.
measure() {
  local start end
  start=$(now)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >"$work/last.out" 2>"$work/last.err" || true
  end=$(now)
  wall=$(elapsed "$start" "$end")
  rss=$(tail -n 1 "$work/rss")
}

measure "$bin/qvlnk" update -q --all tcp://127.91.0.1 "$work/main.mot"
one=$wall
echo "| one printer | $(printf %.2f "$one") s | 1.00 | $rss KiB |"
for n in "${sizes[@]}"; do
  measure "$bin/qvlnk" update -q --all --hosts "$work/hosts$n" --jobs "$n" "$work/main.mot"
  failed=$(grep -c "failed" "$work/last.out" || true)
  grep -q " 0 failed" "$work/last.out" || echo "cli_fleet: fleet of $n: $(head -n 1 "$work/last.out")" >&2
  echo "| $n printers, threads (--jobs $n) | $(printf %.2f "$wall") s | $(printf %.2f "$(echo "$wall / $one" | bc -l)") | $rss KiB |"
  measure sh -c "xargs -P $n -n 1 sh -c '\"$bin/qvlnk\" update -q --all \"\$0\" \"$work/main.mot\"' <\"$work/hosts$n\""
  echo "| $n printers, a process each (xargs -P $n) | $(printf %.2f "$wall") s | $(printf %.2f "$(echo "$wall / $one" | bc -l)") | $rss KiB (largest one) |"
done
