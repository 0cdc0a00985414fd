"""Discovery of simulated network printers, and the port list."""
from __future__ import annotations

import socket

import pytest

import qvlnk
from conftest import next_address


def _free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


@pytest.fixture
def probe_port(monkeypatch):
    """A probe port of this test's own, on the loopback broadcast address."""
    port = _free_udp_port()
    monkeypatch.setenv("QVLNK_BROADCAST_ADDRESS", "127.255.255.255")
    monkeypatch.setenv("QVLNK_BROADCAST_PORT", str(port))
    return port


def test_discover_two_printers(start_sim, probe_port):
    a, b = next_address(), next_address()
    start_sim("--net", a, "--broadcast-port", str(probe_port), "--set", "net_mac=00:26:AB:71:00:0A",
              "--set", "net_product=QV-NET-A", "--set", "net_hard=02.80", "--set", "net_soft=01.05")
    start_sim("--net", b, "--broadcast-port", str(probe_port), "--set", "net_mac=00:26:AB:71:00:0B",
              "--set", "net_product=QV-NET-B", "--set", "net_in_use=1")
    found = sorted(qvlnk.discover(timeout=1.0), key=lambda d: d.address)
    assert [d.address for d in found] == sorted([a, b])
    by = {d.address: d for d in found}
    assert by[a] == qvlnk.DiscoveredPrinter(address=a, mac="00:26:AB:71:00:0A", product="QV-NET-A",
                                            hardware_version="2.80", software_version="1.05",
                                            in_use=False, target="tcp://" + a)
    assert (by[b].mac, by[b].product, by[b].in_use) == ("00:26:AB:71:00:0B", "QV-NET-B", True)
    # A discovered printer opens by its target.
    with qvlnk.open(by[a].target) as p:
        assert p.status().raw == b"\x12" * 4


def test_discover_nothing_is_an_empty_list(probe_port):
    assert qvlnk.discover(timeout=0.2) == []


def test_discover_callback_errors_are_raised(start_sim, probe_port, monkeypatch):
    start_sim("--net", next_address(), "--broadcast-port", str(probe_port))

    def broken(*args, **kwargs):
        raise RuntimeError("boom")
    monkeypatch.setattr(qvlnk.printer, "DiscoveredPrinter", broken)
    with pytest.raises(RuntimeError, match="boom"):
        qvlnk.discover(timeout=1.0)


def test_ports_lists_a_mapped_serial_port_that_opens(start_sim, workdir, monkeypatch):
    sim = start_sim("--serial")
    devmap = "%s/devices.map" % workdir
    with open(devmap, "w") as f:
        f.write("COM7=%s\n" % sim.lines[0])
    monkeypatch.setenv("QVLNK_DEVICE_MAP", devmap)
    monkeypatch.setenv("QVLNK_DEVICE_MAP_ONLY", "1")
    monkeypatch.setenv("QVLNK_QVUSB_DIR", workdir)  # no USB devices there
    found = qvlnk.ports()
    assert all(isinstance(p, qvlnk.PortInfo) for p in found)
    serial = [p for p in found if p.kind == qvlnk.Kind.SERIAL]
    assert [(p.name, p.path) for p in serial] == [("COM7", sim.lines[0])]
    target = serial[0].target
    assert qvlnk.check_target(target) == qvlnk.Kind.SERIAL
    with qvlnk.open(target + ("&" if "?" in target else "?") + "flow=none") as p:
        assert p.status().raw == b"\x12" * 4
