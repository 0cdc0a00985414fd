"""The values the package returns: enumerations and frozen dataclasses.

Numbers the printer or the interface did not give are ``None``; texts it
did not give are ``""``.
"""
from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Dict, Optional, Tuple, Union


class Kind(enum.IntEnum):
    """Interface kinds (the classic ``IF_*`` numbers)."""
    NONE = -1
    SERIAL = 0
    LPT = 1
    USB = 2       #: USB through the maker's driver
    NET = 3
    USBPRN = 4    #: USB through the system's printer class
    PH = 5        #: port-handler middleware
    LRS = 6       #: relay-service middleware
    PH2 = 7
    LRS2 = 8


class ResponseKind(enum.IntEnum):
    """What :meth:`Printer.read_response` read (the classic ``RESPONSE_*`` numbers)."""
    NONE = 0
    REALTIME_STATUS = 1   #: one real-time status byte
    AUTO_STATUS = 2       #: the four bytes of an automatic status
    BLOCK = 3             #: bytes up to and including the first 00
    BYTE = 4              #: any other single byte


class Phase(enum.IntEnum):
    """Phases of a firmware update."""
    IDENTIFY = 0   #: identifying the printer, loading the files
    WRITE = 1      #: writing a file (or reading flash for an upload)
    MODE_OUT = 2   #: waiting after leaving memory-writing mode
    RESTART = 3    #: waiting for the printer to restart
    DONE = 4


def _kind(value: int) -> Union[Kind, int]:
    try:
        return Kind(value)
    except ValueError:
        return value


@dataclass(frozen=True)
class Response:
    """One classified response of the printer."""
    kind: ResponseKind
    data: bytes


@dataclass(frozen=True)
class Status:
    """The printer's real-time status, decoded from its four answers (10 04 n, n = 1..4).

    ``raw`` holds the four answer bytes as received.
    """
    online: bool
    drawer_high: bool              #: drawer-kick connector pin 3 high (open or closed as the drawer wires it)
    waiting_recovery: bool         #: waiting for on-line recovery
    feed_button: bool              #: feed button pressed
    cover_open: bool
    feeding_by_button: bool        #: paper being fed by the feed button
    paper_end_stop: bool           #: printing stopped at paper end
    error: bool                    #: an error holds
    recoverable_error: bool
    cutter_error: bool
    unrecoverable_error: bool
    auto_recoverable_error: bool
    paper_near_end: bool
    paper_end: bool
    raw: bytes
    #: ready for a job, as the library decides it for every program: on line, cover shut, paper there
    #: (near end is ready), printing not stopped, no error, not waiting for on-line recovery
    ready: bool


@dataclass(frozen=True)
class PrinterInfo:
    """The printer's identity and what its interface tells of itself (:meth:`Printer.info`)."""
    kind: Union[Kind, int]
    target: str
    printer_name: str
    main_version: str
    serial_number: str
    language: str
    printer_id: Optional[int]
    extended_id: Optional[int]
    type_id: Optional[int]
    version_id: Optional[int]
    interface_product: str         #: network: interface product; USB: product name
    interface_name: str            #: network: the interface's model code
    interface_hard_version: str    #: network: hardware version; USB: product version
    interface_soft_version: str    #: network: software version; USB: driver version
    interface_serial: str          #: USB serial number
    mac_address: str               #: network: "00:26:AB:01:FE:10"
    extended_flow: Optional[bool]


@dataclass(frozen=True)
class DiscoveredPrinter:
    """A network printer that answered the discovery probe (:func:`discover`).

    ``in_use`` is true when another host is connected to it, ``None`` when it
    did not say; ``target`` opens it with :func:`open`.
    """
    address: str
    mac: str
    product: str
    hardware_version: str
    software_version: str
    in_use: Optional[bool]
    target: str


@dataclass(frozen=True)
class PortInfo:
    """A port of this machine (:func:`ports`); ``target`` opens it with :func:`open`."""
    kind: Union[Kind, int]
    target: str
    name: str                      #: the classic name: COM1, LPT1, QVUSB000, USB000, ...
    path: str                      #: the device path, where there is one
    description: str               #: what the system tells of it; may be empty
    usb_vendor_id: Optional[int]
    usb_product_id: Optional[int]


@dataclass(frozen=True)
class Progress:
    """Where a firmware run stands, as handed to a progress callback."""
    phase: Union[Phase, int]
    file_index: int                #: 1-based file being written; 0 outside writing
    file_count: int                #: files of the run; 0 before they are loaded
    file_name: str
    bytes_done: int                #: of the current file
    bytes_total: int               #: of the current file; 0 when unknown
    permille: int                  #: the whole run, 0..1000
    percent: float                 #: the same, 0.0..100.0


@dataclass(frozen=True)
class SendResult:
    """What a confirmed send found out.

    ``outcome`` is "printed", "held" or "unknown"; ``hold_reason``
    ("paper_end", "cover_open", "error", "off_line") is ``None`` unless held;
    ``reason`` says what held it or what did not answer ("" when printed).
    """
    outcome: str
    hold_reason: Optional[str]
    reason: str
    bytes_written: int
    bound_ms: int
    waited_ms: int


@dataclass(frozen=True)
class UpdateResult:
    """The firmware writer's outcome: its result code and message lines.

    ``files_written`` and ``files_skipped`` (left out because the printer
    already runs that version) are ``None`` when the library does not know.
    """
    code: int
    message: str
    files_written: Optional[int] = None
    files_skipped: Optional[int] = None


@dataclass(frozen=True)
class FirmwareFile:
    """A firmware, logo, memory or backup file as the writer loads it (:func:`check_files`).

    ``code`` is 0 for a file that loaded, else the writer's code (200 cannot
    be opened, 201 format, 202 contents, 203 kind, 1002 too large) with
    ``reason`` naming the file and the fault. An archive's members come one
    by one, with the archive's ``path`` and their own ``name``.
    """
    path: str
    name: str
    code: int
    reason: str
    kind: str                      #: "mot", "mox", "tlg", "qvm", "bak"; "" when not loaded
    printer_id: Optional[int]      #: the printer ID a firmware file is for; None for logos and the like
    firmware_type: Optional[str]   #: the writer's type letter ("M" main, "B" boot, ...), None for none
    version: str
    file_bytes: int


@dataclass(frozen=True)
class NvGraphic:
    """An NV graphic saved as a BMP file (:meth:`Printer.nv_graphic`)."""
    key: str
    path: str
    multi_tone: bool


#: The customize codes of :attr:`CustomizeValues.values`, in the library's order.
CUSTOMIZE_CODES: Tuple[int, ...] = (0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x61, 0x62, 0x65, 0x66, 0x67,
                                    0x68, 0x69, 0x6F, 0x70, 0x75, 0x0B)


@dataclass(frozen=True)
class CustomizeValues:
    """The printer's customize settings (:meth:`Printer.customize`).

    ``None`` marks a setting the printer gave no usable answer for.
    ``values`` maps each customize code (an int, see ``CUSTOMIZE_CODES``) to
    its value.
    """
    top_logo: Optional[bool]
    bottom_logo: Optional[bool]
    watermark: Optional[bool]
    extension: Tuple[Optional[int], ...]
    values: Dict[int, Optional[int]] = field(default_factory=dict)
