#!/usr/bin/env bash
# Builds the Debian packages of a build tree with CPack and checks them as
# a distribution would: each package's file list (dpkg-deb -c), that the
# library package holds only paths named by its soname, that no file
# is in two packages and nothing of the tests or the simulator is in any,
# the dependencies dpkg-shlibdeps found, the library's shlibs entry, lintian
# without errors (its warnings are printed), and the unpacked burnix running
# on the unpacked library.
#   check_packages.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../clean_env.sh"
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL: no project version in $build/CMakeCache.txt" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${2:-$work/packages}
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
runtime=$out/libqvlnkapi0_${version}_$arch.deb
common=$out/qvlnkapi-common_${version}_all.deb
dev=$out/libqvlnkapi-dev_${version}_$arch.deb
tools=$out/qvlnk-tools_${version}_$arch.deb
for deb in "$runtime" "$common" "$dev" "$tools"; do
    [ -f "$deb" ] || { ls "$out"; fail "no package $(basename "$deb")"; }
done

# Paths of a package's files and links, without the leading "./".
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { p = $6; sub(/^\.\//, "", p); print p }' | sort; }
list "$runtime" >"$work/runtime.list"
list "$common" >"$work/common.list"
list "$dev" >"$work/dev.list"
list "$tools" >"$work/tools.list"
libdir=$(sed -n 's|^\(usr/lib.*\)/libqvlnkapi\.so\.0$|\1|p' "$work/runtime.list")
[ -n "$libdir" ] || { cat "$work/runtime.list"; fail "libqvlnkapi0 has no libqvlnkapi.so.0"; }

has() {  # LIST PATH...
    local list=$1; shift
    for f in "$@"; do grep -qxF "$f" "$work/$list.list" || { cat "$work/$list.list"; fail "$list package lacks $f"; }; done
}
has runtime "$libdir/libqvlnkapi.so.$version" usr/share/doc/libqvlnkapi0/copyright \
    usr/share/doc/libqvlnkapi0/changelog.gz
has common usr/lib/udev/rules.d/60-qvlnk.rules usr/share/doc/qvlnkapi/README.md \
    usr/share/doc/qvlnkapi-common/copyright usr/share/doc/qvlnkapi-common/changelog.gz
has dev "$libdir/libqvlnkapi.so" usr/include/qvlnkapi.h usr/include/qvlnk.h usr/include/qvlnk_version.h \
    "$libdir/pkgconfig/qvlnkapi.pc" "$libdir/cmake/qvlnkapi/qvlnkapiConfig.cmake" \
    "$libdir/cmake/qvlnkapi/qvlnkapiConfigVersion.cmake" "$libdir/cmake/qvlnkapi/qvlnkapiTargets.cmake" \
    usr/share/man/man3/qvlnkapi.3.gz usr/share/doc/libqvlnkapi-dev/copyright usr/share/doc/libqvlnkapi-dev/changelog.gz
has tools usr/bin/burnix usr/share/man/man1/burnix.1.gz \
    usr/share/doc/qvlnk-tools/copyright usr/share/doc/qvlnk-tools/changelog.gz

if [ -x "$build/bin/qvlnk" ]; then
    has tools usr/bin/qvlnk usr/share/man/man1/qvlnk.1.gz usr/share/bash-completion/completions/qvlnk
fi

# The library alone in the runtime package, every path of it named by the
# soname, so that the package of the next soname installs beside it; no file
# in two packages; nothing for tests, the simulator or the build in any.
grep -v -e "^$libdir/libqvlnkapi\.so\.0" -e '^usr/share/doc/libqvlnkapi0/' "$work/runtime.list" \
    && fail "libqvlnkapi0 carries files another soname's package would carry too"
dupes=$(sort "$work"/*.list | uniq -d)
[ -z "$dupes" ] || fail "in two packages: $dupes"
cat "$work"/*.list | grep -E 'qvprinter-sim|mkfirmware|qvstub|/test_|bench_|fuzz_|^usr/local|\.a$|burnix_entry' \
    && fail "test, simulator or build files packaged"

# Dependencies: the system libraries from dpkg-shlibdeps, the tools and the
# headers on exactly this library package.
depends() { dpkg-deb -f "$1" Depends; }
for need in libc6 libstdc++6 libusb-1.0-0 zlib1g; do
    depends "$runtime" | grep -q "\b$need\b" || fail "libqvlnkapi0 does not depend on $need: $(depends "$runtime")"
done
for deb in "$dev" "$tools"; do
    depends "$deb" | grep -qF "libqvlnkapi0 (= $version)" || fail "$(basename "$deb") Depends: $(depends "$deb")"
done
depends "$runtime" | grep -qF "qvlnkapi-common (= $version)" || fail "libqvlnkapi0 Depends: $(depends "$runtime")"
[ "$(dpkg-deb -f "$common" Architecture)" = all ] || fail "qvlnkapi-common is not Architecture: all"
dpkg-deb -e "$runtime" "$work/control"
grep -qx "libqvlnkapi 0 libqvlnkapi0 (>= $version)" "$work/control/shlibs" || { cat "$work/control/shlibs"; fail "shlibs"; }
grep -qx "activate-noawait ldconfig" "$work/control/triggers" || fail "no ldconfig trigger"

# lintian: errors fail, warnings are shown.
lintian --tag-display-limit 0 "$runtime" "$common" "$dev" "$tools" >"$work/lintian.out" 2>&1 || true
grep -v "running with root privileges" "$work/lintian.out" | sed 's/^/lintian: /' || true
grep -q '^E: ' "$work/lintian.out" && fail "lintian reports errors"

# The unpacked programs run on the unpacked library.
root=$work/root
for deb in "$runtime" "$common" "$tools"; do dpkg-deb -x "$deb" "$root"; done
[ "$(env -u LD_LIBRARY_PATH "$root/usr/bin/burnix" --version | head -n 1)" = "burnix $version" ] || fail "unpacked burnix --version"

echo "packages libqvlnkapi0, qvlnkapi-common, libqvlnkapi-dev, qvlnk-tools $version: file lists, dependencies and lintian good"
