"""Receipt printers from Python, through the qvlnkapi library.

A pure-Python package (ctypes) over the library's handle interface: one
:class:`Printer` per printer, any number of them at once, each usable from
its own thread, and a reason with every failure.

Printing and status::

    import qvlnk

    with qvlnk.open("tcp://127.0.0.2") as p:
        p.write(b"Hello\\n\\x1dV\\x00")          # print a line, cut
        st = p.status()                         # qvlnk.Status
        if st.paper_near_end:
            print("paper low", st.raw.hex())
        p.write(b"\\x10\\x04\\x01")
        print(p.read_response(timeout=1.0))     # qvlnk.Response(kind, data)
        print(p.info().printer_name)
        p.write(receipt)
        p.end_job()                             # raises qvlnk.IoError unless it all arrived

Targets (:func:`open`): ``tcp://ADDRESS[:PORT]``,
``serial:/dev/ttyUSB0?baud=115200&parity=none&flow=dtr``, ``com3``,
``usb:QVUSB000`` or ``usb:0``, ``usbprn:0``, ``lpt:/dev/lp0``,
``ph:NAME``, ``lrs:NAME``. :func:`ports` lists this machine's ports with
the target of each; :func:`discover` finds network printers::

    for found in qvlnk.discover(timeout=1.0):
        print(found.address, found.mac, found.product, found.in_use)

Firmware (:meth:`Printer.update`) reports progress to a callback and is
cancelled safely by Ctrl-C; :func:`check_files` loads the files first
without touching a printer::

    with qvlnk.open("serial:/dev/ttyUSB0") as p:
        p.update(["fw.zip"], progress=lambda pr: print("%5.1f%%" % pr.percent))

Many printers' changes of state (paper, cover, error, on/off line,
unreachable/back) as they happen, an iterator::

    for ev in qvlnk.watch(["tcp://127.0.0.2", "tcp://127.0.0.3"], interval=1.0):
        print(ev.time, ev.target, ev.text)

Printer memory: :meth:`Printer.nv_graphic` saves a stored graphic as BMP,
:meth:`Printer.keycodes` lists the stored graphics, :meth:`Printer.customize`
reads the customize settings.

Errors are exceptions derived from :class:`Error`, each with ``code``,
``name`` and ``reason`` (the library's text with the system's reason):
:class:`InvalidArgument` (a ``ValueError``; :class:`WrongType`, also a
``TypeError``, for an argument of the wrong type), :class:`NotFound`, :class:`PermissionDenied`,
:class:`Busy`, :class:`Refused`, :class:`Timeout`, :class:`Disconnected`,
:class:`ProtocolError`, :class:`IoError`, :class:`Cancelled`,
:class:`Unsupported`, :class:`FirmwareError` (with the writer's ``result``
and ``message``), :class:`NoMemory`, :class:`TooLong`, :class:`FileError`,
:class:`InternalError`.

The library: the file named by the environment variable ``QVLNK_LIBRARY``
when it is set, else ``libqvlnkapi.so.0`` through the system's loader (on
Windows ``qvlnkapi.dll`` beside this package, then in the folders of
``PATH``). It is loaded on first use, so ``import qvlnk`` works without it.
Settings of the library (``QVLNK_DEVICE_MAP``, ``QVLNK_BROADCAST_ADDRESS``,
...) are environment variables read when a call needs them.
"""
from __future__ import annotations

from .errors import (Busy, Cancelled, Disconnected, Error, FileError, FirmwareError, InternalError,
                     InvalidArgument, IoError, LibraryNotFound, NoMemory, NotFound, PermissionDenied,
                     ProtocolError, Refused, Timeout, TooLong, Unsupported, WrongType)
from .printer import (KEYCODES_MAX, RESPONSE_MAX, Printer, check_files, check_target, discover, library_path,
                      library_version, open, ports)
from .records import (CUSTOMIZE_CODES, CustomizeValues, DiscoveredPrinter, FirmwareFile, Kind, NvGraphic, Phase,
                      PortInfo,
                      PrinterInfo, Progress, Response, ResponseKind, Status, UpdateResult)
from .watch import WatchEvent, watch

__version__ = "0.1.0"

__all__ = [
    "open", "discover", "ports", "check_target", "check_files", "FirmwareFile", "library_version", "library_path", "Printer",
    "Status", "Response", "ResponseKind", "PrinterInfo", "DiscoveredPrinter", "PortInfo", "Progress",
    "Phase", "UpdateResult", "NvGraphic", "CustomizeValues", "CUSTOMIZE_CODES", "Kind",
    "RESPONSE_MAX", "KEYCODES_MAX", "watch", "WatchEvent",
    "Error", "InvalidArgument", "NotFound", "PermissionDenied", "Busy", "Refused", "Timeout",
    "Disconnected", "ProtocolError", "IoError", "Cancelled", "Unsupported", "FirmwareError",
    "NoMemory", "TooLong", "FileError", "InternalError", "LibraryNotFound", "WrongType",
]
