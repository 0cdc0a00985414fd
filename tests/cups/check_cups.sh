#!/bin/bash
# The qvlnk backend under the real CUPS: a private cupsd (its own folders,
# a Unix socket only, no browsing, no network) with a raw queue on a
# simulated network printer. Prints a receipt and checks the printer got
# exactly its bytes; scripts paper end and checks the queue shows it, holds
# the job whole and finishes it once paper is back; stops the printer for a
# while and checks the queue is kept and the job printed once it is back;
# ends the paper in the middle of a job; lists the printer through the
# backend's discovery.
#   check_cups.sh BUILD_DIR ADDRESS_PREFIX (e.g. 127.112)
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../clean_env.sh"
BUILD=$1
NET=$2    # the simulator takes an address of it that no other run holds
ADDRESS=
SIM=$BUILD/bin/qvprinter-sim
BACKEND=$BUILD/lib/cups/backend/qvlnk
SCALE=${QVLNK_WAIT_SCALE:-1}

CUPSD=$(command -v cupsd || ls /usr/sbin/cupsd 2>/dev/null)
if [ -z "$CUPSD" ] || ! command -v lpadmin >/dev/null; then
    echo "SKIP: cupsd or lpadmin is not installed (Debian packages cups, cups-client)"
    exit 77
fi
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: a private cupsd runs its backends as root only when started by root"
    exit 77
fi

