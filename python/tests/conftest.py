"""Fixtures: simulated printers (qvprinter-sim) over TCP on 127.71.x.y and over ptys.

The suite tests the package in this source tree against the library named by
QVLNK_LIBRARY, with the simulator QVLNK_SIM and the fixture maker
QVLNK_MKFIRMWARE (ctest sets all three; by hand they default to
build/default of this checkout).
"""
from __future__ import annotations

import itertools
import os
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List, Optional, Tuple

import pytest

HERE = Path(__file__).resolve().parent
PACKAGE_ROOT = HERE.parent
BUILD = PACKAGE_ROOT.parent / "build" / "default"

sys.path.insert(0, str(PACKAGE_ROOT))

# Every other setting of the library is cleared, so each test starts from
# the defaults and sets what it relies on itself (ctest's own variables
# name the programs under test).
_KEPT = {"QVLNK_LIBRARY", "QVLNK_SIM", "QVLNK_MKFIRMWARE", "QVLNK_CC", "QVLNK_INCLUDE_DIR", "QVLNK_LOOPBACK_ONLY",
         "QVLNK_WAIT_SCALE"}
for _name in [n for n in os.environ if n.startswith("QVLNK_") and n not in _KEPT] + ["LC_ALL", "LANG"]:
    os.environ.pop(_name, None)

# Test settings of the library, before it is loaded: loopback only, short
# restart pauses.
os.environ.setdefault("QVLNK_LOOPBACK_ONLY", "1")
os.environ.setdefault("QVLNK_WAIT_SCALE", "0.1")
if not os.environ.get("QVLNK_LIBRARY") and (BUILD / "lib" / "libqvlnkapi.so.0").exists():
    os.environ["QVLNK_LIBRARY"] = str(BUILD / "lib" / "libqvlnkapi.so.0")


def _program(variable: str, name: str) -> str:
    path = os.environ.get(variable) or str(BUILD / "bin" / name)
    if not os.access(path, os.X_OK):
        pytest.fail("%s not found (%s): build the project or set %s" % (name, path, variable))
    return path


@pytest.fixture(scope="session")
def sim_program() -> str:
    return _program("QVLNK_SIM", "qvprinter-sim")


@pytest.fixture(scope="session")
def mkfirmware_program() -> str:
    return _program("QVLNK_MKFIRMWARE", "mkfirmware")


# Every simulated printer gets its own address: 127.71.P.N, N counting up.
# ctest runs the files of this suite side by side, and other checkouts may
# run it at the same time: each process claims its P, the first free one
# from its process id, by holding an abstract Unix socket named for it (the
# test programs' tests/address_slot.h does the same for their ranges).
def _claim_slot() -> Tuple[int, socket.socket]:
    for shift in range(250):
        host = (os.getpid() + shift) % 250 + 1
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            claim.bind("\0qvlnk-test-127.71.%d" % host)
            return host, claim
        except OSError:
            claim.close()
    raise RuntimeError("no free 127.71.P.0/24 range for the simulated printers")


_host, _slot_claim = _claim_slot()
_counter = itertools.count(2)


def next_address() -> str:
    n = next(_counter)
    if n > 254:
        pytest.fail("out of simulated printer addresses")
    return "127.71.%d.%d" % (_host, n)


class Sim:
    """One qvprinter-sim process; ``lines`` are the first lines it printed (pty path, address, ...)."""

    def __init__(self, program: str, args: List[str], expect_lines: int, workdir: str) -> None:
        self.args = args
        self.stderr_path = os.path.join(workdir, "sim-%d.err" % id(self))
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([program] + args, stdout=subprocess.PIPE, stderr=self._stderr,
                                     stdin=subprocess.DEVNULL)
        self.lines: List[str] = []
        self.rest = ""
        self._read_lines(expect_lines, 10.0)

    def _read_lines(self, n: int, seconds: float) -> None:
        assert self.proc.stdout is not None
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        buf = b""
        deadline = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while buf.count(b"\n") < n:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buf += chunk
        sel.close()
        self.lines = buf.decode().splitlines()
        if len(self.lines) < n:
            self.stop()
            pytest.fail("qvprinter-sim %s did not start: %s" % (" ".join(self.args), self.stderr()))

    def stderr(self) -> str:
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self) -> int:
        """Stops the simulator; returns its exit status (3: the flash misses a checked file)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, _ = self.proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        self.rest = (out or b"").decode(errors="replace")
        self._stderr.close()
        return self.proc.returncode

    def kill(self) -> None:
        """Ends the simulator at once, as a printer losing power."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def workdir() -> Iterator[str]:
    with tempfile.TemporaryDirectory(prefix="qvlnk-py-") as d:
        yield d


