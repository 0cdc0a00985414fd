"""Finding and loading the qvlnkapi library.

The choice of file names and of the callbacks' calling convention is a pure
function of the platform, the pointer size, the environment and the
package's folder (:func:`make_plan`), so it can be checked for every platform
on any machine; :func:`load` then tries the plan's files in order.
"""
from __future__ import annotations

import ctypes
import ntpath
import os
import struct
import sys
from dataclasses import dataclass
from typing import Callable, Mapping, Tuple

#: The environment variable naming the library file to load (and nothing else).
LIBRARY_VARIABLE = "QVLNK_LIBRARY"
#: The installed shared object's name on Linux and other POSIX systems (its soname).
POSIX_NAME = "libqvlnkapi.so.0"
#: The DLL's name on Windows.
WINDOWS_NAME = "qvlnkapi.dll"

# The exports are cdecl everywhere. The callbacks follow the header's
# typedefs (QVLNK_CDECL today, as the exports; the classic header's callbacks
# are stdcall on 32-bit Windows instead); the tests check this against it.
CALLBACKS_STDCALL_ON_WIN32 = False


@dataclass(frozen=True)
class LoadPlan:
    """Where to look for the library and how to call back into Python.

    ``candidates`` are tried in order; ``explicit`` is true when they come
    from ``QVLNK_LIBRARY`` (then that file alone is tried);
    ``callback_convention`` is ``"stdcall"`` (ctypes ``WINFUNCTYPE``) or
    ``"cdecl"`` (ctypes ``CFUNCTYPE``).
    """

    candidates: Tuple[str, ...]
    explicit: bool
    callback_convention: str


def make_plan(platform: str = sys.platform,
              pointer_bits: int = struct.calcsize("P") * 8,
              environ: Mapping[str, str] = os.environ,
              package_dir: str = os.path.dirname(os.path.abspath(__file__)),
              exists: Callable[[str], bool] = os.path.isfile) -> LoadPlan:
    """The load plan for a platform (``sys.platform`` form: "linux", "win32", ...).

    Windows: ``QVLNK_LIBRARY``, else ``qvlnkapi.dll`` beside the package, then
    in each folder of ``PATH`` that holds one, then the bare name (the
    system's own search). Elsewhere: ``QVLNK_LIBRARY``, else
    ``libqvlnkapi.so.0`` through the dynamic loader's search.
    """
    windows = platform == "win32"
    convention = "stdcall" if (windows and pointer_bits == 32 and CALLBACKS_STDCALL_ON_WIN32) else "cdecl"
    named = environ.get(LIBRARY_VARIABLE, "")
    if named:
        return LoadPlan((named,), True, convention)
    if not windows:
        return LoadPlan((POSIX_NAME,), False, convention)
    # Python 3.8 and later no longer search PATH for a DLL named without a
    # folder, so the folders of PATH are searched here.
    paths = [ntpath.join(package_dir, WINDOWS_NAME)]
    for folder in environ.get("PATH", "").split(";"):
        folder = folder.strip().strip('"')
        if not folder:
            continue
        candidate = ntpath.join(folder, WINDOWS_NAME)
        if candidate not in paths and exists(candidate):
            paths.append(candidate)
    paths.append(WINDOWS_NAME)
    return LoadPlan(tuple(paths), False, convention)


def callback_type_factory(convention: str) -> Callable[..., type]:
    """ctypes' function-type factory for a calling convention of :class:`LoadPlan`."""
    if convention == "stdcall":
        return ctypes.WINFUNCTYPE  # type: ignore[attr-defined]  # Windows only
    if convention == "cdecl":
        return ctypes.CFUNCTYPE
    raise ValueError("unknown calling convention %r" % convention)


class LibraryNotLoaded(OSError):
    """Raised by :func:`load_plan` when no candidate could be loaded."""


def load_plan(plan: LoadPlan) -> Tuple[ctypes.CDLL, str]:
    """Loads the first loadable candidate of ``plan``: (library, file name).

    Raises LibraryNotLoaded naming every file tried and the system's reason.
    """
    reasons = []
    for name in plan.candidates:
        try:
            return ctypes.CDLL(name), name
        except OSError as e:
            reasons.append("%s: %s" % (name, e))
    hint = ("" if plan.explicit else
            " (install the library, or set %s to the library file)" % LIBRARY_VARIABLE)
    raise LibraryNotLoaded("cannot load the qvlnkapi library: " + "; ".join(reasons) + hint)


def load() -> Tuple[ctypes.CDLL, str, LoadPlan]:
    """Loads the library by this process's plan: (library, file name, plan).

    The caller keeps what it got (``_native.library`` loads once per process).
    """
    plan = make_plan()
    lib, name = load_plan(plan)
    return lib, name, plan

