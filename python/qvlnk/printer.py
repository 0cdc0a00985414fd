"""Printers (handles of the library), discovery and the port list."""
from __future__ import annotations

import builtins
import ctypes
import errno
import logging
import os
import threading
import weakref
from contextlib import contextmanager
from ctypes import byref, c_char_p, c_int32, c_int64, c_size_t, c_void_p
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _args, _native
from ._native import covered, new_record, text
from .errors import Busy, Error, FileError, FirmwareError, Held, InvalidArgument, Unconfirmed, error_class
from .records import (CUSTOMIZE_CODES, CustomizeValues, DiscoveredPrinter, FirmwareFile, Kind, NvGraphic, Phase,
                      PortInfo,
                      PrinterInfo, Progress, Response, ResponseKind, SendResult, Status, UpdateResult, _kind)

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
ProgressCallback = Callable[[Progress], Any]
MessageCallback = Callable[[str], Any]

#: The largest response :meth:`Printer.read_response` takes.
RESPONSE_MAX = 65536
#: The longest key-code list :meth:`Printer.keycodes` takes.
KEYCODES_MAX = 65536

_log = logging.getLogger("qvlnk")

# The writer's "updated, but the boot version was not checked" result.
_UPDATED_BOOT_NOT_CHECKED = 4


def _raise(lib: _native.Library, rc: int, handle: Optional[int]) -> None:
    """Raises the exception of result ``rc`` with the library's reason (read on this thread)."""
    reason = text(lib.qvlnk_last_error(handle))
    name = text(lib.qvlnk_strerror(rc))
    raise error_class(rc)(reason, rc, name)


def _record_values(rec: ctypes.Structure, names: Sequence[str], default: Any = None) -> List[Any]:
    return [getattr(rec, n) if covered(rec, n) else default for n in names]


def _output_path(path: PathLike, what: str) -> bytes:
    """The library's name of a file a call is to write, refused with :class:`FileError` first when it cannot be.

    A file that was not there is removed again; one that was is left as it is.
    """
    name = _args.path(path, what)
    fs = os.fsdecode(os.fspath(path))
    existed = os.path.lexists(fs)
    try:
        if os.path.isdir(fs):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
        with builtins.open(fs, "ab"):
            pass
    except OSError as e:
        raise FileError("%s %s: cannot be written: %s" % (what, fs, e.strerror or e)) from None
    if not existed:
        os.remove(fs)
    return name


def _opt_int(value: int) -> Optional[int]:
    return None if value < 0 else value


def _opt_bool(value: int) -> Optional[bool]:
    return None if value < 0 else bool(value)


def _file_names(files: Union[PathLike, Sequence[PathLike]], caller: str) -> Tuple[Any, int]:
    """Firmware file names (one, or a sequence) as the library's array of names and their count."""
    names = _args.paths(files, "firmware file", caller)
    return (c_char_p * len(names))(*names), len(names)


def _listing(fn_type: Any, convert: Callable[[Any], Any], call: Callable[[c_void_p], int]) -> Tuple[int, List[Any]]:
    """Runs a listing call of the library: (its result, ``convert`` of each record it handed out, in order).

    An exception of ``convert`` stops the listing (the callback answers 1)
    and is raised once the call has returned.
    """
    found: List[Any] = []
    raised: List[BaseException] = []

    def on_record(rec_p: Any, _user: Any) -> int:
        try:
            found.append(convert(rec_p.contents))
            return 0
        except BaseException as e:  # noqa: B902 - a callback must not unwind through C
            raised.append(e)
            return 1

    fn = fn_type(on_record)
    rc = call(ctypes.cast(fn, c_void_p))
    if raised:
        raise raised[0]
    return rc, found


