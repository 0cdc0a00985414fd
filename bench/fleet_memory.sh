#!/usr/bin/env bash
# Fleet simulator bench: start-up time, resident memory, threads, open files
# and idle CPU of `qvprinter-sim --fleet N`, idle and after every printer
# answered one TCP identification and one UDP status request; then, when
# qvlnk and mkfirmware are built, the largest fleet updated with a 64 KiB
# main firmware by `qvlnk update --hosts --jobs 64` (QVLNK_WAIT_SCALE=0.1,
# restart_ms=200): the run's wall time and the simulator's memory after
# it. Results go into bench/README.md.
#
#   bench/fleet_memory.sh [BUILD_DIR] [SIZES...]     (default build/default, 1 1000)
#
# The printers are on 127.94.B.1 and up, B from this shell's pid (blocks of
# four /24s, so benches of several checkouts never share an address); the
# fleet ends when the script ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1 1000)
sim=$build/bin/qvprinter-sim
[ -x "$sim" ] || { echo "fleet_memory: $sim is not built" >&2; exit 2; }
command -v python3 >/dev/null || { echo "fleet_memory: needs python3 for the requests" >&2; exit 2; }
work=$(mktemp -d /tmp/qvsim-fleet-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
first=127.94.$(( ($$ % 60) * 4 )).1
ticks=$(getconf CLK_TCK)

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

echo "| printers | start-up | RSS idle | RSS per printer | threads | open files | idle CPU (5 s) | RSS after one request each |"
echo "|---|---|---|---|---|---|---|---|"
for n in "${sizes[@]}"; do
  start=$(date +%s.%N)
  "$sim" --fleet "$n" --net "$first" >"$work/ready" 2>"$work/err" &
  pid=$!
  until [ -s "$work/ready" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "fleet_memory: $(cat "$work/err")" >&2; exit 1; }
    sleep 0.005
  done
  ready=$(date +%s.%N)
  range=$(cut -d: -f1 "$work/ready")
  sleep 1
  rss=$(kib "$pid" VmRSS)
  threads=$(kib "$pid" Threads)
  files=$(ls "/proc/$pid/fd" | wc -l)
  c0=$(cpu_ticks "$pid")
  sleep 5
  c1=$(cpu_ticks "$pid")
  idle=$(echo "scale=2; 100 * ($c1 - $c0) / $ticks / 5" | bc)
  # Every printer: the printer-ID query over TCP 9100, the ready query over UDP 3289.
  python3 - "$first" "$n" <<'PY'
import ipaddress, socket, sys
first, n = ipaddress.IPv4Address(sys.argv[1]), int(sys.argv[2])
ready = b"VANTOQ\x03\x00\x00\x20\x00\x00\x00\x00"
for i in range(n):
    a = str(first + i)
    with socket.create_connection((a, 9100), timeout=5) as t:
        t.sendall(b"\x1d\x49\x01")
        assert len(t.recv(16)) == 1, a
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.settimeout(5)
        u.sendto(ready, (a, 3289))
        assert len(u.recv(64)) == 15, a
PY
  sleep 0.5
  after=$(kib "$pid" VmRSS)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  printf '| %s (%s) | %.2f s | %s KiB | %s KiB | %s | %s | %s %% of one core | %s KiB |\n' "$n" "$range" \
    "$(echo "$ready - $start" | bc)" "$rss" "$(( rss / n ))" "$threads" "$files" "$idle" "$after"
  : >"$work/ready"
done

# The largest fleet, every printer updated once.
n=0
for s in "${sizes[@]}"; do [ "$s" -gt "$n" ] && n=$s; done
qvlnk=$build/bin/qvlnk mkfw=$build/bin/mkfirmware
if [ -x "$qvlnk" ] && [ -x "$mkfw" ]; then
  "$mkfw" mot --id 0x20 --kind M --version-id 0x42 --version "3.10 ESC/POS" --printer QV-SIM \
    --identity --data 0x200000:65536:250 "$work/main.mot"
  "$sim" --fleet "$n" --net "$first" --set version_id=0x41 --set "main_version=3.00 ESC/POS" \
    --set restart_ms=200 --control "$work/control" >"$work/ready" 2>"$work/err" &
  pid=$!
  until [ -s "$work/ready" ]; do sleep 0.005; done
  python3 -c "
import ipaddress, sys
first = ipaddress.IPv4Address(sys.argv[1])
print(''.join('tcp://%s\\n' % (first + i) for i in range(int(sys.argv[2]))), end='')" "$first" "$n" >"$work/hosts"
  start=$(date +%s.%N)
  QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=0.1 "$qvlnk" update -q --all --hosts "$work/hosts" --jobs 64 \
    "$work/main.mot" >"$work/update.out" 2>&1 || true
  wall=$(echo "$(date +%s.%N) - $start" | bc)
  holds=$("$sim" --control "$work/control" --command "check-flash * $work/main.mot" | grep -c '"holds":true' || true)
  echo
  echo "| printers | update wall time (--jobs 64) | printers holding the file | simulator RSS after | its peak RSS | its threads |"
  echo "|---|---|---|---|---|---|"
  printf '| %s | %.1f s | %s | %s KiB | %s KiB | %s |\n' "$n" "$wall" "$holds" "$(kib "$pid" VmRSS)" \
    "$(kib "$pid" VmHWM)" "$(kib "$pid" Threads)"
  if grep -qE " [1-9][0-9]* failed" "$work/update.out"; then grep "printers:" "$work/update.out" >&2; fi
fi
