"""The package's declarations match include/qvlnk.h: record layouts, constants, the function list.

Compiles a small C program against the header (the C compiler of QVLNK_CC,
else cc) that prints what the compiler sees, and compares it with ctypes'.
"""
from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import qvlnk
from qvlnk import _native

INCLUDE = Path(os.environ.get("QVLNK_INCLUDE_DIR") or Path(__file__).resolve().parents[2] / "include")
HEADER = INCLUDE / "qvlnk.h"

ERROR_NAMES = {
    qvlnk.InvalidArgument: "INVALID_ARGUMENT", qvlnk.NotFound: "NOT_FOUND", qvlnk.PermissionDenied: "PERMISSION",
    qvlnk.Busy: "BUSY", qvlnk.Refused: "REFUSED", qvlnk.Timeout: "TIMEOUT", qvlnk.Disconnected: "DISCONNECTED",
    qvlnk.ProtocolError: "PROTOCOL", qvlnk.IoError: "IO", qvlnk.Cancelled: "CANCELLED",
    qvlnk.Unsupported: "UNSUPPORTED", qvlnk.FirmwareError: "FIRMWARE", qvlnk.NoMemory: "NO_MEMORY",
    qvlnk.TooLong: "TOO_LONG", qvlnk.FileError: "FILE", qvlnk.InternalError: "INTERNAL",
}


def _expected():
    """What ctypes declares: {line key: value}, and the C expressions printing them."""
    want, exprs = {}, []
    for rec in _native.RECORDS:
        c = rec._c_name_
        want[c] = ctypes.sizeof(rec)
        exprs.append((c, "sizeof(%s)" % c))
        for name, _ in rec._fields_:
            field = getattr(rec, name)
            key = "%s.%s" % (c, name)
            want[key] = (field.offset, field.size)
            exprs.append((key, "offsetof(%s, %s)" % (c, name)))
            exprs.append((key + "#size", "sizeof(((%s *)0)->%s)" % (c, name)))
    constants = {"QVLNK_ERR_" + n: cls.CODE for cls, n in ERROR_NAMES.items()}
    constants.update({"QVLNK_OK": 0, "QVLNK_TIMEOUT_DEFAULT": _native.TIMEOUT_DEFAULT,
                      "QVLNK_TIMEOUT_MAX": _native.TIMEOUT_MAX, "QVLNK_TARGET_MAX": _native.TARGET_MAX})
    constants.update({"QVLNK_KIND_" + k.name: int(k) for k in qvlnk.Kind})
    constants.update({"QVLNK_RESPONSE_" + k.name: int(k) for k in qvlnk.ResponseKind})
    constants.update({"QVLNK_PHASE_" + k.name: int(k) for k in qvlnk.Phase})
    for name, value in constants.items():
        want[name] = value
        exprs.append((name, "(long)(%s)" % name))
    return want, exprs


def test_records_and_constants_match_the_header(tmp_path):
    cc = os.environ.get("QVLNK_CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.fail("no C compiler to check the header with (set QVLNK_CC)")
    want, exprs = _expected()
    lines = ['#include <stddef.h>', '#include <stdio.h>', '#include "qvlnk.h"', "int main(void) {"]
    for key, expr in exprs:
        lines.append('    printf("%%s %%ld\\n", "%s", (long)(%s));' % (key, expr))
    lines += ["    return 0;", "}"]
    src = tmp_path / "layout.c"
    src.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "layout"
    r = subprocess.run([cc, "-std=c99", "-I", str(INCLUDE), "-o", str(exe), str(src)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr  # a record or constant the header lacks fails here, by name
    got = {}
    for line in subprocess.run([str(exe)], capture_output=True, text=True, check=True).stdout.splitlines():
        key, value = line.rsplit(" ", 1)
        got[key] = int(value)
    for key, value in want.items():
        if isinstance(value, tuple):
            assert (got[key], got[key + "#size"]) == value, "%s: header (offset, size) %s, package %s" % (
                key, (got[key], got[key + "#size"]), value)
        else:
            assert got[key] == value, "%s: header %s, package %s" % (key, got[key], value)


def test_every_function_of_the_header_is_bound():
    declared = set(re.findall(r"QVLNK_EXPORT[^;]*?\b(qvlnk_\w+)\s*\(", HEADER.read_text()))
    assert declared == set(_native._PROTOTYPES)