class Printer:
    """One printer, opened with :func:`open`; close it with :meth:`close` or a ``with`` block.

    Every method may be called from any thread; calls on one printer run one
    at a time (a second thread waits for the first call to end), while
    different printers work at the same time. Time-outs are in seconds;
    ``None`` means the printer's default (the ``timeout`` given to
    :func:`open`), 0 means "only what is there already".

    Failures raise the subclasses of :class:`qvlnk.Error` with the
    library's reason, e.g. :class:`qvlnk.Timeout` when the printer does not
    answer.
    """

    def __init__(self, lib: _native.Library, handle: int, target: str, log_fn: Any) -> None:
        self._lib = lib
        self._handle: Optional[int] = handle
        self._target = target
        self._log_fn = log_fn               # kept alive as long as the handle
        self._call_lock = threading.RLock()  # one call at a time; callbacks re-enter (and get Busy)
        self._state_lock = threading.Lock()  # guards _handle for cancel and close
        self._closing = False
        self._owner: Optional[int] = None   # the thread inside a call
        self._buffer = ctypes.create_string_buffer(RESPONSE_MAX)
        # A printer dropped without close() still closes its handle.
        self._finalizer = weakref.finalize(self, _close_handle, lib, handle, log_fn)

    # ---- life ------------------------------------------------------------

    def __enter__(self) -> "Printer":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return "<qvlnk.Printer %s %s>" % (self._target, state)

    @property
    def target(self) -> str:
        """The target text the printer was opened with."""
        return self._target

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has begun."""
        return self._closing or self._handle is None

    @property
    def kind(self) -> Union[Kind, int]:
        """The interface kind (:class:`qvlnk.Kind`)."""
        with self._state_lock:
            if self._handle is None:
                return Kind.NONE
            return _kind(self._lib.qvlnk_kind(self._handle))

    def close(self) -> None:
        """Closes the port. A call running on another thread is cancelled first and waited for.

        Closing twice does nothing. Raises :class:`qvlnk.Busy` when called from
        inside a callback of this printer's own call.
        """
        if self._owner == threading.get_ident():
            raise Busy("close() of %s from inside its own call's callback" % self._target)
        with self._state_lock:
            if self._closing:
                return
            self._closing = True
        # Cancel until the running call has returned: a cancel that lands just
        # before the call enters the library would do nothing.
        while True:
            self.cancel()
            if self._call_lock.acquire(timeout=0.05):
                break
        try:
            with self._state_lock:
                handle, self._handle = self._handle, None
            if handle is None:
                return
            self._finalizer.detach()
            rc = self._lib.qvlnk_close(handle)
        finally:
            self._call_lock.release()
        if rc != 0:
            _raise(self._lib, rc, None)

    def cancel(self) -> None:
        """Ends the call running on this printer (from another thread or a callback).

        The cancelled call raises :class:`qvlnk.Cancelled` as soon as it can
        stop safely; a firmware write stops the way the writer's own failure
        path leaves the printer. Without a call running it does nothing.
        """
        with self._state_lock:
            if self._handle is not None:
                self._lib.qvlnk_cancel(self._handle)

    @contextmanager
    def _use(self) -> Iterator[int]:
        with self._call_lock:
            handle = self._handle
            if handle is None or self._closing:
                raise InvalidArgument("the printer %s is closed" % self._target, -1, "invalid argument")
            outer = self._owner
            self._owner = threading.get_ident()
            try:
                yield handle
            finally:
                self._owner = outer

    def _check(self, rc: int, handle: int) -> None:
        if rc != 0:
            _raise(self._lib, rc, handle)

    def _call(self, fn: Callable[..., int], *args: Any) -> None:
        """One call of the library on this printer's handle (``fn(handle, *args)``), its failure raised."""
        with self._use() as h:
            self._check(fn(h, *args), h)

    # ---- bytes -----------------------------------------------------------

    def write(self, data: Union[bytes, bytearray, memoryview], timeout: Optional[float] = None) -> None:
        """Sends ``data`` to the printer; returns once the port took all of it.

        ``data`` is bytes, bytearray or memoryview (an int or a str is
        refused with :class:`qvlnk.WrongType`). Raises :class:`qvlnk.Timeout`
        when the printer did not take it within ``timeout`` (how much went out
        is then unknown).
        """
        payload = _args.data(data)
        ms = _args.milliseconds(timeout)
        self._call(self._lib.qvlnk_write, payload, len(payload), ms)

    def send(self, data: Union[bytes, bytearray, memoryview], confirm: bool = False,
             bound: Optional[float] = None) -> Optional[SendResult]:
        """Sends a job; with ``confirm`` waits until the printer confirms it printed all of it.

        Without ``confirm`` it is :meth:`write`. With ``confirm`` the printer
        is asked, after the data, a question it answers only once it has
        processed everything before it, and its status is read meanwhile.
        Returns the :class:`qvlnk.SendResult` (outcome "printed") only when
        it answered and then reported on line with paper. Raises
        :class:`qvlnk.Held` when it stopped with data still to print (paper
        end, cover open, an error: ``e.result.hold_reason``), and
        :class:`qvlnk.Unconfirmed` when no confirmation came within
        ``bound`` seconds (default: from the job's size at the link's speed
        plus 10 s). Never resends.
        """
        payload = _args.data(data)
        if not confirm:
            self.write(payload)
            return None
        ms = 0 if bound is None else _args.milliseconds(bound)
        rec = new_record(_native.SendResult)
        with self._use() as h:
            self._check(self._lib.qvlnk_send_confirmed(h, payload, len(payload), ms, byref(rec)), h)
        holds = {1: "paper_end", 2: "cover_open", 3: "error", 4: "off_line"}
        result = SendResult(outcome={0: "printed", 1: "held"}.get(rec.outcome, "unknown"),
                            hold_reason=holds.get(rec.hold_reason), reason=text(rec.reason),
                            bytes_written=rec.bytes_written, bound_ms=rec.bound_ms, waited_ms=rec.waited_ms)
        if result.outcome == "held":
            raise Held(result.reason, result)
        if result.outcome == "unknown":
            raise Unconfirmed(result.reason, result)
        return result

    def end_job(self) -> None:
        """Ends a print job: closes the port the way a job's end must, and checks that it all arrived.

        On a network printer the sending side is shut first and the
        printer's end of the connection awaited while it still takes bytes.
        Returns when everything written since the port was opened reached the
        printer (or the kind of port cannot tell); raises
        :class:`qvlnk.IoError` when the connection was reset, failed or did
        not end, with ``undelivered``: the bytes known not to have arrived
        (``None`` when unknown). The next call opens the port again.
        """
        undelivered = c_int64(-1)
        with self._use() as h:
            rc = self._lib.qvlnk_end_job(h, byref(undelivered))
            if rc == 0:
                return
            try:
                _raise(self._lib, rc, h)
            except Error as e:
                e.undelivered = undelivered.value if undelivered.value >= 0 else None  # type: ignore[attr-defined]
                raise

    def read_response(self, timeout: Optional[float] = None, max_size: int = RESPONSE_MAX) -> Response:
        """Reads one classified response: a status byte, an automatic status, a block or a byte.

        XON and XOFF are dropped. Raises :class:`qvlnk.Timeout` when no
        complete response came within ``timeout``, :class:`qvlnk.TooLong` for
        a block longer than ``max_size`` bytes (it is read to its end and
        dropped). ``max_size`` is 1 to 16 MiB.
        """
        max_size = _args.count(max_size, "max_size", _args.READ_MAX)
        ms = _args.milliseconds(timeout)
        got = c_size_t(0)
        kind = c_int32(0)
        with self._use() as h:
            buf = self._buffer if max_size <= RESPONSE_MAX else ctypes.create_string_buffer(max_size)
            rc = self._lib.qvlnk_read_response(h, buf, max_size, byref(got), byref(kind), ms)
            self._check(rc, h)
            data = buf.raw[:got.value]
        try:
            rkind: Any = ResponseKind(kind.value)
        except ValueError:
            rkind = kind.value
        return Response(rkind, data)

    def read(self, size: int = 4096, timeout: Optional[float] = None) -> bytes:
        """Reads raw bytes, nothing dropped: waits for at least one (at most ``timeout``), returns up to ``size``.

        ``size`` is 1 to 16 MiB. Raises :class:`qvlnk.Timeout` when nothing came.
        """
        size = _args.count(size, "size", _args.READ_MAX)
        ms = _args.milliseconds(timeout)
        buf = ctypes.create_string_buffer(size)
        got = c_size_t(0)
        self._call(self._lib.qvlnk_read, buf, size, byref(got), ms)
        return buf.raw[:got.value]

    def set_no_flow(self, no_flow: bool) -> None:
        """True ignores the printer's flow control from now on; False obeys it again."""
        self._call(self._lib.qvlnk_set_no_flow, 1 if no_flow else 0)

    # ---- status and identity ----------------------------------------------

    def status(self) -> Status:
        """The printer's real-time status, decoded (:class:`qvlnk.Status`, with the raw bytes)."""
        rec = new_record(_native.PrinterStatus)
        self._call(self._lib.qvlnk_status, byref(rec))
        flags = {name: bool(getattr(rec, name)) for name, _ in _native.PrinterStatus._fields_
                 if name not in ("size", "raw")}
        return Status(raw=bytes(rec.raw), **flags)

    def info(self) -> PrinterInfo:
        """The printer's identity (name, IDs, versions, serial number) and its interface's."""
        rec = new_record(_native.PrinterInfo)
        self._call(self._lib.qvlnk_info, byref(rec))
        return PrinterInfo(
            kind=_kind(rec.kind), target=text(rec.target), printer_name=text(rec.printer_name),
            main_version=text(rec.main_version), serial_number=text(rec.serial_number),
            language=text(rec.language), printer_id=_opt_int(rec.printer_id),
            extended_id=_opt_int(rec.extended_id), type_id=_opt_int(rec.type_id),
            version_id=_opt_int(rec.version_id), interface_product=text(rec.interface_product),
            interface_name=text(rec.interface_name), interface_hard_version=text(rec.interface_hard_version),
            interface_soft_version=text(rec.interface_soft_version), interface_serial=text(rec.interface_serial),
            mac_address=text(rec.mac_address), extended_flow=_opt_bool(rec.extended_flow))

    # ---- firmware ----------------------------------------------------------

    def update(self, files: Sequence[PathLike], progress: Optional[ProgressCallback] = None,
               message: Optional[MessageCallback] = None, *, write_all: bool = False,
               normal_file: bool = True, check_info03: bool = True, check_printer_id: bool = True,
               high_speed: bool = True, negotiation: bool = True) -> UpdateResult:
        """Writes firmware files (firmware, logo, memory, backup files, packages) to the printer.

        Blocks for the run (seconds to many minutes). ``progress`` gets a
        :class:`qvlnk.Progress` as the run goes on, ``message`` each of the
        writer's messages ("INFORMATION : ...", "ERROR : ..."); both are
        called on a worker thread of this call. Ctrl-C (KeyboardInterrupt)
        cancels the run, waits until the writer has stopped safely and then
        raises the KeyboardInterrupt; an exception raised by a callback
        cancels it the same way and is raised. Result 0 and result 4 (written
        and verified, but the boot version could not be checked: the result's
        ``message`` says to check it by hand) are returned, as ``qvlnk update``
        counts both updated; any other result
        raises :class:`qvlnk.FirmwareError` with ``result`` and ``message``;
        a file that does not load raises :class:`qvlnk.FileError` before the
        printer is touched. Every error of the run carries ``result`` and
        ``message`` as the writer left them.
        The printer stays open (reconnected after its restart).
        """
        array, count = _file_names(files, "update()")

        def call(h: int, opts: Any, result: Any) -> int:
            return self._lib.qvlnk_update(h, array, count, opts, result)
        return self._run_writer(call, progress, message, _UPDATED_BOOT_NOT_CHECKED, write_all=write_all,
                                normal_file=normal_file,
                                check_info03=check_info03, check_printer_id=check_printer_id,
                                high_speed=high_speed, negotiation=negotiation)

    def compare(self, file: PathLike, message: Optional[MessageCallback] = None) -> UpdateResult:
        """Compares the printer's main version with a firmware file's, writing nothing.

        The result's ``code`` is 500 (file older), 501 (newer), 502 (same) or
        503 (not comparable); other outcomes raise :class:`qvlnk.FirmwareError`.
        """
        name = _args.path(file, "firmware file")

        def call(h: int, opts: Any, result: Any) -> int:
            return self._lib.qvlnk_compare(h, name, opts, result)
        return self._run_writer(call, None, message)

    def upload(self, address: int, length: int, path: PathLike, progress: Optional[ProgressCallback] = None,
               message: Optional[MessageCallback] = None) -> UpdateResult:
        """Reads ``length`` bytes of the printer's flash from ``address`` into an S-record file at ``path``.

        Any file name in any folder; the file is replaced only once the whole range is read, and an S2 file
        of an earlier upload is continued. A ``path`` that cannot be written raises :class:`qvlnk.FileError`
        before the printer is asked.
        """
        for what, v in (("address", address), ("length", length)):
            _args.integer(v, what, 0, 0xFFFFFFFF)
        name = _output_path(path, "upload file")

        def call(h: int, opts: Any, result: Any) -> int:
            return self._lib.qvlnk_upload(h, address, length, name, opts, result)
        return self._run_writer(call, progress, message)

    def restore(self, path: PathLike, progress: Optional[ProgressCallback] = None,
                message: Optional[MessageCallback] = None) -> UpdateResult:
        """Restores a command file of :meth:`backup`, or writes a backup, logo or memory file (.bak, .tlg, .qvm)."""
        name = _args.path(path, "restore file")

        def call(h: int, opts: Any, result: Any) -> int:
            return self._lib.qvlnk_restore(h, name, opts, result)
        return self._run_writer(call, progress, message)

    def backup(self, path: PathLike) -> None:
        """Saves the customize settings as a file of printer commands that restores them.

        A ``path`` that cannot be written raises :class:`qvlnk.FileError` before the printer is asked.
        """
        name = _output_path(path, "backup file")
        self._call(self._lib.qvlnk_backup, name)

    def _run_writer(self, call: Callable[[int, Any, Any], int], progress: Optional[ProgressCallback],
                    message: Optional[MessageCallback], success_code: Optional[int] = None,
                    **switches: bool) -> UpdateResult:
        lib = self._lib
        if self._owner == threading.get_ident():
            # From a callback of this printer's own call: the library would
            # answer Busy, but the worker thread would wait for this one.
            raise Busy("%s: a firmware call from inside a callback of the same printer" % self._target,
                       -4, "busy or in use")
        opts = new_record(_native.UpdateOptions)
        lib.qvlnk_update_options_init(byref(opts))
        for key, value in switches.items():
            setattr(opts, key, 1 if value else 0)
        result = new_record(_native.UpdateResult)
        lib.qvlnk_update_result_init(byref(result))
        raised: List[BaseException] = []
        stop = threading.Event()

        def fail(e: BaseException) -> None:
            if not raised:
                raised.append(e)
            stop.set()
            self.cancel()

        def on_progress(rec_p: Any, _user: Any) -> None:
            if progress is None or stop.is_set():
                return
            try:
                rec = rec_p.contents
                values = _record_values(rec, ("phase", "file_index", "file_count", "file_name", "bytes_done",
                                              "bytes_total", "permille", "percent"), 0)
                try:
                    values[0] = Phase(values[0])
                except ValueError:
                    pass
                values[3] = text(values[3]) if values[3] else ""
                progress(Progress(*values))
            except BaseException as e:  # noqa: B902 - a callback must not unwind through C
                fail(e)

        def on_message(line: Optional[bytes], _user: Any) -> None:
            if message is None or stop.is_set():
                return
            try:
                message(text(line))
            except BaseException as e:  # noqa: B902
                fail(e)

        progress_fn = lib.PROGRESS_FN(on_progress)
        message_fn = lib.MESSAGE_FN(on_message)
        opts.progress = ctypes.cast(progress_fn, c_void_p)
        opts.message = ctypes.cast(message_fn, c_void_p)
        outcome: List[Any] = []

        def work() -> None:
            try:
                with self._use() as h:
                    rc = call(h, byref(opts), byref(result))
                    reason = text(lib.qvlnk_last_error(h)) if rc != 0 else ""
                outcome.append((rc, reason))
            except BaseException as e:  # noqa: B902 - handed to the calling thread
                outcome.append(e)

        worker = threading.Thread(target=work, name="qvlnk-writer %s" % self._target, daemon=True)
        worker.start()
        interrupted: Optional[BaseException] = None
        while worker.is_alive():
            try:
                worker.join(0.2)
                if interrupted is not None or raised:
                    # Repeated, so a cancel that came before the writer started still stops it.
                    self.cancel()
            except KeyboardInterrupt as e:
                if interrupted is None:
                    interrupted = e
                    stop.set()
        # The callbacks stay alive until here, past the last call into them.
        del progress_fn, message_fn
        if interrupted is not None:
            raise interrupted
        if raised:
            raise raised[0]
        got = outcome[0]
        if isinstance(got, BaseException):
            raise got
        rc, reason = got
        written, skipped = _record_values(result, ("files_written", "files_skipped"), -1)
        res = UpdateResult(result.code, text(result.message), _opt_int(written), _opt_int(skipped))
        cls = error_class(rc)
        if rc == 0 or (cls is FirmwareError and success_code is not None and res.code == success_code):
            return res
        name = text(lib.qvlnk_strerror(rc))
        if cls is FirmwareError:
            raise FirmwareError(reason, rc, name, result=res.code, message=res.message)
        err = cls(reason, rc, name)
        # Whatever the failure, the writer's code and message as the library left them.
        err.result, err.message = res.code, res.message  # type: ignore[attr-defined]
        raise err

    # ---- printer memory ----------------------------------------------------

    def nv_graphic(self, key: str, path: PathLike, text_mode: bool = False) -> NvGraphic:
        """Saves the NV graphic stored under the two-character key code ``key`` as a BMP file.

        ``text_mode`` reads it as hexadecimal text in place of framed binary
        replies. Raises :class:`qvlnk.NotFound` when the printer holds no
        graphic under that key code, :class:`qvlnk.FileError` before the
        printer is asked when ``path`` cannot be written.
        """
        if not isinstance(key, str) or len(key) != 2 or not all(0x20 <= ord(c) <= 0x7E for c in key):
            raise InvalidArgument("key code must be two printable ASCII characters, not %r" % (key,))
        name = _output_path(path, "BMP file")
        multi = c_int32(0)
        self._call(self._lib.qvlnk_nv_graphic_to_bmp, key[0].encode("ascii"), key[1].encode("ascii"), name,
                   1 if text_mode else 0, byref(multi))
        return NvGraphic(key, os.fsdecode(os.fspath(path)), bool(multi.value))

    def keycodes(self) -> List[str]:
        """The key codes of the NV graphics the printer holds, e.g. ``["G1", "G2"]``."""
        buf = ctypes.create_string_buffer(KEYCODES_MAX)
        got = c_size_t(0)
        self._call(self._lib.qvlnk_keycodes, buf, KEYCODES_MAX, byref(got))
        listing = buf.raw[:got.value].decode("latin-1")
        return [listing[i:i + 2] for i in range(0, len(listing) - 1, 2)]

    def customize(self, command_file: Optional[PathLike] = None, with_watermark: bool = True) -> CustomizeValues:
        """The printer's customize settings; with ``command_file``, also a file of commands restoring them.

        A ``command_file`` that cannot be written raises :class:`qvlnk.FileError` before the printer is asked.
        """
        rec = new_record(_native.Customize)
        self._lib.qvlnk_customize_init(byref(rec))
        name = None if command_file is None else _output_path(command_file, "command file")
        self._call(self._lib.qvlnk_customize_values, byref(rec), name, 1 if with_watermark else 0)
        return CustomizeValues(
            top_logo=_opt_bool(rec.top_logo), bottom_logo=_opt_bool(rec.bottom_logo),
            watermark=_opt_bool(rec.watermark), extension=tuple(_opt_int(v) for v in rec.extension),
            values={code: _opt_int(v) for code, v in zip(CUSTOMIZE_CODES, rec.value)})


