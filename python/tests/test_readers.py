"""Reading the printer's memory: NV graphics as BMP files, key codes, customize settings."""
from __future__ import annotations

import os
import struct

import pytest

import qvlnk
from conftest import start_printer


def _bmp_size(path):
    with open(path, "rb") as f:
        head = f.read(54)
    assert head[:2] == b"BM"
    width, height = struct.unpack_from("<ii", head, 18)
    bits = struct.unpack_from("<H", head, 28)[0]
    return width, abs(height), bits


@pytest.mark.parametrize("via, text_mode", [("tcp", False), ("tcp", True), ("pty", False)])
def test_nv_graphics_to_bmp(start_sim, via, workdir, text_mode):
    printer = start_printer(start_sim, via)
    with qvlnk.open(printer.target) as p:
        assert p.keycodes() == ["G1", "G2"]
        g1 = p.nv_graphic("G1", os.path.join(workdir, "g1.bmp"), text_mode=text_mode)
        g2 = p.nv_graphic("G2", os.path.join(workdir, "g2.bmp"), text_mode=text_mode)
    assert (g1.key, g1.multi_tone, g2.multi_tone) == ("G1", False, True)
    # The image keeps the printer's pattern up to the width rounded to 8 dots.
    assert _bmp_size(g1.path) == (64, 40, 24)
    assert _bmp_size(g2.path) == (40, 24, 24)


def test_long_keycode_list(start_sim):
    printer = start_printer(start_sim, "tcp", "--set", "keycode_extra=300")
    with qvlnk.open(printer.target) as p:
        codes = p.keycodes()
    assert codes[:2] == ["G1", "G2"] and len(codes) == 302 and all(len(c) == 2 for c in codes)


def test_bad_key_code_is_refused_before_the_printer(start_sim, workdir):
    printer = start_printer(start_sim, "tcp")
    with qvlnk.open(printer.target) as p:
        for key in ("G", "G12", "G\n", 12):
            with pytest.raises(qvlnk.InvalidArgument):
                p.nv_graphic(key, os.path.join(workdir, "x.bmp"))


def test_customize(start_sim, via, workdir):
    printer = start_printer(start_sim, via, "--set", "logo_bottom=none", "--set", "cv.05=none")
    command_file = os.path.join(workdir, "customize.bin")
    with qvlnk.open(printer.target) as p:
        cv = p.customize(command_file=command_file)
    assert (cv.top_logo, cv.bottom_logo, cv.watermark) == (True, False, True)
    assert len(cv.extension) == 5
    assert set(cv.values) == set(qvlnk.CUSTOMIZE_CODES)
    assert cv.values[0x03] is not None
    assert cv.values[0x05] is None       # the printer gave no value
    assert cv.values[0x07] is None       # only Thai printers have it
    assert os.path.getsize(command_file) > 0


def test_files_to_write_are_checked_before_the_printer(start_sim, workdir):
    """A folder, or a folder that is not there, is refused naming the file and the system's reason."""
    printer = start_printer(start_sim, "tcp")
    folder = os.path.join(workdir, "folder")
    os.mkdir(folder)
    missing = os.path.join(workdir, "no", "file")
    before = set(os.listdir(workdir))
    calls = {
        "backup": lambda p, path: p.backup(path),
        "customize": lambda p, path: p.customize(command_file=path),
        "nv_graphic": lambda p, path: p.nv_graphic("G1", path),
        "upload": lambda p, path: p.upload(0, 16, path),
    }
    with qvlnk.open(printer.target) as p:
        for name, call in calls.items():
            for path, reason in ((folder, "Is a directory"), (missing, "No such file or directory")):
                with pytest.raises(qvlnk.FileError) as got:
                    call(p, path)
                assert path in str(got.value) and reason in str(got.value), (name, str(got.value))
        # Nothing was asked of the printer: it answers as before, and a good path works.
        assert p.keycodes() == ["G1", "G2"]
        p.backup(os.path.join(workdir, "printer.bak"))
    assert os.path.getsize(os.path.join(workdir, "printer.bak")) > 0
    assert set(os.listdir(workdir)) - before == {"printer.bak"}


def test_upload_takes_any_file_name(start_sim, workdir, monkeypatch):
    """A plain name in the current folder, a long name and another extension are all written."""
    printer = start_printer(start_sim, "tcp")
    monkeypatch.chdir(workdir)
    with qvlnk.open(printer.target) as p:
        for name in ("up.mot", "store42-flash.mot", "flash.bin"):
            p.upload(0, 16, name)
            with open(name) as f:
                assert f.readline().startswith("S2"), name
