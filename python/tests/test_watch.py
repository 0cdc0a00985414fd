"""qvlnk.watch: a scripted sequence of changes on three simulated printers,
each change once and in order per printer; bad targets refused first."""
from __future__ import annotations

import os
import signal
import threading
import time

import pytest

import qvlnk
from conftest import next_address


def _set_status(sim, path: str, lines: str) -> None:
    with open(path, "w") as f:
        f.write(lines)
    sim.proc.send_signal(signal.SIGHUP)


def test_watch_yields_each_change_once_in_order(start_sim, workdir):
    sims = {}
    for name in ("a", "b", "c"):
        address = next_address()
        status = os.path.join(workdir, "status-" + name)
        open(status, "w").close()
        sims[name] = (start_sim("--net", address, "--status-file", status), "tcp://" + address, status)
    target = {name: t for name, (_, t, _) in sims.items()}
    stop = threading.Event()
    guard = threading.Timer(30.0, stop.set)
    guard.start()

    def script() -> None:
        sim, _, path = sims["a"]
        time.sleep(0.6)
        _set_status(sim, path, "realtime_status.4=0x1E\n")
        time.sleep(0.8)
        _set_status(sim, path, "realtime_status.1=0x1A\nrealtime_status.2=0x32\nrealtime_status.4=0x7E\n")
        time.sleep(0.8)
        sims["b"][0].kill()
    driver = threading.Thread(target=script)
    driver.start()
    wanted = {"a": ["paper_near_end", "off_line", "paper_end"], "b": ["unreachable"], "c": []}
    got = {name: [] for name in sims}
    events = []
    try:
        for ev in qvlnk.watch(list(target.values()), interval=0.2, timeout=0.3, stop=stop):
            events.append(ev)
            got[next(n for n, t in target.items() if t == ev.target)].append(ev.event)
            if got == wanted:
                stop.set()
    finally:
        stop.set()
        guard.cancel()
        driver.join()
    assert got == wanted, events
    by = {ev.event: ev for ev in events}
    assert by["paper_end"].text == "out of paper"
    assert target["b"] in by["unreachable"].reason
    assert all(abs(ev.time - time.time()) < 60 for ev in events)


def test_watch_first_look_tells_what_is_wrong_and_rounds_end_it(start_sim):
    address = next_address()
    start_sim("--net", address, "--set", "realtime_status.2=0x16", "--set", "realtime_status.1=0x1A")
    nobody = "tcp://" + next_address()
    events = list(qvlnk.watch(["tcp://" + address, nobody], interval=0.1, timeout=0.3, rounds=2))
    assert [(e.target, e.event) for e in events if e.target != nobody] == [
        ("tcp://" + address, "off_line"), ("tcp://" + address, "cover_open")]
    assert [(e.event) for e in events if e.target == nobody] == ["unreachable"]


@pytest.mark.parametrize("targets, word", [
    (["tcp://"], "tcp://"),
    (["tcp://127.0.0.2", "tcp://127.0.0.2"], "listed twice"),
])
def test_watch_refuses_bad_targets_before_looking(targets, word):
    with pytest.raises(qvlnk.InvalidArgument) as e:
        next(qvlnk.watch(targets))
    assert word in str(e.value)


def test_watch_refuses_bad_settings():
    with pytest.raises(qvlnk.InvalidArgument):
        next(qvlnk.watch(["tcp://127.0.0.2"], jobs=0))
    with pytest.raises(qvlnk.WrongType):
        next(qvlnk.watch(["tcp://127.0.0.2"], interval="soon"))
