"""Firmware updates through a handle: progress, the writer's outcome, cancel by Ctrl-C."""
from __future__ import annotations

import _thread

import pytest

import qvlnk
from conftest import SIM_FIRMWARE, start_printer

def _sim_with_checks(start_sim, via, mots, *extra):
    checks = [a for m in mots for a in ("--check-flash", m)]
    return start_printer(start_sim, via, *SIM_FIRMWARE, *checks, *extra)


def test_update_with_progress(start_sim, via, package):
    pkg, mots = package
    printer = _sim_with_checks(start_sim, via, mots)
    seen, messages = [], []
    with qvlnk.open(printer.target) as p:
        result = p.update([pkg], progress=seen.append, message=messages.append)
        assert result.code == 0
        assert "INFORMATION : Firmware updating was successful." in result.message
        assert any("Firmware updating was successful" in m for m in messages)
        # The printer restarted with the new firmware; the handle reconnected.
        assert p.info().main_version == "2.00 ESC"
    assert seen, "no progress reported"
    assert all(isinstance(s, qvlnk.Progress) for s in seen)
    permille = [s.permille for s in seen]
    assert permille == sorted(permille) and permille[-1] == 1000
    writing = [s for s in seen if s.phase == qvlnk.Phase.WRITE]
    assert {s.file_index for s in writing} == {1, 2} and {s.file_count for s in writing} == {2}
    assert all(0 <= s.bytes_done <= s.bytes_total for s in writing if s.bytes_total)
    assert printer.sim.stop() == 0, printer.sim.rest  # the flash holds both files


def test_main_alone_is_updated_with_the_boot_version_unchecked(start_sim, package):
    """The writer's result 4 (written and verified, the boot version not checked) is returned, not raised."""
    _, (_, main) = package
    printer = _sim_with_checks(start_sim, "tcp", [main])
    with qvlnk.open(printer.target) as p:
        result = p.update([main])
        assert result.code == 4
        assert "Firmware updating was successful" in result.message and "boot version" in result.message
        assert p.info().main_version == "2.00 ESC"
    assert printer.sim.stop() == 0, printer.sim.rest


def test_ctrl_c_cancels_the_update_and_is_raised(start_sim, package):
    pkg, mots = package
    printer = _sim_with_checks(start_sim, "tcp", mots)
    interrupted = []

    def progress(s):
        if s.phase == qvlnk.Phase.WRITE and not interrupted:
            interrupted.append(s)
            _thread.interrupt_main()  # as Ctrl-C would
    with qvlnk.open(printer.target) as p:
        with pytest.raises(KeyboardInterrupt):
            p.update([pkg], progress=progress)
        assert interrupted
        # Cancelled halfway, the printer takes a whole update again.
        assert p.update([pkg]).code == 0
    assert printer.sim.stop() == 0, printer.sim.rest


def test_callback_exception_cancels_and_is_raised(start_sim, package):
    pkg, mots = package
    printer = _sim_with_checks(start_sim, "tcp", mots)

    def progress(s):
        if s.phase == qvlnk.Phase.WRITE:
            raise RuntimeError("stop here")
    with qvlnk.open(printer.target) as p:
        with pytest.raises(RuntimeError, match="stop here"):
            p.update([pkg], progress=progress)


def test_check_files_without_a_printer(package, workdir):
    pkg, _ = package
    files = qvlnk.check_files([pkg])
    assert [(f.name, f.kind, f.printer_id, f.firmware_type, f.version, f.code) for f in files] == [
        ("boot.mot", "mot", 0x3A, "B", "1.10", 0), ("main.mot", "mot", 0x3A, "M", "2.00 ESC", 0)]
    assert all(f.path == pkg and f.file_bytes > 0 for f in files)
    missing = workdir + "/missing.mot"
    with pytest.raises(qvlnk.FileError) as e:
        qvlnk.check_files([pkg, missing])
    assert "missing.mot" in e.value.reason
    assert e.value.files[-1].code == 200 and e.value.files[-1].path == missing
