#!/usr/bin/env bash
# Firmware update demo: builds a sample firmware package, starts a simulated
# printer on a pseudo-terminal, updates it with burnix and shows that the
# printer's flash now holds the package's data.
#
#   tools/demo/update-demo.sh            (after ./build.sh)
#
# QVLNK_BIN_DIR picks the programs (default build/default/bin);
# QVLNK_WAIT_SCALE=0.1 shortens the printer's restart pauses.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${QVLNK_BIN_DIR:-$root/build/default/bin}
for p in mkfirmware qvprinter-sim burnix; do
    if [[ ! -x $bin/$p ]]; then
        echo "update-demo: $bin/$p not found; run ./build.sh first" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qvlnk-demo-XXXXXX")
sim_pid=
cleanup() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "1. A sample firmware package (boot firmware 1.10, main firmware 2.00 ESC)"
"$bin/mkfirmware" mot --id 0x3A --title "DEMO BOOT" --kind B --version-id 101 --version 1.10 \
    --printer QV-SIM --data 0x010000:32768:250 --identity "$work/boot.mot"
"$bin/mkfirmware" mot --id 0x3A --title "DEMO MAIN" --kind M --version-id 0x41 --version "2.00 ESC" \
    --printer QV-SIM --data 0x100000:163840:250 --identity "$work/main.mot"
"$bin/mkfirmware" zip "$work/demo-fw.zip" boot.mot="$work/boot.mot" main.mot="$work/main.mot"
ls -l "$work"/*.mot "$work/demo-fw.zip" | awk '{print "   " $5 " bytes  " $NF}'

step "2. A simulated printer (main firmware 1.00 ESC, boot 1.00) on a pty, paced like a 19200 bps line"
"$bin/qvprinter-sim" --serial --pace 19200 --pace-input \
    --set printer_id=0x3A --set memory_printer_id=0x3A --set printer_name=QV-SIM \
    --check-flash "$work/boot.mot" --check-flash "$work/main.mot" \
    >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 50); do
    [[ -s $work/sim.out ]] && break
    sleep 0.1
done
pty=$(head -n 1 "$work/sim.out")
if [[ -z $pty ]]; then
    echo "update-demo: the simulated printer did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
fi
echo "   serial line: $pty (mapped as COM1)"
echo "COM1=$pty" >"$work/devices.map"

step "3. burnix -c1 -q1 demo-fw.zip: identify, negotiate 115200 bps, write boot and main, check the versions"
set +e
QVLNK_DEVICE_MAP=$work/devices.map QVLNK_DEVICE_MAP_ONLY=1 QVLNK_LOOPBACK_ONLY=1 \
    "$bin/burnix" -c1 -q1 "$work/demo-fw.zip"
rc=$?
set -e
echo
echo "   burnix exit code: $rc"

step "4. What the simulated printer's flash holds now"
kill -TERM "$sim_pid"
set +e
wait "$sim_pid"
sim_rc=$?
set -e
sim_pid=
grep '^flash check:' "$work/sim.out" | sed 's|'"$work"'/||; s/^/   /' || true
if [[ $rc -eq 0 && $sim_rc -eq 0 ]]; then
    echo
    echo "Done: the printer runs the new firmware and its flash holds every byte of the package."
    exit 0
fi
echo
echo "update-demo: the update did not complete (burnix $rc, flash check $sim_rc)" >&2
exit 1
