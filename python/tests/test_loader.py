"""Which library file the package loads and how it calls back, per platform (no library needed)."""
from __future__ import annotations

import ctypes
import os
import subprocess
import sys

import pytest

from qvlnk import _loader
from qvlnk._loader import LoadPlan, load_plan, make_plan

PKG = r"C:\Python\Lib\site-packages\qvlnk"


# The convention of callbacks on 32-bit Windows, as the header declares them.
WIN32_CALLBACKS = "stdcall" if _loader.CALLBACKS_STDCALL_ON_WIN32 else "cdecl"


def _exists(*present: str):
    return lambda p: p in present


@pytest.mark.parametrize("platform, bits, environ, exists, candidates, convention", [
    # Linux and other POSIX systems: the installed soname through the loader's search.
    ("linux", 64, {}, _exists(), ("libqvlnkapi.so.0",), "cdecl"),
    ("linux", 32, {"PATH": "/usr/lib"}, _exists(), ("libqvlnkapi.so.0",), "cdecl"),
    ("linux", 64, {"QVLNK_LIBRARY": "/opt/q/libqvlnkapi.so.0.1.0"}, _exists(),
     ("/opt/q/libqvlnkapi.so.0.1.0",), "cdecl"),
    # 32-bit Windows: the DLL beside the package, then in PATH folders that hold one.
    ("win32", 32, {"PATH": r"C:\Windows;C:\Program Files\Vanto;;C:\bin"},
     _exists(r"C:\Program Files\Vanto\qvlnkapi.dll", r"C:\bin\qvlnkapi.dll"),
     (PKG + r"\qvlnkapi.dll", r"C:\Program Files\Vanto\qvlnkapi.dll", r"C:\bin\qvlnkapi.dll", "qvlnkapi.dll"),
     WIN32_CALLBACKS),
    ("win32", 32, {"PATH": r'"C:\quoted dir"'}, _exists(r"C:\quoted dir\qvlnkapi.dll"),
     (PKG + r"\qvlnkapi.dll", r"C:\quoted dir\qvlnkapi.dll", "qvlnkapi.dll"), WIN32_CALLBACKS),
    # 64-bit Windows has one calling convention.
    ("win32", 64, {}, _exists(), (PKG + r"\qvlnkapi.dll", "qvlnkapi.dll"), "cdecl"),
    # QVLNK_LIBRARY alone, on Windows too; the convention still follows the pointer size.
    ("win32", 32, {"QVLNK_LIBRARY": r"D:\dev\qvlnkapi.dll", "PATH": r"C:\bin"}, _exists(r"C:\bin\qvlnkapi.dll"),
     (r"D:\dev\qvlnkapi.dll",), WIN32_CALLBACKS),
    # An empty QVLNK_LIBRARY counts as unset.
    ("linux", 64, {"QVLNK_LIBRARY": ""}, _exists(), ("libqvlnkapi.so.0",), "cdecl"),
])
def test_plan_per_platform(platform, bits, environ, exists, candidates, convention):
    plan = make_plan(platform, bits, environ, PKG, exists)
    assert plan.candidates == candidates
    assert plan.callback_convention == convention
    assert plan.explicit == bool(environ.get("QVLNK_LIBRARY"))


@pytest.mark.parametrize("stdcall", [True, False])
def test_only_32_bit_windows_can_have_stdcall_callbacks(monkeypatch, stdcall):
    monkeypatch.setattr(_loader, "CALLBACKS_STDCALL_ON_WIN32", stdcall)
    assert make_plan("win32", 32, {}, PKG).callback_convention == ("stdcall" if stdcall else "cdecl")
    assert make_plan("win32", 64, {}, PKG).callback_convention == "cdecl"
    assert make_plan("linux", 32, {}, PKG).callback_convention == "cdecl"


def test_callback_convention_follows_the_header():
    """Every callback typedef of qvlnk.h uses one convention macro, and the loader uses that one."""
    from pathlib import Path
    import re
    header = Path(os.environ.get("QVLNK_INCLUDE_DIR") or Path(__file__).resolve().parents[2] / "include") / "qvlnk.h"
    macros = set(re.findall(r"typedef\s+\w+\s*\(\s*(\w+)\s*\*\s*qvlnk_\w+_fn\s*\)", header.read_text()))
    assert len(macros) == 1, macros
    # QVLNK_CDECL is cdecl on Windows; QVLNK_CALLBACK (the classic header's) is stdcall on 32-bit Windows.
    assert macros == ({"QVLNK_CALLBACK"} if _loader.CALLBACKS_STDCALL_ON_WIN32 else {"QVLNK_CDECL"})


def test_callback_factory():
    assert _loader.callback_type_factory("cdecl") is ctypes.CFUNCTYPE
    if sys.platform == "win32":
        assert _loader.callback_type_factory("stdcall") is ctypes.WINFUNCTYPE
    with pytest.raises(ValueError, match="pascal"):
        _loader.callback_type_factory("pascal")


def test_load_failure_names_every_file_and_reason(tmp_path):
    missing = str(tmp_path / "libqvlnkapi.so.0")
    with pytest.raises(_loader.LibraryNotLoaded) as e:
        load_plan(LoadPlan((missing,), True, "cdecl"))
    assert missing in str(e.value) and "No such file" in str(e.value)
    assert "QVLNK_LIBRARY" not in str(e.value)  # the user named the file: no hint to name one
    with pytest.raises(_loader.LibraryNotLoaded) as e:
        load_plan(LoadPlan((missing, missing + ".1"), False, "cdecl"))
    assert missing + ".1" in str(e.value) and "set QVLNK_LIBRARY" in str(e.value)


def _run(code: str, library: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, QVLNK_LIBRARY=library, PYTHONPATH=os.path.dirname(os.path.dirname(__file__)))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("library, expect", [
    ("/nonexistent/libqvlnkapi.so.0", "cannot load the qvlnkapi library: /nonexistent/libqvlnkapi.so.0"),
    # A loadable file without the handle interface is refused by name.
    ("libz.so.1", "libz.so.1 lacks the handle interface of this package (missing: qvlnk_strerror"),
])
def test_unusable_library_raises_on_first_use_not_import(library, expect):
    code = ("import qvlnk, pydoc\n"
            "assert 'Printer' in pydoc.render_doc(qvlnk)\n"   # the manual needs no library
            "try:\n"
            "    qvlnk.open('tcp://127.71.0.1')\n"
            "except qvlnk.LibraryNotFound as e:\n"
            "    assert isinstance(e, qvlnk.NotFound) and isinstance(e, qvlnk.Error)\n"
            "    print(e)\n")
    r = _run(code, library)
    assert r.returncode == 0, r.stderr
    assert expect in r.stdout
