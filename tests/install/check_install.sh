#!/usr/bin/env bash
# Installs the build into a staging prefix as a user would and uses it:
# the default install has the library, headers, pkg-config file, CMake
# package, burnix, manual pages and udev rules, and not the simulator; the
# tools component adds it. A C program is built against the prefix once
# with pkg-config (the README's example) and once with find_package, and
# they and the installed burnix read and update a simulated printer on a
# loopback address.
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION 127.N
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../clean_env.sh"
build=$1 source=$2 version=$3 address=$4

# Only what the install itself provides is used.
unset LD_LIBRARY_PATH
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

# The library directory as the build chose it (lib, or lib/<multiarch>).
pc=$(cd "$prefix" && find . -path '*/pkgconfig/qvlnkapi.pc' | head -n1)
[ -n "$pc" ] || fail "no qvlnkapi.pc installed"
libdir=$(dirname "$(dirname "${pc#./}")")
for f in "$libdir/libqvlnkapi.so.$version" "$libdir/libqvlnkapi.so.0" "$libdir/libqvlnkapi.so" \
         include/qvlnkapi.h include/qvlnk.h include/qvlnk_version.h \
         "$libdir/cmake/qvlnkapi/qvlnkapiConfig.cmake" "$libdir/cmake/qvlnkapi/qvlnkapiConfigVersion.cmake" \
         bin/burnix share/man/man1/burnix.1.gz share/man/man3/qvlnkapi.3.gz share/man/man3/qvlnk.3.gz \
         lib/udev/rules.d/60-qvlnk.rules share/doc/qvlnkapi/LICENSE; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# qvlnk and its completion where this build has it.
if [ -x "$build/bin/qvlnk" ]; then
    for f in bin/qvlnk share/man/man1/qvlnk.1.gz share/bash-completion/completions/qvlnk; do
        [ -e "$prefix/$f" ] || fail "not installed: $f"
    done
fi
# The exporter's unit where qvlnk has its HTTP server, and the alert rules.
[ -e "$prefix/share/qvlnkapi/monitoring/qvlnk.rules.yml" ] || fail "not installed: the alert rules"
if [ -e "$build/monitoring/qvlnk-exporter.service" ]; then
    unit="$prefix/lib/systemd/system/qvlnk-exporter.service"
    [ -e "$unit" ] || fail "not installed: the exporter's systemd unit"
    grep -q '^ExecStart=/.*/qvlnk exporter --listen 127.0.0.1:9464 ' "$unit" || fail "the unit does not start qvlnk exporter"
fi
[ "$(readlink "$prefix/$libdir/libqvlnkapi.so.0")" = "libqvlnkapi.so.$version" ] || fail "soname link"
[ "$(readlink "$prefix/$libdir/libqvlnkapi.so")" = "libqvlnkapi.so.0" ] || fail "link name"
for f in bin/qvprinter-sim bin/mkfirmware share/man/man1/qvprinter-sim.1.gz; do
    [ ! -e "$prefix/$f" ] || fail "in the default install, only for the tools component: $f"
done
# The CUPS backend runs from wherever CUPS keeps its backends: copied alone
# into another server folder, it still answers in CUPS's terms (a bad
# device URI: an ERROR line and exit 4), not with the loader's 127.
backend=$prefix/lib/cups/backend/qvlnk
if [ -e "$backend" ]; then
    mkdir -p "$work/serverbin/backend"
    cp "$backend" "$work/serverbin/backend/qvlnk"
    set +e
    out=$(env -i DEVICE_URI=qvlnk:// "$work/serverbin/backend/qvlnk" 1 user title 1 "" </dev/null 2>&1)
    rc=$?
    set -e
    { [ "$rc" -eq 4 ] && grep -q "^ERROR: .*no host" <<<"$out"; } \
        || fail "the backend copied out of the prefix: exit $rc, want 4 with an ERROR line: $out"
fi
# Nothing of the build tree or the private entry's header leaks out.
grep -rl "$build" "$prefix/$libdir/pkgconfig" "$prefix/$libdir/cmake" && fail "build paths in the package files"
[ ! -e "$prefix/include/burnix_entry.h" ] || fail "private header installed"

cmake --install "$build" --prefix "$prefix" --component tools >"$work/tools.log" || { cat "$work/tools.log"; fail "tools component"; }
for f in bin/qvprinter-sim bin/mkfirmware share/man/man1/qvprinter-sim.1.gz; do
    [ -e "$prefix/$f" ] || fail "tools component lacks $f"
done

# The installed simulator serves the printer, on an address of the range
# ADDRESS names (127.N) that no other run of this test on the machine holds.
range=$address
for _ in 1 2 3 4 5 6 7 8; do
    address=$range.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    coproc SIM { exec "$prefix/bin/qvprinter-sim" --net "$address" --set printer_id=0x3A --set memory_printer_id=0x3A 2>"$work/sim.err"; }
    sim_pid=$SIM_PID
    first=
    read -r -t 20 first <&"${SIM[0]}" || true
    [ "$first" = "$address:9100" ] && break
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
done
[ -n "$sim_pid" ] || { cat "$work/sim.err"; fail "qvprinter-sim did not start"; }

# Which libqvlnkapi.so.0 a program loads, as a real path.
loaded_library() {
    local path
    path=$(ldd "$1" | sed -n 's/^[[:space:]]*libqvlnkapi\.so\.0 => \([^ ]*\) .*/\1/p')
    [ -n "$path" ] && readlink -f "$path"
}
installed_library=$(readlink -f "$prefix/$libdir/libqvlnkapi.so.0")

expect_printer() {  # NAME VERSION OUTPUT-FILE
    grep -qx "QV-SIM $2" "$3" || { cat "$3"; fail "$1 did not read the printer's version $2"; }
}

# pkg-config, with the library found through LD_LIBRARY_PATH as for any
# prefix outside the system's.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion qvlnkapi)" = "$version" ] || fail "pkg-config --modversion: $(pkg-config --modversion qvlnkapi)"
# The README's example, as a reader would copy it.
awk '/^## Use from C/ { section = 1 } section && /^```c$/ { body = 1; next }
     body && /^```$/ { exit } body { print }' "$source/README.md" >"$work/printer_info.c"
[ -s "$work/printer_info.c" ] || fail "no C example under \"Use from C\" in README.md"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/printer_info_pc" "$work/printer_info.c" \
    $(pkg-config --cflags --libs qvlnkapi) || fail "build of the README's example with pkg-config"
LD_LIBRARY_PATH=$prefix/$libdir "$work/printer_info_pc" "$address" >"$work/pc.out" 2>&1 || { cat "$work/pc.out"; fail "pkg-config program"; }
expect_printer "the pkg-config program" "1.00 ESC" "$work/pc.out"
[ "$(LD_LIBRARY_PATH=$prefix/$libdir loaded_library "$work/printer_info_pc")" = "$installed_library" ] \
    || fail "the pkg-config program does not load the installed library"
# The handle interface's example programs build against the installed
# headers alone (their runs against the simulator are their own tests').
for example in "$source"/examples/*.c; do
    [ -e "$example" ] || continue
    # shellcheck disable=SC2046
    cc -o "$work/$(basename "$example" .c)" "$example" \
        $(pkg-config --cflags --libs qvlnkapi) || fail "build of $example against the installed tree"
done

if [ -x "$prefix/bin/qvlnk" ]; then
    [ "$(loaded_library "$prefix/bin/qvlnk")" = "$installed_library" ] || fail "qvlnk does not load the installed library"
    "$prefix/bin/qvlnk" --version | grep -qF "$version" || fail "installed qvlnk --version: $("$prefix/bin/qvlnk" --version 2>&1)"
fi

# The installed burnix finds the installed library by itself ($ORIGIN) and
# updates the printer with a package made by the installed mkfirmware.
[ "$(loaded_library "$prefix/bin/burnix")" = "$installed_library" ] \
    || fail "burnix does not load the installed library"
"$prefix/bin/mkfirmware" mot --id 0x3A --title MAIN --kind M --version-id 0x41 --version "2.00 ESC" \
    --printer QV-SIM --data 0x100000:8192:250 --identity "$work/main.mot" >/dev/null || fail "mkfirmware mot"
"$prefix/bin/mkfirmware" zip "$work/fw.zip" main.mot="$work/main.mot" >/dev/null || fail "mkfirmware zip"
set +e
"$prefix/bin/burnix" "-e$address" -d1 "$work/fw.zip" >"$work/burnix.out" 2>&1
rc=$?
set -e
# 4: written and checked, without a boot file to compare.
[ "$rc" -eq 4 ] && grep -q "Firmware updating was successful" "$work/burnix.out" \
    || { cat "$work/burnix.out"; fail "burnix update: exit $rc"; }

# find_package: the imported target carries the include folder and the
# library's path; the README's example again sees the updated printer.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DPRINTER_INFO_SOURCE="$work/printer_info.c" -DCMAKE_C_FLAGS="-Wall -Werror" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configure with find_package"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "build with find_package"; }
"$work/consumer/printer_info" "$address" >"$work/cmake.out" 2>&1 || { cat "$work/cmake.out"; fail "find_package program"; }
expect_printer "the find_package program" "2.00 ESC" "$work/cmake.out"
[ "$(loaded_library "$work/consumer/printer_info")" = "$installed_library" ] \
    || fail "the find_package program does not load the installed library"

echo "staging install, pkg-config, burnix update, find_package: all good"
