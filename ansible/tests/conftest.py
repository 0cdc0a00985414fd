"""Fixtures of the collection's tests: the Python package's simulated printers, on this suite's own addresses,
and a runner of ansible-playbook against them.

ctest sets QVLNK_SIM, QVLNK_MKFIRMWARE and QVLNK_BIN (the folder of qvlnk); by hand they default to
build/default of this checkout.
"""
from __future__ import annotations

import importlib.util
import itertools
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, Iterator, List

import pytest

HERE = Path(__file__).resolve().parent
COLLECTION = HERE.parent
SOURCE = COLLECTION.parent
BUILD = SOURCE / "build" / "default"

# Read before the simulator fixtures clear every other QVLNK_ variable.
QVLNK_BIN = os.environ.get("QVLNK_BIN") or str(BUILD / "bin")

# The simulator fixtures are the Python package's; loaded under another name, since both files are conftest.py.
_spec = importlib.util.spec_from_file_location("qvsim_fixtures", SOURCE / "python" / "tests" / "conftest.py")
sims = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sims)  # type: ignore[union-attr]

sim_program = sims.sim_program
mkfirmware_program = sims.mkfirmware_program
workdir = sims.workdir
start_sim = sims.start_sim
package = sims.package
SIM_FIRMWARE = sims.SIM_FIRMWARE
# What the package's files hold: a printer set to these runs them already.
CURRENT = SIM_FIRMWARE + ("--set", "main_version=2.00 ESC", "--set", "version_id=0x41",
                          "--set", "boot_version=1.10", "--set", "boot_version_id=101")
OTHER_MODEL = ("--set", "printer_id=0x20", "--set", "memory_printer_id=0x20", "--set", "printer_name=QV-OTHER")

# 127.72.P.N: this suite's own range, P from the process id.
_slot = os.getpid() % 250 + 1
_hosts = itertools.count(2)


def next_address() -> str:
    n = next(_hosts)
    if n > 254:
        pytest.fail("out of simulated printer addresses")
    return "127.72.%d.%d" % (_slot, n)


sims.next_address = next_address


def fleet_addresses(n: int) -> List[str]:
    """N consecutive addresses of this suite's range, for one simulated fleet."""
    return [next_address() for _ in range(n)]

class Fleet:
    """One simulator serving N network printers of this suite's range; `dump()` reads each printer's counters,
    versions and flash digest through its control socket."""

    def __init__(self, start_sim, workdir: str, n: int, *settings: str, profile: Dict[int, tuple] = None) -> None:
        self.addresses = fleet_addresses(n)
        self.targets = ["tcp://" + a for a in self.addresses]
        self.control = os.path.join(workdir, "fleet-%d.sock" % len(os.listdir(workdir)))
        args = ["--fleet", str(n), "--net", self.addresses[0], "--control", self.control, *settings]
        if profile:
            path = self.control + ".profile"
            with open(path, "w") as f:
                for index, options in profile.items():
                    for key, value in zip(options[::2], options[1::2]):
                        f.write("%s %s %s\n" % (self.addresses[index], key, value))
            args += ["--fleet-profile", path]
        self.sim = start_sim(*args)

    def dump(self) -> Dict[str, dict]:
        """Target -> the printer's dump line."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.control)
            s.sendall(b"dump\n")
            data = b""
            while not data.endswith(b"ok\n"):
                chunk = s.recv(65536)
                if not chunk:
                    pytest.fail("the fleet's control socket closed: %r" % data[-200:])
                data += chunk
        lines = [json.loads(line) for line in data.decode().splitlines()[:-1]]
        return {"tcp://" + d["address"]: d for d in lines}


ANSIBLE_PLAYBOOK = shutil.which("ansible-playbook")
ANSIBLE_DOC = shutil.which("ansible-doc")
needs_ansible = pytest.mark.skipif(ANSIBLE_PLAYBOOK is None or ANSIBLE_DOC is None,
                                   reason="ansible-playbook not installed (Debian package ansible-core)")


def qvlnk_bin() -> str:
    if not os.access(os.path.join(QVLNK_BIN, "qvlnk"), os.X_OK):
        pytest.fail("qvlnk not found in %s: build the project or set QVLNK_BIN" % QVLNK_BIN)
    return QVLNK_BIN


class Ansible:
    """Runs ansible-playbook and ansible-doc with this collection, locally, in a private folder."""

    def __init__(self, folder: str) -> None:
        self.folder = folder
        root = os.path.join(folder, "collections", "ansible_collections", "qvlnk")
        os.makedirs(root)
        os.symlink(str(COLLECTION), os.path.join(root, "printers"))
        self.results = os.path.join(folder, "results")
        os.makedirs(self.results)
        self.env = dict(os.environ)
        self.env.update({
            "PATH": qvlnk_bin() + os.pathsep + self.env.get("PATH", ""),
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(folder, "collections"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(folder, "tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(folder, "tmp"),
            "ANSIBLE_HOME": os.path.join(folder, "home"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_FORCE_COLOR": "0",
            "ANSIBLE_HOST_KEY_CHECKING": "0",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_PYTHON_INTERPRETER": sys.executable,
            "QVLNK_LOOPBACK_ONLY": "1",
            "QVLNK_WAIT_SCALE": os.environ.get("QVLNK_WAIT_SCALE", "0.1"),
        })

    def inventory(self, groups: Dict[str, Dict[str, Dict[str, str]]]) -> str:
        """An inventory of groups (sites) of hosts with their variables, every host run locally."""
        lines: List[str] = []
        for group, hosts in groups.items():
            lines.append("[%s]" % group)
            for host, hostvars in hosts.items():
                words = ["ansible_connection=local"] + ["%s=%s" % (k, json.dumps(v)) for k, v in hostvars.items()]
                lines.append("%s %s" % (host, " ".join(words)))
        lines.append("[stores:children]")
        lines.extend(groups)
        path = os.path.join(self.folder, "inventory.ini")
        Path(path).write_text("\n".join(lines) + "\n")
        return path

    def playbook(self, text: str) -> str:
        path = os.path.join(self.folder, "play-%d.yml" % len(os.listdir(self.folder)))
        Path(path).write_text(text)
        return path

    def run(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        proc = subprocess.run([ANSIBLE_PLAYBOOK, *args], env=self.env, capture_output=True, text=True,
                              timeout=600, stdin=subprocess.DEVNULL, cwd=self.folder)
        if check and proc.returncode != 0:
            pytest.fail("ansible-playbook %s exited %d:\n%s\n%s" % (" ".join(args), proc.returncode, proc.stdout,
                                                                     proc.stderr))
        return proc

    def doc(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([ANSIBLE_DOC, *args], env=self.env, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL, cwd=self.folder)

    def result(self, host: str):
        """What the play saved for HOST (the register of its task), or None when the host never got there."""
        path = os.path.join(self.results, host + ".json")
        if not os.path.exists(path):
            return None
        return json.loads(Path(path).read_text())

    def qvlnk(self, *args: str) -> dict:
        proc = subprocess.run([os.path.join(qvlnk_bin(), "qvlnk"), *args, "--json"], env=self.env,
                              capture_output=True, text=True, timeout=60)
        return json.loads(proc.stdout.splitlines()[-1])


@pytest.fixture
def ansible() -> Iterator[Ansible]:
    with tempfile.TemporaryDirectory(prefix="qvlnk-ansible-") as d:
        yield Ansible(d)