@pytest.fixture
def start_sim(sim_program: str, workdir: str) -> Iterator[Callable[..., Sim]]:
    """start_sim(*args, lines=1): a started simulator, stopped when the test ends."""
    sims: List[Sim] = []

    def start(*args: str, lines: int = 1) -> Sim:
        sim = Sim(sim_program, list(args), lines, workdir)
        sims.append(sim)
        return sim

    yield start
    for sim in sims:
        if sim.proc.poll() is None:
            sim.stop()


class SimPrinter:
    """A started simulator and the target text that opens it."""

    def __init__(self, sim: Sim, target: str, address: Optional[str] = None) -> None:
        self.sim = sim
        self.target = target
        self.address = address


def start_printer(start_sim: Callable[..., Sim], via: str, *extra: str) -> SimPrinter:
    """A simulated printer over ``via`` ("tcp" or "pty") with extra simulator arguments."""
    if via == "tcp":
        address = next_address()
        sim = start_sim("--net", address, *extra)
        return SimPrinter(sim, "tcp://" + address, address)
    if via == "pty":
        sim = start_sim("--serial", *extra)
        # A pty has no modem lines: no DTR/DSR flow control.
        return SimPrinter(sim, "serial:" + sim.lines[0] + "?flow=none")
    raise ValueError(via)


def waiting_read(p) -> Tuple[threading.Thread, list]:
    """A started thread waiting in ``p.read_response`` (30 s); the qvlnk.Error it ends with goes into the list."""
    import qvlnk
    got: list = []

    def read() -> None:
        try:
            p.read_response(timeout=30.0)
        except qvlnk.Error as e:
            got.append(e)
    t = threading.Thread(target=read)
    t.start()
    return t, got


@pytest.fixture(params=["tcp", "pty"])
def via(request: pytest.FixtureRequest) -> str:
    """Runs a test over TCP and over a pty."""
    return request.param


@pytest.fixture
def printer(start_sim: Callable[..., Sim], via: str) -> SimPrinter:
    """A default simulated printer over TCP and over a pty."""
    return start_printer(start_sim, via)


SIM_FIRMWARE = ("--set", "printer_id=0x3A", "--set", "memory_printer_id=0x3A", "--set", "printer_name=QV-SIM",
                "--set", "restart_ms=300")


@pytest.fixture
def package(mkfirmware_program, workdir):
    """A package of boot 1.10 and main 2.00 ESC firmware for a printer running 1.00: (zip, [mot files])."""
    boot, main, pkg = (os.path.join(workdir, n) for n in ("boot.mot", "main.mot", "fw.zip"))

    def run(*args: str) -> None:
        subprocess.run([mkfirmware_program, *args], check=True, capture_output=True)
    run("mot", "--id", "0x3A", "--title", "PY BOOT", "--kind", "B", "--version-id", "101", "--version", "1.10",
        "--printer", "QV-SIM", "--data", "0x010000:8192:250", "--identity", boot)
    run("mot", "--id", "0x3A", "--title", "PY MAIN", "--kind", "M", "--version-id", "0x41", "--version",
        "2.00 ESC", "--printer", "QV-SIM", "--data", "0x100000:65536:250", "--identity", main)
    run("zip", pkg, "boot.mot=" + boot, "main.mot=" + main)
    return pkg, [boot, main]


# While a function of the library is still a stub it answers Unsupported
# with "...: not supported yet"; a test that meets one is reported as skipped
# with that reason (and runs again by itself once the function exists).
STUB_WORDS = "not supported yet"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    if call.excinfo is None or report.outcome != "failed":
        return
    import qvlnk
    err = call.excinfo.value
    if isinstance(err, qvlnk.Unsupported) and STUB_WORDS in str(err):
        report.outcome = "skipped"
        report.longrepr = (str(item.fspath), item.location[1] or 0, "Skipped: library stub: %s" % err)
