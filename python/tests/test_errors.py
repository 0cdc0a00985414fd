"""Each exception class from a scripted fault, with the library's code and reason."""
from __future__ import annotations

import os
import socket
import struct
import subprocess
import threading

import pytest

import qvlnk
from conftest import SIM_FIRMWARE, next_address, start_printer, waiting_read


def _raises(cls, fn, *words):
    with pytest.raises(cls) as e:
        fn()
    err = e.value
    assert type(err) in (cls if isinstance(cls, tuple) else (cls,)), repr(err)
    assert isinstance(err, qvlnk.Error) and err.code == type(err).CODE and err.name
    for w in words:
        assert w in err.reason, err.reason
    return err


def test_invalid_argument_names_the_bad_word():
    err = _raises(qvlnk.InvalidArgument, lambda: qvlnk.open("tcp://127.71.0.300"), "300")
    assert isinstance(err, ValueError)
    _raises(qvlnk.InvalidArgument, lambda: qvlnk.open("modem:/dev/ttyS0"), "modem")


def test_not_found_names_the_device():
    err = _raises(qvlnk.NotFound, lambda: qvlnk.open("serial:/nonexistent/ttyQV0?flow=none"), "/nonexistent/ttyQV0")
    assert "No such file or directory" in err.reason


def test_permission_denied_carries_the_systems_reason():
    # A read-only sysfs file: opening it for writing is refused even to root.
    path = "/sys/kernel/uevent_seqnum"
    err = _raises(qvlnk.PermissionDenied, lambda: qvlnk.open("serial:%s?flow=none" % path), path,
                  "Permission denied")
    assert isinstance(err, PermissionError)


def test_timeout_from_a_silent_printer(start_sim, via):
    printer = start_printer(start_sim, via, "--fault", "silent 1004")
    with qvlnk.open(printer.target, timeout=0.3) as p:
        err = _raises(qvlnk.Timeout, p.status)
        assert isinstance(err, TimeoutError)


def test_protocol_error_from_a_wrong_status_answer(start_sim):
    printer = start_printer(start_sim, "tcp", "--set", "realtime_status=0x00")
    with qvlnk.open(printer.target, timeout=0.5) as p:
        _raises(qvlnk.ProtocolError, p.status)


def test_disconnected_when_the_printer_goes_away(start_sim):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target, timeout=0.5) as p:
        assert p.status().raw == b"\x12" * 4
        printer.sim.kill()
        _raises(qvlnk.Disconnected, p.status)


@pytest.mark.parametrize("reconnect", [True, False])
def test_the_same_printer_reached_again_once_it_is_back(start_sim, reconnect):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target, timeout=0.5, reconnect=reconnect, reconnect_wait=10) as p:
        assert p.status().raw == b"\x12" * 4
        printer.sim.kill()
        printer.sim.proc.wait(5)
        _raises(qvlnk.Disconnected, p.status)
        start_sim("--net", printer.address)
        if reconnect:
            assert p.status().raw == b"\x12" * 4
        else:
            _raises(qvlnk.Disconnected, p.status)


class ReadyButNoTcp:
    """A network interface that answers the status protocol's queries (ready,
    not in use) while nothing listens on its TCP port: the printer refuses
    the connection."""

    def __init__(self, address: str) -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 3289))
        self.sock.settimeout(0.1)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self) -> None:
        while not self.stop.is_set():
            try:
                d, peer = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            if len(d) < 14:
                continue
            command = d[8] * 256 + d[9]
            data = {0x0020: b"\x00", 0x0017: b"\x00" * 4}.get(command, b"")
            # Signature, the kind in lower case, type, 0, command, result 0000, length, data.
            reply = d[:5] + d[5:6].lower() + d[6:10] + b"\x00\x00" + struct.pack(">H", len(data)) + data
            self.sock.sendto(reply, peer)

    def close(self) -> None:
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


def test_refused_when_the_printer_takes_no_connection():
    address = next_address()
    fake = ReadyButNoTcp(address)
    try:
        err = _raises(qvlnk.Refused, lambda: qvlnk.open("tcp://" + address), address)
        assert isinstance(err, ConnectionRefusedError)
    finally:
        fake.close()


def test_busy_when_a_callback_calls_its_own_printer(start_sim, package):
    pkg, mots = package
    printer = start_printer(start_sim, "tcp", *SIM_FIRMWARE)
    inner = []

    def progress(s):
        if not inner:
            for call in (p.status, lambda: p.update([pkg]), p.close):
                try:
                    call()
                except qvlnk.Error as e:
                    inner.append(e)
    with qvlnk.open(printer.target) as p:
        p.update([pkg], progress=progress)
    assert [type(e) for e in inner] == [qvlnk.Busy] * 3, inner


def test_cancelled(start_sim):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target) as p:
        t, got = waiting_read(p)
        while t.is_alive():  # a cancel before the read began does nothing
            p.cancel()
            t.join(0.05)
    assert len(got) == 1 and type(got[0]) is qvlnk.Cancelled and got[0].code == -10, got


def test_firmware_error_carries_the_writers_result(start_sim, mkfirmware_program, workdir):
    # Firmware for another printer ID.
    other = os.path.join(workdir, "other.mot")
    subprocess.run([mkfirmware_program, "mot", "--id", "0x3B", "--kind", "M", "--printer", "QV-SIM", other],
                   check=True, capture_output=True)
    printer = start_printer(start_sim, "tcp", *SIM_FIRMWARE)
    with qvlnk.open(printer.target) as p:
        err = _raises(qvlnk.FirmwareError, lambda: p.update([other]))
    assert err.result >= 100
    assert err.message.startswith("ERROR : "), err.message


def test_missing_firmware_file(start_sim, workdir):
    printer = start_printer(start_sim, "tcp", *SIM_FIRMWARE)
    missing = os.path.join(workdir, "missing.zip")
    # Checked first, the file is named with the system's reason.
    err = _raises(qvlnk.FileError, lambda: qvlnk.check_files([missing]), "missing.zip")
    assert err.files[-1].code == 200
    # An update refuses it the same way before the printer is touched, with the loader's code.
    with qvlnk.open(printer.target) as p:
        err = _raises(qvlnk.FileError, lambda: p.update([missing]), "missing.zip", "No such file or directory")
        assert err.result == 200
        assert p.status().raw == b"\x12" * 4  # still in normal mode


def test_not_found_for_a_graphic_the_printer_lacks(start_sim, workdir):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target) as p:
        _raises(qvlnk.NotFound, lambda: p.nv_graphic("ZZ", os.path.join(workdir, "zz.bmp")))
    assert not os.path.exists(os.path.join(workdir, "zz.bmp"))


def test_every_code_has_its_class():
    for code in range(-16, 0):
        cls = qvlnk.errors.error_class(code)
        assert cls is not qvlnk.Error and cls.CODE == code
    assert qvlnk.errors.error_class(-99) is qvlnk.Error
