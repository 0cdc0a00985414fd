"""ctypes declarations of the handle interface (qvlnk.h): records, prototypes, callback types.

Every record begins with ``uint32_t size``: the package sets it to the
record's size as declared here on records it hands in, and reads only the
members a record's ``size`` covers on records the library hands out, so an
older or newer library works with this package.
"""
from __future__ import annotations

import ctypes
import sys
import threading
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_int, c_int32, c_int64, c_size_t, c_uint8,
                    c_uint32, c_uint64, c_void_p)
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _loader
from .errors import LibraryNotFound, Unsupported

TARGET_MAX = 256
TIMEOUT_DEFAULT = -1
TIMEOUT_MAX = 3600000


class Options(Structure):
    _c_name_ = "qvlnk_options"
    _fields_ = [("size", c_uint32), ("timeout_ms", c_int32), ("write_timeout_ms", c_int32),
                ("open_timeout_ms", c_int32), ("log_level", c_int32), ("log_fn", c_void_p),
                ("log_user", c_void_p), ("reconnect", c_int32), ("reconnect_wait_ms", c_int32)]


class PrinterStatus(Structure):
    _c_name_ = "qvlnk_printer_status"
    _fields_ = [("size", c_uint32), ("online", c_int32), ("drawer_high", c_int32),
                ("waiting_recovery", c_int32), ("feed_button", c_int32), ("cover_open", c_int32),
                ("feeding_by_button", c_int32), ("paper_end_stop", c_int32), ("error", c_int32),
                ("recoverable_error", c_int32), ("cutter_error", c_int32),
                ("unrecoverable_error", c_int32), ("auto_recoverable_error", c_int32),
                ("paper_near_end", c_int32), ("paper_end", c_int32), ("raw", c_uint8 * 4),
                ("ready", c_int32)]


class PrinterInfo(Structure):
    _c_name_ = "qvlnk_printer_info"
    _fields_ = [("size", c_uint32), ("kind", c_int32), ("target", c_char * TARGET_MAX),
                ("printer_name", c_char * 80), ("main_version", c_char * 80),
                ("serial_number", c_char * 80), ("language", c_char * 80), ("printer_id", c_int32),
                ("extended_id", c_int32), ("type_id", c_int32), ("version_id", c_int32),
                ("interface_product", c_char * 80), ("interface_name", c_char * 16),
                ("interface_hard_version", c_char * 16), ("interface_soft_version", c_char * 16),
                ("interface_serial", c_char * 80), ("mac_address", c_char * 18),
                ("extended_flow", c_int32)]


class Discovered(Structure):
    _c_name_ = "qvlnk_discovered"
    _fields_ = [("size", c_uint32), ("address", c_char * 16), ("target", c_char * 32),
                ("mac_address", c_char * 18), ("product", c_char * 80), ("hard_version", c_char * 16),
                ("soft_version", c_char * 16), ("in_use", c_int32)]


class Port(Structure):
    _c_name_ = "qvlnk_port"
    _fields_ = [("size", c_uint32), ("kind", c_int32), ("target", c_char * TARGET_MAX),
                ("name", c_char * 32), ("path", c_char * TARGET_MAX), ("description", c_char * 128),
                ("usb_vendor_id", c_int32), ("usb_product_id", c_int32)]


class Progress(Structure):
    _c_name_ = "qvlnk_progress"
    _fields_ = [("size", c_uint32), ("phase", c_int32), ("file_index", c_int32),
                ("file_count", c_int32), ("file_name", c_char_p), ("bytes_done", c_uint64),
                ("bytes_total", c_uint64), ("permille", c_int32), ("percent", c_double)]


class UpdateOptions(Structure):
    _c_name_ = "qvlnk_update_options"
    _fields_ = [("size", c_uint32), ("write_all", c_int32), ("normal_file", c_int32),
                ("check_info03", c_int32), ("check_printer_id", c_int32), ("high_speed", c_int32),
                ("negotiation", c_int32), ("progress", c_void_p), ("message", c_void_p),
                ("user", c_void_p)]


