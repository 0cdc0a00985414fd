"""Opening, writing, responses, status and identity against simulated printers over TCP and a pty."""
from __future__ import annotations

import logging
import os
import threading
import time

import pytest

import qvlnk
from conftest import start_printer, waiting_read

PRINTER_NAME_QUERY = b"\x1d\x49\x43"  # answered with the block "_" name 00


def test_write_and_read_response(printer):
    with qvlnk.open(printer.target) as p:
        assert not p.closed
        assert p.kind == (qvlnk.Kind.NET if printer.target.startswith("tcp:") else qvlnk.Kind.SERIAL)
        # Text to print is swallowed; what follows it is still answered in order.
        p.write(b"Hello from Python\n" * 2000)
        p.write(PRINTER_NAME_QUERY)
        r = p.read_response(timeout=2.0)
        assert r == qvlnk.Response(qvlnk.ResponseKind.BLOCK, b"_QV-SIM\x00")
        p.write(bytearray(b"\x10\x04\x01"))
        assert p.read_response(timeout=2.0) == qvlnk.Response(qvlnk.ResponseKind.REALTIME_STATUS, b"\x12")
        p.write(memoryview(b"\x1d\x61\x01"))  # automatic status on: its four bytes at once
        assert p.read_response(timeout=2.0) == qvlnk.Response(qvlnk.ResponseKind.AUTO_STATUS, b"\x14\x00\x00\x0f")
        with pytest.raises(qvlnk.Timeout):
            p.read_response(timeout=0.05)
        p.write(PRINTER_NAME_QUERY * 2)
        with pytest.raises(qvlnk.TooLong):
            p.read_response(timeout=2.0, max_size=4)
        assert p.read_response(timeout=2.0, max_size=8).data == b"_QV-SIM\x00"  # the next one whole
        p.write(b"")
        # The job's end: everything arrived; the next call opens the port again.
        p.end_job()
        p.write(PRINTER_NAME_QUERY)
        assert p.read_response(timeout=2.0).data == b"_QV-SIM\x00"
    assert p.closed
    with pytest.raises(qvlnk.InvalidArgument, match="closed"):
        p.write(b"x")
    p.close()  # twice is fine


def test_end_job_reports_that_everything_arrived(start_sim, workdir):
    record = os.path.join(workdir, "printed")
    printer = start_printer(start_sim, "tcp", "--record", record)
    job = bytes(range(32, 127)) * 20000      # more than the socket buffers hold
    with qvlnk.open(printer.target) as p:
        p.write(job)
        p.end_job()
        # The port opens again for the next call.
        p.write(PRINTER_NAME_QUERY)
        assert p.read_response(timeout=2.0).data == b"_QV-SIM\x00"
    printer.sim.stop()
    with open(record, "rb") as f:
        assert f.read() == job


# Each of the four answers (10 04 n, n = 1..4) its own byte, so a field read
# from the wrong answer shows; ``ready`` is the library's one decision
# (waiting for on-line recovery is not ready, though nothing else is wrong).
@pytest.mark.parametrize("answers, expect, ready", [
    ((0x12, 0x12, 0x12, 0x12), set(), True),
    ((0x1A, 0x12, 0x12, 0x12), {"offline"}, False),
    ((0x16, 0x12, 0x12, 0x12), {"drawer_high"}, True),
    ((0x12, 0x16, 0x12, 0x12), {"cover_open"}, False),
    ((0x12, 0x12, 0x16, 0x12), {"recoverable_error"}, False),
    ((0x12, 0x12, 0x12, 0x16), {"paper_near_end"}, True),
    ((0x32, 0x12, 0x12, 0x12), {"waiting_recovery"}, False),
    ((0x72, 0x12, 0x12, 0x12), {"waiting_recovery", "feed_button"}, False),
    ((0x12, 0x7A, 0x12, 0x12), {"feeding_by_button", "paper_end_stop", "error"}, False),
    ((0x12, 0x12, 0x7A, 0x12), {"cutter_error", "unrecoverable_error", "auto_recoverable_error"}, False),
    ((0x12, 0x12, 0x12, 0x5A), {"paper_near_end", "paper_end"}, False),
])
def test_status_fields(start_sim, via, answers, expect, ready):
    sets = [a for n, byte in enumerate(answers, 1) for a in ("--set", "realtime_status.%d=0x%02X" % (n, byte))]
    printer = start_printer(start_sim, via, *sets)
    with qvlnk.open(printer.target) as p:
        st = p.status()
    assert st.raw == bytes(answers)
    flags = {name for name, value in vars(st).items() if value is True and name not in ("online", "ready")}
    if not st.online:
        flags.add("offline")
    assert flags == expect
    assert st.ready is ready