T=$(mktemp -d /tmp/qvlnk-cups.XXXXXX)
chmod 0755 "$T"
SIM_PID=
CUPSD_PID=
cleanup() {
    [ -n "$CUPSD_PID" ] && kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT

FAILED=0
fail() {
    echo "FAIL: $*"
    FAILED=1
}
show_log() {
    echo "---- cupsd error_log (backend lines) ----"
    grep -E "\[Job|qvlnk|STATE|Backend" "$T/log/error_log" 2>/dev/null | tail -40
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
    local limit
    limit=$(awk -v s="$1" -v k="$SCALE" 'BEGIN { n = int(s * k * 10); print (n < 10 ? 10 : n) }')
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ---- device URIs the backend refuses: the queue stops (4), the reason named
while IFS='|' read -r uri word; do
    out=$(DEVICE_URI=$uri "$BACKEND" 1 user title 1 "" < /dev/null 2>&1)
    rc=$?
    if [ "$rc" != 4 ] || ! grep -q "^ERROR: .*$word" <<< "$out"; then
        fail "DEVICE_URI=$uri: exit $rc (want 4), want an ERROR line naming $word: $out"
    fi
done <<'URIS'
qvlnk://|no host
qvlnk://127.112.0.9?status=soon|soon
qvlnk://127.112.0.9?status=-1|-1
qvlnk:serial:/dev/ttyS0?baud=12345|12345
qvlnk:nosuch:0|nosuch
qvlnk://127.112.0.9%zz|%-escape
socket://127.112.0.9|qvlnk:
URIS

# ---- the simulated printer, with a broadcast port of its own --------------
PORT=$((40000 + $$ % 20000))
: > "$T/status"
: > "$T/printed"
sim_listens() { grep -q ":9100" "$T/sim.out" || ! kill -0 "$SIM_PID" 2>/dev/null; }
for _ in 1 2 3 4 5 6 7 8; do
    ADDRESS=$NET.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    "$SIM" --net "$ADDRESS" --broadcast-port "$PORT" --record "$T/printed" --status-file "$T/status" \
        > "$T/sim.out" 2> "$T/sim.err" &
    SIM_PID=$!
    wait_for 5 sim_listens
    grep -q ":9100" "$T/sim.out" && break
    kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=   # the address is taken
done
if [ -z "$SIM_PID" ]; then
    cat "$T/sim.err"
    echo "FAIL: the simulator did not start"
    exit 1
fi
set_status() {
    printf '%s\n' "$@" > "$T/status"
    kill -HUP "$SIM_PID"
}

# ---- a private cupsd --------------------------------------------------------
mkdir -p "$T/etc" "$T/log" "$T/cache" "$T/spool" "$T/run" "$T/tmp" "$T/bin/backend"
# CUPS's own helpers (the device lister, drivers), and our backend alone:
# no other backend may look at the network.
for d in /usr/lib/cups/*; do
    [ "$(basename "$d")" = backend ] || ln -s "$d" "$T/bin/$(basename "$d")"
done
install -m 0700 "$BACKEND" "$T/bin/backend/qvlnk"
cat > "$T/etc/cups-files.conf" <<CONF
AccessLog $T/log/access_log
ErrorLog $T/log/error_log
PageLog $T/log/page_log
CacheDir $T/cache
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $T/spool
ServerBin $T/bin
ServerRoot $T/etc
StateDir $T/run
TempDir $T/tmp
FileDevice Yes
Sandboxing relaxed
User lp
Group lp
SystemGroup root
SetEnv QVLNK_LOOPBACK_ONLY 1
SetEnv QVLNK_BROADCAST_ADDRESS 127.255.255.255
SetEnv QVLNK_BROADCAST_PORT $PORT
SetEnv QVLNK_DISCOVER_TIMEOUT_MS 1500
CONF
cat > "$T/etc/cupsd.conf" <<CONF
Listen $T/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
LogLevel debug
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
chmod 0644 "$T/etc/"*.conf
export CUPS_SERVER=$T/cups.sock
"$CUPSD" -f -c "$T/etc/cupsd.conf" -s "$T/etc/cups-files.conf" > "$T/log/cupsd.out" 2>&1 &
CUPSD_PID=$!
if ! wait_for 10 lpstat -r >/dev/null 2>&1; then
    cat "$T/log/cupsd.out" "$T/log/error_log" 2>/dev/null | tail -20
    echo "FAIL: the private cupsd did not start"
    exit 1
fi

# ---- discovery: lpinfo -v runs the backend without arguments ---------------
# lpinfo's own failure (its request to cupsd cut short, seen once on a loaded
# machine as "Bad file descriptor") is tried again; a list without the printer
# is not.
for try in 1 2 3; do
    lpinfo --timeout 10 -v > "$T/lpinfo" 2>&1 && break
    sleep 1
done
if ! grep -q "^network qvlnk://$ADDRESS\$" "$T/lpinfo"; then
    cat "$T/lpinfo"
    fail "lpinfo -v does not list qvlnk://$ADDRESS"
fi

# ---- a raw queue, one receipt ------------------------------------------------
if ! lpadmin -p sim -E -v "qvlnk://$ADDRESS?status=100" -m raw > "$T/lpadmin.out" 2>&1; then
    cat "$T/lpadmin.out"
    fail "lpadmin refused the raw queue"
    show_log
    exit 1
fi
# Text and bytes above 0x7F over more than one write, none of them a printer command.
{
    for i in $(seq 1 400); do printf 'Receipt line %03d: 1 x coffee 2.50\n' "$i"; done
    printf '\xc4\xd6\xdc\xe9 total\n\n\n'
} > "$T/job1"
queue_empty() { [ -z "$(lpstat -o sim 2>/dev/null)" ]; }
printed_is() { cmp -s "$T/printed" "$1"; }
lp -d sim "$T/job1" > /dev/null || fail "lp refused the first job"
if ! wait_for 20 queue_empty; then
    lpstat -o sim
    fail "the first job did not complete"
fi
if ! printed_is "$T/job1"; then
    echo "printed $(stat -c %s "$T/printed") bytes, the job has $(stat -c %s "$T/job1")"
    fail "the printer did not get exactly the first job's bytes"
fi

# ---- paper end: the queue shows it and the job waits whole ------------------
set_status realtime_status.1=0x1A realtime_status.2=0x32 realtime_status.4=0x72
printf 'Second receipt, printed once paper is back\n\n\n' > "$T/job2"
cat "$T/job1" "$T/job2" > "$T/both"
lp -d sim "$T/job2" > /dev/null || fail "lp refused the second job"
shows_media_empty() { lpstat -l -p sim 2>/dev/null | grep -q "media-empty"; }
if ! wait_for 20 shows_media_empty; then
    lpstat -l -p sim
    fail "lpstat -l -p sim does not show media-empty while the printer is out of paper"
fi
sleep "$(awk -v k="$SCALE" 'BEGIN { print 1 * k }')"
queue_empty && fail "the second job completed while the printer was out of paper"
printed_is "$T/job1" || fail "bytes of the second job reached the printer while it was out of paper"

set_status realtime_status.1=0x12 realtime_status.2=0x12 realtime_status.4=0x12
if ! wait_for 20 queue_empty; then
    lpstat -o sim
    fail "the second job did not complete once paper was back"
fi
printed_is "$T/both" || fail "the printer did not get exactly the two jobs' bytes"
shows_media_empty && fail "media-empty stays on the queue once paper is back"

# ---- a job far larger than the socket buffers, straight to the backend -----
# Its tail is still in flight when the last byte is taken: "Sent" only once
# the printer has all of it.
yes 'Receipt line of a long job, 0123456789 ABCDEFGHIJ' | head -c 8388608 > "$T/big"
out=$(DEVICE_URI="qvlnk://$ADDRESS" "$BACKEND" 9 user big 1 "" "$T/big" 2>&1)
rc=$?
if [ "$rc" != 0 ] || ! grep -q "^INFO: Sent 8388608 bytes" <<< "$out"; then
    fail "the backend with an 8 MiB job: exit $rc, want 0 and INFO: Sent 8388608 bytes: $(grep -v '^DEBUG' <<< "$out" | tail -5)"
fi
cat "$T/both" "$T/big" > "$T/all"
printed_whole() { printed_is "$T/all"; }
if ! wait_for 5 printed_whole; then
    echo "printed $(stat -c %s "$T/printed") bytes, want $(stat -c %s "$T/all")"
    fail "the printer did not get the whole large job"
fi

# ---- the printer off for a while: the job waits, the queue is kept ---------
# (10 minutes in the field; seconds here: the backend waits up to 10 minutes
# times the wait scale before it asks CUPS to try again later.)
start_sim() {
    "$SIM" --net "$ADDRESS" --record "$T/printed" --status-file "$T/status" "$@" > "$T/sim.out" 2> "$T/sim.err" &
    SIM_PID=$!
    wait_for 5 sim_listens
    grep -q ":9100" "$T/sim.out" || fail "the simulator did not start again on $ADDRESS: $(cat "$T/sim.err")"
}
stop_sim() {
    kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; SIM_PID=
}
shows_offline() { lpstat -l -p sim 2>/dev/null | grep -q "offline-report"; }
queue_kept() { ! lpstat -p sim 2>/dev/null | grep -qi "disabled"; }
stop_sim
printf 'Third receipt, printed once the printer is back\n\n\n' > "$T/job3"
lp -d sim "$T/job3" > /dev/null || fail "lp refused the third job"
if ! wait_for 20 shows_offline; then
    lpstat -l -p sim
    fail "lpstat -l -p sim does not show offline-report while the printer is off"
fi
sleep "$(awk -v k="$SCALE" 'BEGIN { print 2 * k }')"
queue_empty && fail "the third job completed while the printer was off"
queue_kept || fail "the queue was stopped while the printer was off: $(lpstat -p sim)"
: > "$T/sim.out"
start_sim
if ! wait_for 20 queue_empty; then
    lpstat -o sim
    fail "the third job did not complete once the printer was back"
fi
queue_kept || fail "the queue was stopped: $(lpstat -p sim)"
cat "$T/all" "$T/job3" > "$T/all3"
printed_all3() { printed_is "$T/all3"; }
wait_for 5 printed_all3 || fail "the printer did not get the third job once, whole"
shows_offline && fail "offline-report stays on the queue once the printer is back"

# ---- paper end in the middle of a job: done only once it printed -----------
stop_sim
: > "$T/sim.out"
start_sim --fault "paper-end-at 20"
{
    for i in $(seq 1 20); do printf 'Fourth receipt line %02d\n' "$i"; done
    printf '\n\n'
} > "$T/job4"
lp -d sim "$T/job4" > /dev/null || fail "lp refused the fourth job"
if ! wait_for 20 shows_media_empty; then
    lpstat -l -p sim
    fail "lpstat -l -p sim does not show media-empty when paper ends in the middle of a job"
fi
sleep "$(awk -v k="$SCALE" 'BEGIN { print 1 * k }')"
queue_empty && fail "the fourth job completed with most of it not printed"
{ cat "$T/all3"; head -c 20 "$T/job4"; } > "$T/part4"
printed_is "$T/part4" || fail "the printer printed other than the first 20 bytes of the fourth job at paper end"
set_status realtime_status.1=0x12 realtime_status.2=0x12 realtime_status.4=0x12
if ! wait_for 20 queue_empty; then
    lpstat -o sim
    fail "the fourth job did not complete once paper was back"
fi
cat "$T/all3" "$T/job4" > "$T/all4"
printed_all4() { printed_is "$T/all4"; }
wait_for 5 printed_all4 || fail "the fourth job was not printed once, whole, in order"

if [ "$FAILED" != 0 ]; then
    show_log
    exit 1
fi
echo "PASS: lpinfo lists the printer; a receipt, paper end and its recovery through CUPS; a large job arrives whole; a printer off for a while and paper end in the middle of a job"