class UpdateResult(Structure):
    _c_name_ = "qvlnk_update_result"
    _fields_ = [("size", c_uint32), ("code", c_int32), ("message", c_char * 1024),
                ("files_written", c_int32), ("files_skipped", c_int32)]


class FileInfo(Structure):
    _c_name_ = "qvlnk_file_info"
    _fields_ = [("size", c_uint32), ("path", c_char_p), ("name", c_char_p), ("code", c_int32),
                ("reason", c_char_p), ("kind", c_char * 8), ("printer_id", c_int32),
                ("firmware_type", c_int32), ("version", c_char * 80), ("file_bytes", c_uint64)]


class Customize(Structure):
    _c_name_ = "qvlnk_customize"
    _fields_ = [("size", c_uint32), ("top_logo", c_int32), ("bottom_logo", c_int32),
                ("watermark", c_int32), ("extension", c_int32 * 5), ("value", c_int32 * 17)]


class SendResult(Structure):
    _c_name_ = "qvlnk_send_result"
    _fields_ = [("size", c_uint32), ("outcome", c_int32), ("hold_reason", c_int32), ("bound_ms", c_int32),
                ("waited_ms", c_int32), ("bytes_written", c_int64), ("reason", c_char * 256),
                ("raw_status", c_uint8 * 4)]


#: Every record of the header, for the layout check of the tests.
RECORDS = (Options, PrinterStatus, PrinterInfo, Discovered, Port, Progress, UpdateOptions, UpdateResult, FileInfo,
           Customize, SendResult)


def new_record(cls: type) -> Any:
    """A zeroed record of ``cls`` with its size set."""
    rec = cls()
    rec.size = ctypes.sizeof(cls)
    return rec


def covered(rec: Structure, name: str) -> bool:
    """Whether the record's ``size`` covers member ``name`` (records handed out by the library)."""
    field = getattr(type(rec), name)
    return field.offset + field.size <= rec.size


_P = c_void_p  # an opaque qvlnk_printer*

# name: (result type, argument types)
_PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "qvlnk_strerror": (c_char_p, [c_int]),
    "qvlnk_version": (c_char_p, []),
    "qvlnk_options_init": (None, [POINTER(Options)]),
    "qvlnk_check_target": (c_int, [c_char_p, POINTER(c_int32)]),
    "qvlnk_open": (c_int, [c_char_p, POINTER(Options), POINTER(c_void_p)]),
    "qvlnk_close": (c_int, [_P]),
    "qvlnk_last_error": (c_char_p, [_P]),
    "qvlnk_kind": (c_int32, [_P]),
    "qvlnk_cancel": (c_int, [_P]),
    "qvlnk_write": (c_int, [_P, c_void_p, c_size_t, c_int32]),
    "qvlnk_end_job": (c_int, [_P, POINTER(c_int64)]),
    "qvlnk_send_result_init": (None, [POINTER(SendResult)]),
    "qvlnk_send_confirmed": (c_int, [_P, c_void_p, c_size_t, c_int32, POINTER(SendResult)]),
    "qvlnk_read_response": (c_int, [_P, c_void_p, c_size_t, POINTER(c_size_t), POINTER(c_int32), c_int32]),
    "qvlnk_read": (c_int, [_P, c_void_p, c_size_t, POINTER(c_size_t), c_int32]),
    "qvlnk_set_no_flow": (c_int, [_P, c_int32]),
    "qvlnk_status": (c_int, [_P, POINTER(PrinterStatus)]),
    "qvlnk_printer_status_init": (None, [POINTER(PrinterStatus)]),
    "qvlnk_info": (c_int, [_P, POINTER(PrinterInfo)]),
    "qvlnk_printer_info_init": (None, [POINTER(PrinterInfo)]),
    "qvlnk_discover": (c_int, [c_int32, c_void_p, c_void_p, POINTER(c_int32)]),
    "qvlnk_list_ports": (c_int, [c_void_p, c_void_p, POINTER(c_int32)]),
    "qvlnk_update_options_init": (None, [POINTER(UpdateOptions)]),
    "qvlnk_update_result_init": (None, [POINTER(UpdateResult)]),
    "qvlnk_update": (c_int, [_P, POINTER(c_char_p), c_size_t, POINTER(UpdateOptions), POINTER(UpdateResult)]),
    "qvlnk_check_files": (c_int, [POINTER(c_char_p), c_size_t, c_void_p, c_void_p]),
    "qvlnk_compare": (c_int, [_P, c_char_p, POINTER(UpdateOptions), POINTER(UpdateResult)]),
    "qvlnk_upload": (c_int, [_P, c_uint32, c_uint32, c_char_p, POINTER(UpdateOptions), POINTER(UpdateResult)]),
    "qvlnk_nv_graphic_to_bmp": (c_int, [_P, c_char, c_char, c_char_p, c_int32, POINTER(c_int32)]),
    "qvlnk_customize_init": (None, [POINTER(Customize)]),
    "qvlnk_customize_values": (c_int, [_P, POINTER(Customize), c_char_p, c_int32]),
    "qvlnk_keycodes": (c_int, [_P, c_void_p, c_size_t, POINTER(c_size_t)]),
    "qvlnk_backup": (c_int, [_P, c_char_p]),
    "qvlnk_restore": (c_int, [_P, c_char_p, POINTER(UpdateOptions), POINTER(UpdateResult)]),
}