def _close_handle(lib: _native.Library, handle: int, log_fn: Any) -> None:
    lib.qvlnk_close(handle)


def open(target: str, *, timeout: Optional[float] = None, write_timeout: Optional[float] = None,
         open_timeout: Optional[float] = None, log_level: int = 0,
         logger: Optional[logging.Logger] = None, reconnect: bool = True,
         reconnect_wait: Optional[float] = None) -> Printer:
    """Opens the printer named by ``target`` and returns its :class:`Printer`.

    Targets: ``tcp://127.0.0.2`` (``:port`` allowed; 9100 by default),
    ``serial:/dev/ttyUSB0?baud=115200&parity=none&flow=dtr``, ``com3``,
    ``usb:QVUSB000``, ``usb:0``, ``usbprn:0``, ``lpt:/dev/lp0``,
    ``ph:RDXPRT000``, ``lrs:RDXPRT000``. A malformed target raises
    :class:`qvlnk.InvalidArgument` naming the bad word; nothing is sent.

    ``timeout`` is the default wait for the printer's answers (2 s),
    ``write_timeout`` for a write to be taken and ``open_timeout`` for the
    port to open (both default to the kind's own). With ``log_level`` above
    0 (10 main steps, 20 details, 30 settings and traffic) the library's log
    lines go to ``logger`` (default: the ``qvlnk`` logger, at DEBUG).

    After the printer went away (switched off and on, unplugged) the call
    that found it gone raises :class:`qvlnk.Disconnected` and, with
    ``reconnect`` (the default), the next call opens the port again, waiting
    up to ``reconnect_wait`` seconds for the printer to be back (default: one
    try). With ``reconnect=False`` every later call raises
    :class:`qvlnk.Disconnected` until the printer is closed.
    """
    name = _args.text(target, "target")
    level = _args.int32(log_level, "log_level")
    lib = _native.library()
    opts = new_record(_native.Options)
    lib.qvlnk_options_init(byref(opts))
    for field, value, what in (("timeout_ms", timeout, "timeout"), ("write_timeout_ms", write_timeout, "write_timeout"),
                               ("open_timeout_ms", open_timeout, "open_timeout")):
        if value is not None:
            setattr(opts, field, max(1, _args.milliseconds(value, what)))
    opts.reconnect = 1 if reconnect else 0
    if reconnect_wait is not None:
        opts.reconnect_wait_ms = _args.milliseconds(reconnect_wait, "reconnect_wait")
    log_fn = None
    if level:
        sink = logger or _log

        def on_log(line: Optional[bytes], _user: Any) -> None:
            try:
                sink.debug("%s", text(line).rstrip("\r\n"))
            except Exception:  # noqa: BLE001 - logging must never unwind through C
                pass
        log_fn = lib.LOG_FN(on_log)
        opts.log_level = level
        opts.log_fn = ctypes.cast(log_fn, c_void_p)
    handle = c_void_p()
    rc = lib.qvlnk_open(name, byref(opts), byref(handle))
    if rc != 0:
        _raise(lib, rc, None)
    if not handle.value:
        raise Error("qvlnk_open returned no handle for %s" % target)
    return Printer(lib, handle.value, target, log_fn)


