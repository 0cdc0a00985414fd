#!/usr/bin/env bash
# A firmware update from a Windows program under Wine against the Linux
# simulated printer: over TCP on a 127.x address, or over a serial port whose
# Wine device (dosdevices/comN) is the simulator's pty. With a deployment
# listener on the named pipe, its message must report success too.
#
#   update_e2e.sh PROGRAM VIA WINBIN HOSTBIN ADDRESS
#
# PROGRAM: burnix (burnix.exe) or dll (dll_update.exe through qvlnkapi.dll);
# VIA: tcp or com; WINBIN: the Windows programs; HOSTBIN: qvprinter-sim and
# mkfirmware; ADDRESS: the simulator's 127.x.y.z address for tcp.
# WINE, WINEPREFIX come from the environment (the test's properties).
set -euo pipefail
program=$1 via=$2 winbin=$3 hostbin=$4 address=$5
wine=${WINE:-wine}
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEDEBUG=${WINEDEBUG:--all} QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-0.1}
for p in "$hostbin/qvprinter-sim" "$hostbin/mkfirmware"; do
    if [[ ! -x $p ]]; then
        echo "update_e2e: $p not found: build the Linux programs first (cmake --preset default)" >&2
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qvlnk-wine-XXXXXX")
sim_pid= listener_pid= comlink=
cleanup() {
    for pid in $listener_pid $sim_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n $comlink ]] && rm -f "$comlink"
    rm -rf "$work"
}
trap cleanup EXIT

# Boot 1.10 and main 2.00 ESC over a printer that runs 1.00.
"$hostbin/mkfirmware" mot --id 0x3A --title "WINE BOOT" --kind B --version-id 101 --version 1.10 \
    --printer QV-SIM --data 0x010000:8192:250 --identity "$work/boot.mot"
"$hostbin/mkfirmware" mot --id 0x3A --title "WINE MAIN" --kind M --version-id 0x41 --version "2.00 ESC" \
    --printer QV-SIM --data 0x100000:65536:250 --identity "$work/main.mot"
"$hostbin/mkfirmware" zip "$work/fw.zip" boot.mot="$work/boot.mot" main.mot="$work/main.mot"

sim_args=(--set printer_id=0x3A --set memory_printer_id=0x3A --set printer_name=QV-SIM
          --check-flash "$work/boot.mot" --check-flash "$work/main.mot")
if [[ $via == tcp ]]; then
    sim_args=(--net "$address" "${sim_args[@]}")
else
    sim_args=(--serial "${sim_args[@]}")
fi
"$hostbin/qvprinter-sim" "${sim_args[@]}" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do
    [[ -s $work/sim.out ]] && break
    sleep 0.1
done
first=$(head -n 1 "$work/sim.out")
if [[ -z $first ]]; then
    echo "update_e2e: the simulated printer did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
fi

# The Windows path of the package (Wine's Z: drive is the Linux root).
winfile="Z:${work//\//\\}\\fw.zip"
if [[ $via == com ]]; then
    # COM5: COM1 is the machine's own first serial port under Wine.
    comlink=$WINEPREFIX/dosdevices/com5
    rm -f "$comlink"
    ln -s "$first" "$comlink"
    echo "COM5=COM5" >"$work/devices.map"
    export QVLNK_DEVICE_MAP="Z:${work//\//\\}\\devices.map" QVLNK_DEVICE_MAP_ONLY=1
    burnix_port=(-c5) dll_port=(0 COM5)
else
    burnix_port=("-e$address") dll_port=(3 "$address")
fi

"$wine" "$winbin/deployment_listener.exe" 300 >"$work/listener.out" 2>&1 &
listener_pid=$!
for _ in $(seq 300); do
    grep -q listening "$work/listener.out" 2>/dev/null && break
    sleep 0.1
done

set +e
if [[ $program == burnix ]]; then
    "$wine" "$winbin/burnix.exe" "${burnix_port[@]}" "$winfile" >"$work/run.out" 2>&1
else
    "$wine" "$winbin/dll_update.exe" "${dll_port[@]}" "$winfile" >"$work/run.out" 2>&1
fi
rc=$?
set -e
tr -d '\r' <"$work/run.out"
echo "update_e2e: $program over $via returned $rc"

listener_rc=0
wait "$listener_pid" || listener_rc=$?
listener_pid=
tr -d '\r' <"$work/listener.out"
kill -TERM "$sim_pid"
sim_rc=0
wait "$sim_pid" || sim_rc=$?
sim_pid=
grep '^flash check:' "$work/sim.out" || true

fail() { echo "update_e2e: $*" >&2; exit 1; }
[[ $rc -eq 0 ]] || fail "exit code $rc"
tr -d '\r' <"$work/run.out" | grep -qF "INFORMATION : Firmware updating was successful." ||
    fail "no success message"
[[ $listener_rc -eq 0 ]] && grep -q '^deployment: kind 2 argument 0 status 0' <(tr -d '\r' <"$work/listener.out") ||
    fail "no deployment message reporting success (listener $listener_rc)"
[[ $sim_rc -eq 0 ]] || fail "the printer's flash does not hold the package (simulator $sim_rc)"
echo "update_e2e: $program over $via: firmware updated, flash checked, deployment message received"
