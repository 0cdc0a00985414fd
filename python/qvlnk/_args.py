"""The checks of every argument handed to the library, in one place.

The library takes C strings, sizes and 32-bit milliseconds. Python values
that do not fit would be cut without a word (a text stops at an embedded
NUL, an int becomes that many zero bytes, a huge size a huge allocation),
so each argument goes through one of the converters here first and is
refused whole, before anything is sent, with :class:`InvalidArgument`
(a ``ValueError``) or, for a value of the wrong type, :class:`WrongType`
(also a ``TypeError``), naming the argument and what is wrong with it.
"""
from __future__ import annotations

import math
import os
import sys
from typing import Any, List, Optional, Sequence, Union

from ._native import TIMEOUT_DEFAULT, TIMEOUT_MAX
from .errors import InvalidArgument, WrongType

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The largest buffer a read hands to the library (a read returns what is
#: there, so more would only be memory nobody fills).
READ_MAX = 16 * 1024 * 1024
_INT32_MAX = 2 ** 31 - 1

_WINDOWS = sys.platform == "win32"
_CODEC = "mbcs" if _WINDOWS else "utf-8"


def _refuse(what: str, value: Any, problem: str) -> InvalidArgument:
    return InvalidArgument("%s %s: %s" % (what, _shown(value), problem), -1, "invalid argument")


def _wrong_type(what: str, value: Any, wanted: str) -> WrongType:
    return WrongType("%s must be %s, not %s %s" % (what, wanted, type(value).__name__, _shown(value)),
                     -1, "invalid argument")


def _shown(value: Any) -> str:
    shown = repr(value)
    return shown if len(shown) <= 80 else shown[:77] + "..."


def _no_nul(what: str, value: Any, raw: bytes) -> bytes:
    if b"\x00" in raw:
        raise _refuse(what, value, "contains a NUL character at offset %d (the library would cut it there)"
                      % raw.index(b"\x00"))
    return raw


def text(value: Any, what: str) -> bytes:
    """A text argument (a target, a name) as the library's bytes: a str without NUL that encodes."""
    if not isinstance(value, str):
        raise _wrong_type(what, value, "a str")
    try:
        raw = value.encode(_CODEC, "strict")
    except UnicodeEncodeError as e:
        raise _refuse(what, value, "character %r at offset %d cannot be passed to the library (%s)"
                      % (value[e.start:e.end], e.start, e.reason)) from None
    return _no_nul(what, value, raw)


def path(value: Any, what: str) -> bytes:
    """A file name for the library, which hands it to the system unchanged: str, bytes or os.PathLike, no NUL."""
    try:
        p = os.fspath(value)
    except TypeError:
        raise _wrong_type(what, value, "a path (str, bytes or os.PathLike)") from None
    if isinstance(p, bytes):
        raw = p
    elif _WINDOWS:
        return text(p, what)
    else:
        try:
            raw = os.fsencode(p)
        except UnicodeEncodeError as e:
            raise _refuse(what, value, "character %r at offset %d is no file name of this system (%s)"
                          % (p[e.start:e.end], e.start, e.reason)) from None
    if not raw:
        raise _refuse(what, value, "is empty")
    return _no_nul(what, value, raw)


def paths(value: Any, what: str, caller: str) -> List[bytes]:
    """One path or a sequence of them, at least one."""
    if isinstance(value, (str, bytes, os.PathLike)):
        value = [value]
    elif not isinstance(value, Sequence):
        raise _wrong_type(caller + " files", value, "a path or a sequence of paths")
    names = [path(v, what) for v in value]
    if not names:
        raise InvalidArgument("%s needs at least one file" % caller, -1, "invalid argument")
    return names


def data(value: Any, what: str = "data") -> bytes:
    """Bytes to send: bytes, bytearray or a buffer of bytes, never an int (bytes(5) is five zero bytes) or a str."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, memoryview):
        return value.tobytes()
    if isinstance(value, str):
        raise _wrong_type(what, value, "bytes (encode the text first, e.g. text.encode('cp437'))")
    raise _wrong_type(what, value, "bytes, bytearray or memoryview")


def _number(value: Any, what: str) -> None:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise _wrong_type(what, value, "a number of seconds or None")


def milliseconds(value: Optional[float], what: str = "timeout") -> int:
    """Seconds (``None``: the handle's default) as the library's milliseconds; finite, 0..3600 s."""
    if value is None:
        return TIMEOUT_DEFAULT
    _number(value, what)
    if math.isnan(value) or math.isinf(value):
        raise _refuse(what, value, "must be a finite number of seconds, at most %d (None: the default)"
                      % (TIMEOUT_MAX // 1000))
    if value < 0:
        raise _refuse(what, value, "must not be negative")
    # Above the library's longest wait: that wait, as the library cuts it.
    return int(min(TIMEOUT_MAX, math.ceil(value * 1000)))


def count(value: Any, what: str, maximum: int) -> int:
    """A size or count: an int from 1 to ``maximum``."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise _wrong_type(what, value, "an int")
    if not 1 <= value <= maximum:
        raise _refuse(what, value, "must be 1..%d" % maximum)
    return value


def integer(value: Any, what: str, low: int, high: int) -> int:
    """An int within low..high (both included)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise _wrong_type(what, value, "an int")
    if not low <= value <= high:
        raise _refuse(what, value, "must be %s..%s" % (_bound(low), _bound(high)))
    return value


def _bound(v: int) -> str:
    return "0x%X" % v if v > 0xFFFF else str(v)


def int32(value: Any, what: str) -> int:
    """A non-negative int the library keeps in an int32."""
    return integer(value, what, 0, _INT32_MAX)