def check_target(target: str) -> Union[Kind, int]:
    """Checks a target text without opening anything; returns its :class:`qvlnk.Kind`.

    Raises :class:`qvlnk.InvalidArgument` with the reason for a malformed one.
    """
    name = _args.text(target, "target")
    lib = _native.library()
    kind = c_int32(-1)
    rc = lib.qvlnk_check_target(name, byref(kind))
    if rc != 0:
        _raise(lib, rc, None)
    return _kind(kind.value)


def discover(timeout: float = 1.0) -> List[DiscoveredPrinter]:
    """The network printers that answer the discovery probe within ``timeout`` seconds.

    The probe goes to the broadcast address of the setting
    ``QVLNK_BROADCAST_ADDRESS`` (default 255.255.255.255) and port
    ``QVLNK_BROADCAST_PORT`` (default 3289). Opens no printer and disturbs no
    open one.
    """
    ms = _args.milliseconds(timeout)
    lib = _native.library()

    def printer(rec: Any) -> DiscoveredPrinter:
        address, target, mac, product, hard, soft = (
            text(v) if v is not None else "" for v in _record_values(
                rec, ("address", "target", "mac_address", "product", "hard_version", "soft_version")))
        in_use = _opt_bool(rec.in_use) if covered(rec, "in_use") else None
        return DiscoveredPrinter(address, mac, product, hard, soft, in_use, target or "tcp://" + address)

    rc, found = _listing(lib.DISCOVER_FN, printer, lambda fn: lib.qvlnk_discover(ms, fn, None, None))
    if rc != 0:
        _raise(lib, rc, None)
    return found