def test_info(start_sim, via):
    printer = start_printer(start_sim, via, "--set", "printer_name=QV-PY", "--set", "serial_number=PY00042",
                            "--set", "printer_id=0x3A", "--set", "net_mac=00:26:AB:71:00:01")
    with qvlnk.open(printer.target) as p:
        info = p.info()
    assert info.target == printer.target
    assert (info.printer_name, info.serial_number, info.main_version, info.language) == \
        ("QV-PY", "PY00042", "1.00 ESC", "ENGLISH")
    assert info.printer_id == 0x3A
    # The quick identification may leave these out; given, they are the printer's.
    assert info.type_id in (0x02, None) and info.version_id in (0x40, None)
    if via == "tcp":
        assert info.kind == qvlnk.Kind.NET
        assert info.mac_address == "00:26:AB:71:00:01"
    else:
        assert info.kind == qvlnk.Kind.SERIAL
        assert info.mac_address == ""


def test_check_target():
    assert qvlnk.check_target("tcp://127.71.0.1:9101") == qvlnk.Kind.NET
    assert qvlnk.check_target("serial:/dev/ttyUSB0?baud=115200&parity=none&flow=dtr") == qvlnk.Kind.SERIAL
    with pytest.raises(qvlnk.InvalidArgument) as e:
        qvlnk.check_target("tcp://127.0.0.300")
    assert "300" in e.value.reason and e.value.code == -1
    with pytest.raises(qvlnk.InvalidArgument):
        qvlnk.check_target("serial:/dev/ttyUSB0?baud=12345")


def test_two_printers_from_two_threads(start_sim):
    """Each thread talks to its own printer; nothing of one reaches the other."""
    a = start_printer(start_sim, "tcp", "--set", "printer_name=KITCHEN")
    b = start_printer(start_sim, "pty", "--set", "printer_name=COUNTER", "--set", "realtime_status=0x16")
    errors = []
    barrier = threading.Barrier(2)

    def run(target, name, status_byte):
        try:
            with qvlnk.open(target) as p:
                barrier.wait(timeout=10)
                for i in range(40):
                    p.write(b"line %d\n" % i)
                    p.write(PRINTER_NAME_QUERY)
                    assert p.read_response(timeout=2.0).data == b"_" + name + b"\x00"
                    if i % 8 == 0:
                        assert p.status().raw == bytes([status_byte]) * 4
        except BaseException as e:  # noqa: B902 - reported by the test thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(a.target, b"KITCHEN", 0x12)),
               threading.Thread(target=run, args=(b.target, b"COUNTER", 0x16))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    if errors:
        raise errors[0]


def test_calls_from_two_threads_on_one_printer_take_turns(start_sim):
    printer = start_printer(start_sim, "tcp")
    errors = []
    with qvlnk.open(printer.target) as p:
        def run():
            try:
                for _ in range(25):
                    assert p.status().raw == b"\x12" * 4
            except BaseException as e:  # noqa: B902
                errors.append(e)
        threads = [threading.Thread(target=run) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
    if errors:
        raise errors[0]


def test_cancel_ends_a_waiting_read(start_sim):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target) as p:
        t, got = waiting_read(p)
        # Cancel until the read has begun and ended (a cancel before it starts does nothing).
        while t.is_alive():
            p.cancel()
            t.join(0.05)
        assert len(got) == 1 and isinstance(got[0], qvlnk.Cancelled), got
        # The printer works on.
        assert p.status().raw == b"\x12" * 4


def test_close_cancels_a_call_on_another_thread(start_sim):
    printer = start_printer(start_sim, "tcp")
    p = qvlnk.open(printer.target)
    t, got = waiting_read(p)
    while p._owner is None and t.is_alive():  # until the read is inside the library
        time.sleep(0.001)
    p.close()
    t.join(10)
    assert not t.is_alive()
    assert len(got) == 1 and isinstance(got[0], qvlnk.Cancelled), got


def test_bad_arguments_are_refused_before_the_library():
    with pytest.raises(qvlnk.InvalidArgument, match="negative"):
        qvlnk.open("tcp://127.71.0.1", timeout=-1)
    with pytest.raises(qvlnk.InvalidArgument, match="str"):
        qvlnk.open(b"tcp://127.71.0.1")  # type: ignore[arg-type]


def test_log_lines_go_to_the_logger(start_sim, caplog):
    printer = start_printer(start_sim, "tcp")
    caplog.set_level(logging.DEBUG, logger="qvlnk")
    with qvlnk.open(printer.target, log_level=30) as p:
        p.status()
    lines = [r.getMessage() for r in caplog.records if r.name == "qvlnk"]
    assert lines and all(not line.endswith("\n") for line in lines)
    # Without a level nothing is logged.
    caplog.clear()
    with qvlnk.open(printer.target) as p:
        p.status()
    assert [r for r in caplog.records if r.name == "qvlnk"] == []
