#!/usr/bin/env bash
# Exporter bench against the simulated fleet: N network printers (default
# 1,000) in one qvprinter-sim --fleet, 10 sites, every 20th printer silent
# (5 % unreachable). Measures qvlnk exporter --jobs 64: the first round
# (statuses, then identities), a later round (statuses only), a scrape of
# /metrics, its CPU while polling every 15 s, its peak memory; qvlnk
# inventory of the fleet; qvlnk watch on 100 of the printers: from a
# printer's paper end to its line. Results go into bench/README.md.
#
#   bench/exporter_fleet.sh [BUILD_DIR] [N]     (default build/default, 1000)
#
# The fleet is on 127.93.0.1 and up, the exporter on 127.94.0.1; both end
# with the script. QVLNK_WAIT_SCALE=1: the printers' real pauses.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
n=${2:-1000}
bin=$build/bin
for p in qvlnk qvprinter-sim; do
  [ -x "$bin/$p" ] || { echo "exporter_fleet: $bin/$p is not built" >&2; exit 2; }
done
export QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-1}

work=$(mktemp -d /tmp/qvlnk-exporter-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

address() { echo "127.93.$(( $1 / 256 )).$(( $1 % 256 ))"; }   # printer i from 1
: >"$work/profile"
: >"$work/hosts"
for ((i = 1; i <= n; i++)); do
  a=$(address "$i")
  echo "tcp://$a site=site$(( i % 10 )) store=$(( i % 97 ))" >>"$work/hosts"
  (( i % 20 == 0 )) && echo "$a --fault net silent" >>"$work/profile"
done
"$bin/qvprinter-sim" --fleet "$n" --net "$(address 1)" --fleet-profile "$work/profile" \
  --control "$work/fleet.sock" >"$work/fleet.out" 2>"$work/fleet.err" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/fleet.out" ] && break; sleep 0.05; done
[ -s "$work/fleet.out" ] || { cat "$work/fleet.err"; echo "exporter_fleet: the fleet did not start" >&2; exit 1; }

now() { date +%s.%N; }
get() { curl --noproxy '*' -s "http://$listen$1"; }
metric() { get /metrics | awk -v m="$1" '$1 == m { print $2 }'; }

"$bin/qvlnk" exporter --listen 127.94.0.1:0 --hosts "$work/hosts" --jobs 64 --interval 15s --timeout 2000 \
  >"$work/exporter.out" 2>"$work/exporter.err" &
exporter=$!
pids+=($exporter)
for _ in $(seq 100); do grep -q listening "$work/exporter.out" 2>/dev/null && break; sleep 0.05; done
listen=$(grep -o '127\.94\.0\.1:[0-9]*' "$work/exporter.out")
start=$(now)
until [ "$(metric qvlnk_exporter_poll_rounds_total)" = "1" ]; do sleep 0.1; done
round1=$(metric qvlnk_exporter_poll_duration_seconds)
until [ "$(metric qvlnk_exporter_poll_rounds_total)" = "2" ]; do sleep 0.1; done
round2=$(metric qvlnk_exporter_poll_duration_seconds)
s0=$(now); get /metrics >"$work/metrics.txt"; s1=$(now)
scrape=$(echo "$s1 - $s0" | bc)
series=$(grep -c '^qvlnk_printer_' "$work/metrics.txt")
up=$(grep -c '^qvlnk_printer_up{.*} 1$' "$work/metrics.txt")
down=$(grep -c '^qvlnk_printer_up{.*} 0$' "$work/metrics.txt")
lint=$(promtool check metrics <"$work/metrics.txt" 2>&1 | head -n 3 || true)

# CPU over four 15 s rounds, in ticks of the exporter's own time.
ticks() { awk '{ print $14 + $15 }' "/proc/$exporter/stat"; }
t0=$(ticks); c0=$(now)
sleep 60
t1=$(ticks); c1=$(now)
hz=$(getconf CLK_TCK)
cpu=$(echo "scale=3; 100 * ($t1 - $t0) / $hz / ($c1 - $c0)" | bc)
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$exporter/status")
kill "$exporter"

# Inventory of the whole fleet.
inventory() {
  local a b
  a=$(now)
  "$bin/qvlnk" inventory --hosts "$work/hosts" --jobs "$1" --json --timeout 2000 >"$work/inventory.json"
  b=$(now)
  echo "$b - $a" | bc
}
inv64=$(inventory 64)
inv256=$(inventory 256)
answered=$(python3 -c 'import json,sys; print(sum(p["reachable"] for p in json.load(open(sys.argv[1]))["printers"]))' "$work/inventory.json")

# watch on the first 100 (5 of them silent): paper end on printer 7 to its line.
head -n 100 "$work/hosts" >"$work/hosts100"
"$bin/qvlnk" watch --hosts "$work/hosts100" --json >"$work/watch.out" 2>"$work/watch.err" &
watch=$!
pids+=($watch)
until [ "$(grep -c unreachable "$work/watch.out" 2>/dev/null)" -ge 5 ]; do sleep 0.1; done
sleep 2
w0=$(now)
"$bin/qvprinter-sim" --control "$work/fleet.sock" --command "status $(address 7) paper-end" >/dev/null
until grep -q "\"target\":\"tcp://$(address 7)\".*\"event\":\"paper_end\"" "$work/watch.out"; do sleep 0.02; done
w1=$(now)
kill "$watch"
latency=$(echo "$w1 - $w0" | bc)

cat <<EOT
printers: $n (10 sites, $down unreachable, $up answering), exporter --jobs 64 --interval 15s --timeout 2000
first round (statuses, then identities): $round1 s
later round (statuses): $round2 s
scrape of /metrics: $scrape s, $series printer samples, $(wc -c <"$work/metrics.txt") bytes; promtool: ${lint:-clean}
exporter CPU while polling every 15 s: $cpu % of one core (over $(echo "$c1 - $c0" | bc | cut -c1-5) s)
exporter peak memory: $(( peak / 1024 )) MiB (VmHWM $peak KiB)
inventory --jobs 64: $inv64 s; --jobs 256: $inv256 s ($answered answered)
watch, 100 printers: paper end seen after $latency s
EOT
