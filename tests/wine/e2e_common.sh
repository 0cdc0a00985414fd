# What the Wine end-to-end scripts share; sourced with `me` (the script's
# name in messages) and `hostbin` (qvprinter-sim and mkfirmware) set:
# the environment, the Linux programs checked, a work folder ($work, Windows
# path $winwork), the firmware set, the simulated printer's options and the
# COM5 link to a simulator's pty. The script removes $work and $comlink.
wine=${WINE:-wine}
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEDEBUG=${WINEDEBUG:--all} QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-0.1}
for p in "$hostbin/qvprinter-sim" "$hostbin/mkfirmware"; do
    if [[ ! -x $p ]]; then
        echo "$me: $p not found: build the Linux programs first (cmake --preset default)" >&2
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qvlnk-wine-XXXXXX")
# Wine's Z: drive is the Linux root.
winwork="Z:${work//\//\\}"
comlink=

# The printer the set is for; it checks at its end that its flash holds the set.
sim_printer=(--set printer_id=0x3A --set memory_printer_id=0x3A --set printer_name=QV-SIM
             --check-flash "$work/boot.mot" --check-flash "$work/main.mot")

# Boot 1.10 and main 2.00 ESC over printers that run 1.00, and fw.zip of both.
make_firmware_set() {
    "$hostbin/mkfirmware" mot --id 0x3A --title "WINE BOOT" --kind B --version-id 101 --version 1.10 \
        --printer QV-SIM --data 0x010000:8192:250 --identity "$work/boot.mot"
    "$hostbin/mkfirmware" mot --id 0x3A --title "WINE MAIN" --kind M --version-id 0x41 --version "2.00 ESC" \
        --printer QV-SIM --data 0x100000:65536:250 --identity "$work/main.mot"
    "$hostbin/mkfirmware" zip "$work/fw.zip" boot.mot="$work/boot.mot" main.mot="$work/main.mot"
}

# link_com5 PTY: Wine's COM5 is the pty (COM1 is the machine's own first
# serial port under Wine), and the port list names COM5 alone, whatever the
# prefix holds.
link_com5() {
    comlink=$WINEPREFIX/dosdevices/com5
    rm -f "$comlink"
    ln -s "$1" "$comlink"
    echo "COM5=COM5" >"$work/devices.map"
    export QVLNK_DEVICE_MAP="$winwork\\devices.map" QVLNK_DEVICE_MAP_ONLY=1
}