# Without these the library is not one this package can use at all.
_ESSENTIAL = ("qvlnk_strerror", "qvlnk_last_error", "qvlnk_options_init", "qvlnk_open", "qvlnk_close")


def _absent(path: str, name: str) -> Callable[..., Any]:
    def call(*args: Any) -> Any:
        raise Unsupported("%s has no %s: the library is older than this package" % (path, name),
                          -11, "not supported")
    call.__name__ = name
    return call


class Library:
    """The loaded library with its prototypes set and the callback types of its convention."""

    def __init__(self, cdll: ctypes.CDLL, path: str, plan: _loader.LoadPlan) -> None:
        self.cdll = cdll
        self.path = path
        self.plan = plan
        missing = [name for name in _PROTOTYPES if not hasattr(cdll, name)]
        if any(name in missing for name in _ESSENTIAL):
            raise LibraryNotFound(
                "%s lacks the handle interface of this package (missing: %s); "
                "install a matching qvlnkapi library or set %s"
                % (path, " ".join(missing), _loader.LIBRARY_VARIABLE))
        self.missing = tuple(missing)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            if name in missing:
                # A library older than this package: the rest still works.
                setattr(self, name, _absent(path, name))
                continue
            fn = getattr(cdll, name)
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        factory = _loader.callback_type_factory(plan.callback_convention)
        self.LOG_FN = factory(None, c_char_p, c_void_p)
        self.DISCOVER_FN = factory(c_int, POINTER(Discovered), c_void_p)
        self.PORT_FN = factory(c_int, POINTER(Port), c_void_p)
        self.FILE_FN = factory(c_int, POINTER(FileInfo), c_void_p)
        self.PROGRESS_FN = factory(None, POINTER(Progress), c_void_p)
        self.MESSAGE_FN = factory(None, c_char_p, c_void_p)


_lock = threading.Lock()
_library: Optional[Library] = None


def library() -> Library:
    """The process's bound library, loaded on first use (raises LibraryNotFound)."""
    global _library
    with _lock:
        if _library is None:
            try:
                cdll, path, plan = _loader.load()
            except _loader.LibraryNotLoaded as e:
                raise LibraryNotFound(str(e)) from None
            _library = Library(cdll, path, plan)
        return _library


# ---- texts -------------------------------------------------------------------

_WINDOWS = sys.platform == "win32"


def text(raw: Optional[bytes]) -> str:
    """A text of the library (8-bit; the ANSI code page on Windows) as str."""
    if not raw:
        return ""
    return raw.decode("mbcs" if _WINDOWS else "utf-8", "replace")
