"""Arguments the library cannot take as they are are refused whole, before anything is sent.

A C string stops at its first NUL, an int passed as data is that many zero
bytes, and infinite, huge or unencodable values fail deep inside ctypes:
each is refused with qvlnk.InvalidArgument (a ValueError) or qvlnk.WrongType
(also a TypeError) naming the argument.
"""
from __future__ import annotations

import math
import os

import pytest

import qvlnk
from conftest import start_printer

NAME_QUERY = b"\x1d\x49\x43"  # answered with the block "_" name 00


def _refused(fn, cls, *words):
    with pytest.raises(cls) as e:
        fn()
    err = e.value
    assert isinstance(err, qvlnk.InvalidArgument) and err.code == -1, repr(err)
    for w in words:
        assert w in str(err), str(err)


# No printer needed: refused before a port is opened or a file is read.
@pytest.mark.parametrize("call, cls, words", [
    (lambda: qvlnk.check_target("tcp://127.71.0.1\x00junk"), qvlnk.InvalidArgument, ("target", "NUL", "16")),
    (lambda: qvlnk.open("tcp://127.71.0.1\x00junk"), qvlnk.InvalidArgument, ("target", "NUL")),
    (lambda: qvlnk.open("tcp://127.71.0.1\ud800"), qvlnk.InvalidArgument, ("target", "\\ud800", "offset 16")),
    (lambda: qvlnk.open(b"tcp://127.71.0.1"), qvlnk.WrongType, ("target", "str", "bytes")),
    (lambda: qvlnk.open("tcp://127.71.0.1", timeout=math.inf), qvlnk.InvalidArgument, ("timeout", "finite")),
    (lambda: qvlnk.open("tcp://127.71.0.1", write_timeout=math.nan), qvlnk.InvalidArgument, ("write_timeout",)),
    (lambda: qvlnk.open("tcp://127.71.0.1", open_timeout="1"), qvlnk.WrongType, ("open_timeout", "number")),
    (lambda: qvlnk.open("tcp://127.71.0.1", log_level="30"), qvlnk.WrongType, ("log_level", "int")),
    (lambda: qvlnk.open("tcp://127.71.0.1", log_level=2 ** 40), qvlnk.InvalidArgument, ("log_level",)),
    (lambda: qvlnk.discover(timeout=math.inf), qvlnk.InvalidArgument, ("timeout", "finite")),
    (lambda: qvlnk.check_files(["x.zip\x00y"]), qvlnk.InvalidArgument, ("firmware file", "NUL", "offset 5")),
    (lambda: qvlnk.check_files([b"x.zip\x00y"]), qvlnk.InvalidArgument, ("firmware file", "NUL")),
    (lambda: qvlnk.check_files(["fw\ud800.zip"]), qvlnk.InvalidArgument, ("firmware file", "\\ud800")),
    (lambda: qvlnk.check_files([""]), qvlnk.InvalidArgument, ("firmware file", "empty")),
    (lambda: qvlnk.check_files([5]), qvlnk.WrongType, ("firmware file", "path")),
    (lambda: qvlnk.check_files(5), qvlnk.WrongType, ("files",)),
    (lambda: qvlnk.check_files([]), qvlnk.InvalidArgument, ("at least one",)),
])
def test_refused_without_a_printer(call, cls, words):
    _refused(call, cls, *words)


def test_refused_on_an_open_printer_and_nothing_sent(start_sim, workdir):
    record = os.path.join(workdir, "printed")
    printer = start_printer(start_sim, "tcp", "--record", record)
    pkg = os.path.join(workdir, "x.zip")
    with qvlnk.open(printer.target) as p:
        for call, cls, words in [
            (lambda: p.write(5), qvlnk.WrongType, ("data", "bytes", "int")),
            (lambda: p.write("text"), qvlnk.WrongType, ("data", "encode")),
            (lambda: p.write(None), qvlnk.WrongType, ("data",)),
            (lambda: p.write(b"x", timeout=math.inf), qvlnk.InvalidArgument, ("timeout", "finite")),
            (lambda: p.read(2 ** 40), qvlnk.InvalidArgument, ("size", "1..")),
            (lambda: p.read(0), qvlnk.InvalidArgument, ("size",)),
            (lambda: p.read(4.0), qvlnk.WrongType, ("size", "int")),
            (lambda: p.read(timeout=-0.5), qvlnk.InvalidArgument, ("timeout", "negative")),
            (lambda: p.read_response(max_size=2 ** 40), qvlnk.InvalidArgument, ("max_size",)),
            (lambda: p.read_response(timeout=True), qvlnk.WrongType, ("timeout",)),
            (lambda: p.update([pkg + "\x00y"]), qvlnk.InvalidArgument, ("firmware file", "NUL")),
            (lambda: p.compare(pkg + "\x00y"), qvlnk.InvalidArgument, ("firmware file", "NUL")),
            (lambda: p.restore(pkg + "\x00y"), qvlnk.InvalidArgument, ("restore file", "NUL")),
            (lambda: p.backup(os.path.join(workdir, "b\x00.txt")), qvlnk.InvalidArgument, ("backup file", "NUL")),
            (lambda: p.upload(0, 16, os.path.join(workdir, "u\x00.mot")), qvlnk.InvalidArgument, ("NUL",)),
            (lambda: p.upload(True, 16, os.path.join(workdir, "u.mot")), qvlnk.WrongType, ("address",)),
            (lambda: p.upload(0, 2 ** 32, os.path.join(workdir, "u.mot")), qvlnk.InvalidArgument, ("length",)),
            (lambda: p.nv_graphic("G1", os.path.join(workdir, "g\x00.bmp")), qvlnk.InvalidArgument, ("NUL",)),
            (lambda: p.nv_graphic("G\x00", os.path.join(workdir, "g.bmp")), qvlnk.InvalidArgument, ("key code",)),
            (lambda: p.customize(os.path.join(workdir, "c\x00.txt")), qvlnk.InvalidArgument, ("command file",)),
        ]:
            _refused(call, cls, *words)
        # Nothing of the refused calls reached the printer: what it printed is
        # only what follows, and it still answers in order.
        p.write(b"END")
        p.write(NAME_QUERY)
        assert p.read_response(timeout=2.0).data == b"_QV-SIM\x00"
    assert not any(name.startswith(("b", "u", "g", "c")) for name in os.listdir(workdir)), os.listdir(workdir)
    printer.sim.stop()
    with open(record, "rb") as f:
        assert f.read() == b"END"


def test_values_the_library_takes_still_pass(start_sim):
    printer = start_printer(start_sim, "tcp")
    # A time-out above the library's longest is cut to it, as the library does.
    with qvlnk.open(printer.target, timeout=1e9) as p:
        p.write(memoryview(NAME_QUERY), timeout=0)
        assert p.read(64, timeout=2.0).startswith(b"_")
