#!/usr/bin/env bash
# The handle interface (handle_check.exe through qvlnkapi.dll) and qvlnk.exe
# under Wine against Linux simulated printers, over TCP on 127.x addresses
# and over COM5 linked to a simulator's pty.
#
#   interfaces_e2e.sh CASE WINBIN HOSTBIN ADDRESS...
#
# CASE: handle_offline (ADDRESS: nobody serves it), handle_two (two
# printers), handle_com, qvlnk_status, qvlnk_update (one printer), qvlnk_fleet
# (four printers). WINBIN: the Windows programs; HOSTBIN: qvprinter-sim and
# mkfirmware. WINE, WINEPREFIX come from the environment.
set -euo pipefail
case_=$1 winbin=$2 hostbin=$3
shift 3
addresses=("$@")
me=interfaces_e2e
# shellcheck source-path=SCRIPTDIR source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n $comlink ]] && rm -f "$comlink"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "interfaces_e2e: $case_: $*" >&2; exit 1; }

make_firmware_set

# start_sim NAME [--net ADDRESS | --serial]: the simulator's first output
# line (its pty for --serial) lands in $work/NAME.out.
start_sim() {
    local name=$1
    shift
    "$hostbin/qvprinter-sim" "$@" "${sim_printer[@]}" >"$work/$name.out" 2>"$work/$name.log" &
    sim_pids+=($!)
    for _ in $(seq 100); do
        [[ -s $work/$name.out ]] && return 0
        sleep 0.1
    done
    cat "$work/$name.log" >&2
    fail "the simulated printer $name did not start"
}

# run PROGRAM ARGS...: the Windows program's output in $work/run.out, its code in $rc.
run() {
    set +e
    "$wine" "$winbin/$1" "${@:2}" >"$work/run.raw" 2>&1
    rc=$?
    set -e
    tr -d '\r' <"$work/run.raw" >"$work/run.out"
    cat "$work/run.out"
    echo "interfaces_e2e: $case_: $1 returned $rc"
}

# A library whose handles cannot write firmware yet has nothing to test here.
skip_without_update() {
    if grep -q "update: not supported yet" "$work/run.out"; then
        echo "interfaces_e2e: $case_: this build's handles do not write firmware yet" >&2
        exit 77
    fi
}

# Every simulator ends cleanly, its flash holding the package.
check_flash() {
    local pid sim_rc
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid"
        sim_rc=0
        wait "$pid" || sim_rc=$?
        [[ $sim_rc -eq 0 ]] || fail "a printer's flash does not hold the package (simulator $sim_rc)"
    done
    sim_pids=()
}

case $case_ in
handle_offline)
    run handle_check.exe offline "${addresses[0]}"
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    ;;
handle_two)
    start_sim a --net "${addresses[0]}"
    start_sim b --net "${addresses[1]}"
    run handle_check.exe two "${addresses[0]}" "${addresses[1]}"
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    ;;
handle_com)
    start_sim com --serial
    link_com5 "$(head -n 1 "$work/com.out")"
    run handle_check.exe com COM5
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    ;;
qvlnk_status)
    start_sim a --net "${addresses[0]}"
    run qvlnk.exe status --json "tcp://${addresses[0]}"
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    grep -Eq '"online": ?true' "$work/run.out" || fail "no \"online\": true in the JSON"
    ;;
qvlnk_update)
    start_sim a --net "${addresses[0]}"
    run qvlnk.exe update "tcp://${addresses[0]}" "$winwork\\fw.zip"
    skip_without_update
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    grep -q "^tcp://${addresses[0]}: updated" "$work/run.out" || fail "no \"updated\" line"
    check_flash
    ;;
qvlnk_fleet)
    : >"$work/hosts"
    for i in "${!addresses[@]}"; do
        start_sim "p$i" --net "${addresses[$i]}"
        echo "tcp://${addresses[$i]}" >>"$work/hosts"
    done
    run qvlnk.exe update --hosts "$winwork\\hosts" "$winwork\\fw.zip"
    skip_without_update
    [[ $rc -eq 0 ]] || fail "exit code $rc"
    grep -q "^${#addresses[@]} printers: ${#addresses[@]} updated" "$work/run.out" || fail "not every printer updated"
    check_flash
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "interfaces_e2e: $case_ passed"
