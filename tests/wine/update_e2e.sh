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
me=update_e2e
# shellcheck source-path=SCRIPTDIR source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
sim_pid= listener_pid=
cleanup() {
    for pid in $listener_pid $sim_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n $comlink ]] && rm -f "$comlink"
    rm -rf "$work"
}
trap cleanup EXIT

make_firmware_set

if [[ $via == tcp ]]; then
    sim_args=(--net "$address" "${sim_printer[@]}")
else
    sim_args=(--serial "${sim_printer[@]}")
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

winfile="$winwork\\fw.zip"
if [[ $via == com ]]; then
    link_com5 "$first"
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
