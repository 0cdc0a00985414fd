"""Changes of many printers' state as an iterator (:func:`watch`).

The same looks and the same events as ``qvlnk watch``: every ``interval``
seconds each printer is opened, its four real-time status answers are
read and it is closed again, ``jobs`` printers at a time; an event comes
out as soon as the look that sees it ends.
"""
from __future__ import annotations

import threading
import time
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from dataclasses import dataclass, field
from typing import Dict, Iterable, Iterator, List, Optional, Tuple

from . import _args
from .errors import Busy, Error
from .printer import check_target, open as _open

__all__ = ["WatchEvent", "watch"]


@dataclass(frozen=True)
class WatchEvent:
    """One change of one printer's state.

    ``event`` is one of ``unreachable``, ``back``, ``off_line``, ``on_line``,
    ``paper_end``, ``paper_end_cleared``, ``paper_near_end``,
    ``paper_near_end_cleared``, ``cover_open``, ``cover_closed``, ``error``,
    ``error_cleared``; ``text`` says it in words ("out of paper", ...);
    ``time`` is when it was seen (seconds since 1970); ``reason`` tells why
    a printer is unreachable ("" otherwise).
    """
    time: float
    target: str
    event: str
    text: str
    reason: str = ""


@dataclass
class _State:
    known: bool = False
    reachable: bool = False
    status_known: bool = False
    flags: Dict[str, bool] = field(default_factory=dict)


# (flag, event when it comes, its words, event when it goes, its words), in the order told.
_FLAGS: Tuple[Tuple[str, str, str, str, str], ...] = (
    ("online", "on_line", "on line", "off_line", "off line"),
    ("paper_end", "paper_end", "out of paper", "paper_end_cleared", "paper loaded"),
    ("paper_near_end", "paper_near_end", "paper low", "paper_near_end_cleared", "paper no longer low"),
    ("cover_open", "cover_open", "cover open", "cover_closed", "cover closed"),
    ("error", "error", "error", "error_cleared", "error cleared"),
)
_FINE = {"online": True, "paper_end": False, "paper_near_end": False, "cover_open": False, "error": False}


def _look(target: str, timeout: float) -> Tuple[bool, Optional[Dict[str, bool]], str]:
    """(reachable, status flags or None, reason of a failure)."""
    try:
        with _open(target, timeout=timeout, open_timeout=timeout) as p:
            s = p.status()
    except Busy as e:
        return True, None, e.reason       # another host holds it: there, status unknown
    except Error as e:
        return False, None, e.reason
    error = s.error or s.recoverable_error or s.cutter_error or s.unrecoverable_error or s.auto_recoverable_error
    return True, {"online": s.online, "paper_end": s.paper_end, "paper_near_end": s.paper_near_end,
                  "cover_open": s.cover_open, "error": error}, ""


def _changes(before: _State, reachable: bool, flags: Optional[Dict[str, bool]]) -> List[Tuple[str, str]]:
    out: List[Tuple[str, str]] = []
    if (not before.known and not reachable) or (before.known and before.reachable != reachable):
        out.append(("back", "reachable again") if reachable else ("unreachable", "unreachable"))
    if flags is None:
        return out
    # A status read for the first time counts from "all fine".
    was = before.flags if before.status_known else _FINE
    for name, on, on_text, off, off_text in _FLAGS:
        if was[name] != flags[name]:
            out.append((on, on_text) if flags[name] else (off, off_text))
    return out


def watch(targets: Iterable[str], *, interval: float = 1.0, timeout: float = 2.0, jobs: int = 32,
          rounds: Optional[int] = None, stop: Optional[threading.Event] = None) -> Iterator[WatchEvent]:
    """Yields a :class:`WatchEvent` for each change of the printers' state.

    ``targets``: the printers (``"tcp://127.0.0.2"``, ...; each is checked
    first, a bad one raises :class:`qvlnk.InvalidArgument` naming it).
    The first look at a printer tells only what is not fine (unreachable,
    off line, paper, cover, error). A printer in use by another host is
    there but its status is not read; its last known status stands.
    ``interval``: seconds between the starts of two rounds; ``timeout``:
    the longest wait for each of a printer's answers; ``jobs``: printers
    looked at once. It runs until ``rounds`` rounds are done, ``stop`` is
    set, or the caller stops iterating (closing the iterator waits for the
    looks under way, at most ``timeout`` each).
    """
    names: List[str] = []
    for t in targets:
        check_target(t)
        names.append(t)
    if len(set(names)) != len(names):
        dup = next(t for t in names if names.count(t) > 1)
        raise _args._refuse("targets", dup, "is listed twice")
    _args.milliseconds(interval, "interval")
    wait_s = _args.milliseconds(timeout, "timeout") / 1000.0
    workers = _args.count(jobs, "jobs", 256)
    if rounds is not None:
        _args.count(rounds, "rounds", 2 ** 31 - 1)
    states = {t: _State() for t in names}
    done_rounds = 0
    with ThreadPoolExecutor(max_workers=min(workers, max(1, len(names)))) as pool:
        while names and (rounds is None or done_rounds < rounds) and not (stop and stop.is_set()):
            start = time.monotonic()
            pending: Dict[Future, str] = {pool.submit(_look, t, wait_s): t for t in names}
            while pending:
                finished, _ = wait(list(pending), return_when=FIRST_COMPLETED)
                for f in finished:
                    target = pending.pop(f)
                    reachable, flags, reason = f.result()
                    before = states[target]
                    now = time.time()
                    for event, words in _changes(before, reachable, flags):
                        yield WatchEvent(now, target, event, words, reason if event == "unreachable" else "")
                    states[target] = _State(True, reachable, before.status_known or flags is not None,
                                            flags if flags is not None else before.flags)
            done_rounds += 1
            if rounds is not None and done_rounds >= rounds:
                break
            left = interval - (time.monotonic() - start)
            if left > 0:
                if stop is not None:
                    stop.wait(left)
                else:
                    time.sleep(left)