def ports() -> List[PortInfo]:
    """The serial, USB (both kinds), parallel and middleware ports of this machine; opens nothing."""
    lib = _native.library()

    def port(rec: Any) -> PortInfo:
        kind, target, name, path, description, vendor, product = _record_values(
            rec, ("kind", "target", "name", "path", "description", "usb_vendor_id", "usb_product_id"))
        return PortInfo(_kind(kind if kind is not None else -1), text(target), text(name), text(path),
                        text(description), None if vendor is None else _opt_int(vendor),
                        None if product is None else _opt_int(product))

    rc, found = _listing(lib.PORT_FN, port, lambda fn: lib.qvlnk_list_ports(fn, None, None))
    if rc != 0:
        _raise(lib, rc, None)
    return found


def check_files(files: Sequence[PathLike]) -> List[FirmwareFile]:
    """Loads firmware files as :meth:`Printer.update` would, with no printer and no port.

    Returns a :class:`qvlnk.FirmwareFile` for each file (an archive's members
    one by one). A file that does not load, or that is of no kind the writer
    takes, raises :class:`qvlnk.FileError` with its reason; the error's
    ``files`` holds the reports up to and including that file.
    """
    array, count = _file_names(files, "check_files()")
    lib = _native.library()

    def file_info(rec: Any) -> FirmwareFile:
        path, name, code, reason, kind, printer_id, ftype, version, size = _record_values(
            rec, ("path", "name", "code", "reason", "kind", "printer_id", "firmware_type", "version",
                  "file_bytes"))
        letter = None if ftype is None or ftype < 0 else chr(ftype & 0xFF)
        return FirmwareFile(text(path), text(name), code or 0, text(reason), text(kind),
                            None if printer_id is None else _opt_int(printer_id), letter, text(version), size or 0)

    rc, found = _listing(lib.FILE_FN, file_info, lambda fn: lib.qvlnk_check_files(array, count, fn, None))
    if rc != 0:
        try:
            _raise(lib, rc, None)
        except Error as e:
            e.files = found  # type: ignore[attr-defined]
            raise
    return found


def library_version() -> str:
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return text(_native.library().qvlnk_version())


def library_path() -> str:
    """The file the library was loaded from (as given to the system's loader)."""
    return _native.library().path
