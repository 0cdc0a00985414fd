#!/usr/bin/env bash
# Fleet rollout bench: one qvprinter-sim --fleet of N printers (default
# 1,000) on 127.96.0.1 and up, and qvlnk update --hosts over it:
#   - the plan of the fleet (--plan: every printer asked, nothing written);
#   - a staged run (stages of at most 256 printers with --jobs 256, so each
#     stage lasts as long as its slowest printer): its wall time against
#     the sum of its stages' slowest printers (from the JSON lines);
#   - the idempotent second run (every printer up to date);
#   - qvlnk's peak resident memory in each (GNU time's %M).
# Results go into bench/README.md.
#
#   bench/rollout_fleet.sh [BUILD_DIR] [N]     (default build/default, 1000)
#
# PLAN_JOBS, RUN_JOBS, SECOND_JOBS: --jobs of the plan, the staged run and
# the second run (default 256, 256 and 128); STAGED=0 leaves the staged run out (the fleet then starts
# at the files' version, so the second run still finds it up to date).
#
# QVLNK_WAIT_SCALE=1 (the writer's real pauses) unless set; the simulated
# printers restart in their default 2 s. The fleet ends with the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
n=${2:-1000}
bin=$build/bin
for p in qvlnk qvprinter-sim mkfirmware; do
  [ -x "$bin/$p" ] || { echo "rollout_fleet: $bin/$p is not built" >&2; exit 2; }
done
command -v jq >/dev/null || { echo "rollout_fleet: needs jq" >&2; exit 2; }
export QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-1}

work=$(mktemp -d /tmp/qvlnk-rollout-XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A main firmware of 64 KiB in 250-byte records, for printer ID 20.
"$bin/mkfirmware" mot --id 0x20 --kind M --version-id 0x42 --version "3.10 ESC/POS" --printer QV-SIM \
  --identity --data 0x200000:65536:250 "$work/main.mot"
first=127.96.0.1
plan_jobs=${PLAN_JOBS:-256}
second_jobs=${SECOND_JOBS:-128}
run_jobs=${RUN_JOBS:-256}
staged=${STAGED:-1}
version="3.00 ESC/POS"
[ "$staged" = 0 ] && version="3.10 ESC/POS"
"$bin/qvprinter-sim" --fleet "$n" --net "$first" --set printer_id=0x20 --set memory_printer_id=0x20 \
  --set version_id=0x41 --set "main_version=$version" --set printer_name=QV-SIM >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 200); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
[ -s "$work/sim.out" ] || { echo "rollout_fleet: the fleet did not start: $(cat "$work/sim.err")" >&2; exit 1; }
python3 - "$first" "$n" >"$work/hosts" <<'PY'
import ipaddress, sys
a = ipaddress.IPv4Address(sys.argv[1])
for i in range(int(sys.argv[2])):
    print(f"tcp://{a + i}")
PY

now() { date +%s.%N; }
# Wall time (s) and peak resident memory (KiB) of a qvlnk run; its stdout in last.out.
measure() {
  local start end
  start=$(now)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >"$work/last.out" 2>"$work/last.err" || true
  end=$(now)
  wall=$(echo "$end - $start" | bc)
  rss=$(tail -n 1 "$work/rss")
}
summary() { tail -n 1 "$work/last.out" | jq -c "$1"; }
files_kib=$(( $(stat -c %s "$work/main.mot") / 1024 ))

echo "fleet of $n printers, QVLNK_WAIT_SCALE=$QVLNK_WAIT_SCALE, main.mot $files_kib KiB"
echo "| run | wall | qvlnk peak RSS | result |"
echo "|---|---|---|---|"
measure "$bin/qvlnk" update --hosts "$work/hosts" --plan --json --jobs "$plan_jobs" "$work/main.mot"
echo "| plan, --jobs $plan_jobs | $(printf %.2f "$wall") s | $rss KiB | $(summary '.summary') |"

stages=1,5%,25%,25%,25%,100%
if [ "$staged" != 0 ]; then
measure "$bin/qvlnk" update --hosts "$work/hosts" --stages "$stages" --jobs "$run_jobs" --json -q "$work/main.mot"
run_wall=$wall
# The sum over the stages of each stage's slowest printer.
slowest=$(head -n -1 "$work/last.out" | jq -s 'group_by(.stage) | map(map(.seconds) | max) | add')
echo "| staged run --stages $stages --jobs $run_jobs | $(printf %.2f "$run_wall") s | $rss KiB | $(summary '.summary | {updated, failed, stages: (.stages | length)}') |"
echo "| sum of the stages' slowest printers | $(printf %.2f "$slowest") s | | wall / sum = $(printf %.3f "$(echo "$run_wall / $slowest" | bc -l)") |"
fi

measure "$bin/qvlnk" update --hosts "$work/hosts" --json -q --jobs "$second_jobs" "$work/main.mot"
echo "| second run (idempotent), --jobs $second_jobs | $(printf %.2f "$wall") s | $rss KiB | $(summary '.summary | {up_to_date, updated}') |"
