"""Exceptions: one class per result code of the library, all derived from :class:`Error`.

Every exception carries ``code`` (the library's negative result code),
``name`` (the code's fixed text, e.g. "timeout") and ``reason`` (the
library's one-line reason with the operating system's, e.g.
"open /dev/ttyUSB0: Permission denied (add the user to group dialout, or
install the udev rules)"). ``str(e)`` is the reason, or the name when the
library gave none.

Where a built-in exception means the same, the class derives from it too,
so ``except TimeoutError`` or ``except PermissionError`` also catch them.
"""
from __future__ import annotations

from typing import Any, Dict, Optional, Type


class Error(Exception):
    """A failure reported by the library (base class of every qvlnk exception)."""

    #: The library's result code of this class (``None`` on the base class).
    CODE: Optional[int] = None

    def __init__(self, reason: str = "", code: Optional[int] = None, name: str = "") -> None:
        self.code: int = code if code is not None else (self.CODE if self.CODE is not None else 0)
        self.name: str = name
        self.reason: str = reason
        super().__init__(reason or name or type(self).__name__)

    def __str__(self) -> str:
        return self.reason or self.name or type(self).__name__

    def __repr__(self) -> str:
        return "%s(code=%d, reason=%r)" % (type(self).__name__, self.code, str(self))


class InvalidArgument(Error, ValueError):
    """A bad argument or target text; nothing was done (code -1)."""
    CODE = -1


class WrongType(InvalidArgument, TypeError):
    """An argument of the wrong type (an int where bytes are sent, bytes where a text is named); nothing was done."""


class NotFound(Error, LookupError):
    """No such port, device, printer or stored item (code -2)."""
    CODE = -2


class PermissionDenied(Error, PermissionError):
    """The system refused access to the port or file (code -3)."""
    CODE = -3


class Busy(Error):
    """The port or printer is in use, by another program or handle, or the handle by itself (code -4)."""
    CODE = -4


class Refused(Error, ConnectionRefusedError):
    """The printer refused the connection (code -5)."""
    CODE = -5


class Timeout(Error, TimeoutError):
    """The printer did not answer in time (code -6)."""
    CODE = -6


class Disconnected(Error, ConnectionError):
    """The connection was lost; the next call opens it again (code -7)."""
    CODE = -7


class ProtocolError(Error):
    """The printer's answer was malformed or unexpected (code -8)."""
    CODE = -8


class IoError(Error):
    """Another system failure while sending or receiving (code -9)."""
    CODE = -9


class Cancelled(Error):
    """The call was cancelled (:meth:`Printer.cancel`, closing the printer) (code -10)."""
    CODE = -10


class Unsupported(Error):
    """Not possible on this kind of port, or not supported by this library yet (code -11)."""
    CODE = -11


class FirmwareError(Error):
    """The firmware writer ended with a failure code (code -12).

    ``result`` is the writer's code (100 and up for failures, 1..4 for
    version outcomes that wrote nothing) and ``message`` its message lines.
    """
    CODE = -12

    def __init__(self, reason: str = "", code: Optional[int] = None, name: str = "",
                 result: int = 0, message: str = "") -> None:
        super().__init__(reason or message, code, name)
        self.result: int = result
        self.message: str = message


class NoMemory(Error, MemoryError):
    """Memory or another resource ran out (code -13)."""
    CODE = -13


class TooLong(Error):
    """The printer's answer does not fit (code -14)."""
    CODE = -14


class FileError(Error):
    """A file could not be read, written or understood (code -15)."""
    CODE = -15


class InternalError(Error):
    """A fault inside the library; please report it (code -16)."""
    CODE = -16


class Held(Error):
    """A confirmed send: the printer stopped with the job still to print (paper end, cover open, an error).

    ``result`` is the :class:`qvlnk.SendResult`; the printer prints the rest
    when it goes on.
    """

    def __init__(self, reason: str = "", result: Any = None) -> None:
        super().__init__(reason, 0, "held")
        self.result = result


class Unconfirmed(Error, TimeoutError):
    """A confirmed send: no confirmation came within the bound, so whether the job printed is unknown.

    ``result`` is the :class:`qvlnk.SendResult`.
    """

    def __init__(self, reason: str = "", result: Any = None) -> None:
        super().__init__(reason, 0, "unknown")
        self.result = result


class LibraryNotFound(NotFound):
    """The qvlnkapi library could not be loaded, or it lacks the handle interface."""


_BY_CODE: Dict[int, Type[Error]] = {
    cls.CODE: cls for cls in (InvalidArgument, NotFound, PermissionDenied, Busy, Refused, Timeout,
                              Disconnected, ProtocolError, IoError, Cancelled, Unsupported,
                              FirmwareError, NoMemory, TooLong, FileError, InternalError)
    if cls.CODE is not None
}


def error_class(code: int) -> Type[Error]:
    """The exception class of a result code (:class:`Error` for a code this package does not know)."""
    return _BY_CODE.get(code, Error)
