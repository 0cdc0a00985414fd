#!/usr/bin/env bash
# Runs the three example programs against a simulated network printer: the
# receipt's bytes arrive as sent, the status reads online, and the update
# ends with the writer's success and the flash holding the firmware.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../clean_env.sh"
BUILD=$1
RANGE=$2    # 127.N: the simulator takes an address of it that no other run holds
BIN=$BUILD/bin
T=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
export QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-0.1}
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

"$BIN/mkfirmware" mot --id 0x3A --title BOOT --kind B --version-id 101 --version 1.10 \
    --printer QV-SIM --data 0x010000:4096:250 --identity "$T/boot.mot" >/dev/null || { echo "FAIL: mkfirmware"; exit 1; }
"$BIN/mkfirmware" mot --id 0x3A --title MAIN --kind M --version-id 0x41 --version "2.00 ESC" \
    --printer QV-SIM --data 0x100000:8192:250 --identity "$T/main.mot" >/dev/null || { echo "FAIL: mkfirmware"; exit 1; }
: > "$T/printed"
for _ in 1 2 3 4 5 6 7 8; do
    ADDRESS=$RANGE.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    "$BIN/qvprinter-sim" --net "$ADDRESS" --set printer_id=0x3A --set memory_printer_id=0x3A --set printer_name=QV-SIM --record "$T/printed" --check-flash "$T/boot.mot" --check-flash "$T/main.mot" \
        > "$T/sim.out" 2> "$T/sim.err" &
    SIM_PID=$!
    for ((i = 0; i < 100; i++)); do
        grep -q ":9100" "$T/sim.out" && break
        kill -0 "$SIM_PID" 2>/dev/null || break   # the address is taken
        sleep 0.1
    done
    grep -q ":9100" "$T/sim.out" && break
    kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=
done
[ -n "$SIM_PID" ] || { cat "$T/sim.err"; echo "FAIL: the simulator did not start"; exit 1; }

# The receipt: every byte, the cut included, reaches the printer.
"$BIN/examples/receipt" "tcp://$ADDRESS" || fail "receipt exited $?"
for ((i = 0; i < 50; i++)); do grep -q "TOTAL" "$T/printed" && break; sleep 0.1; done
grep -q "CORNER CAFE" "$T/printed" && grep -q "TOTAL               4.30" "$T/printed" \
    || fail "the printer did not receive the receipt: $(od -c "$T/printed" | head -5)"
tail -c 4 "$T/printed" | od -An -tx1 | grep -q "1d 56 41 03" || fail "the receipt did not end with the cut"

# The status: two reads, both online.
out=$("$BIN/examples/watch_status" "tcp://$ADDRESS" 2) || fail "watch_status exited $?: $out"
[ "$(grep -c '^online' <<< "$out")" = 2 ] || fail "watch_status printed: $out"

# A refused target is told, not a crash.
if err=$("$BIN/examples/watch_status" "tcp://bad.address" 2>&1); then fail "a bad target succeeded"; fi
grep -q "bad.address" <<< "$err" || fail "the bad target's error does not name it: $err"

# The update with its progress line.
out=$("$BIN/examples/update_firmware" "tcp://$ADDRESS" "$T/boot.mot" "$T/main.mot" 2> "$T/update.err") \
    || fail "update_firmware exited $?: $(cat "$T/update.err")"
grep -q "writer result 0" <<< "$out" || fail "update_firmware printed: $out"
grep -q "successful" "$T/update.err" || fail "no success message: $(cat "$T/update.err")"
grep -q "100.0%" "$T/update.err" || fail "the progress never reached 100%: $(tail -c 300 "$T/update.err")"

kill "$SIM_PID"; wait "$SIM_PID"; rc=$?; SIM_PID=
# The simulator's own flash check at its end: exit 0 when it holds the file.
[ "$rc" = 0 ] || { cat "$T/sim.err"; fail "the flash does not hold the firmware (simulator exit $rc)"; }

[ "$FAILED" = 0 ] && echo "examples: all passed"
exit "$FAILED"
