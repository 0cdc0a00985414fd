"""The collection as a play uses it: ansible-doc, a syntax check, and real ansible-playbook runs against
simulated printers (connection local)."""
from __future__ import annotations

import subprocess

from conftest import CURRENT, Fleet, OTHER_MODEL, SIM_FIRMWARE, COLLECTION, fleet_addresses, needs_ansible, next_address

pytestmark = needs_ansible

MODULES = ("printer_facts", "printer_firmware", "printer_status")

# One printer per inventory host; the registered result is saved even in check mode.
FIRMWARE_PLAY = """
- hosts: stores
  gather_facts: false
  {batches}
  tasks:
    - qvlnk.printers.printer_firmware:
        target: "{{{{ printer }}}}"
        files: {files}
      register: firmware
    - ansible.builtin.copy:
        content: "{{{{ firmware | to_json }}}}"
        dest: "{results}/{{{{ inventory_hostname }}}}.json"
      check_mode: false
"""


def start(start_sim, *settings):
    address = next_address()
    start_sim("--net", address, *settings)
    return "tcp://" + address


def firmware_play(ansible, files, batches=""):
    return ansible.playbook(FIRMWARE_PLAY.format(files=list(files), results=ansible.results, batches=batches))


def test_every_module_is_documented_and_the_example_parses(ansible):
    for module in MODULES:
        doc = ansible.doc("qvlnk.printers." + module)
        assert doc.returncode == 0, doc.stderr
        for part in ("OPTIONS", "EXAMPLES", "RETURN VALUES"):
            assert part in doc.stdout, (module, part)
    inventory = ansible.inventory({"berlin": {"store17": {}}})
    ansible.run("-i", inventory, "--syntax-check", str(COLLECTION / "playbooks" / "rollout.yml"))


def test_check_mode_then_update_then_nothing_left(ansible, start_sim, workdir, package):
    pkg, _ = package
    # Five printers at three sites; the second and fifth run the package's versions already.
    fleet = Fleet(start_sim, workdir, 5, *SIM_FIRMWARE, profile={1: CURRENT[-8:], 4: CURRENT[-8:]})
    sites = {"berlin": ["b1", "b2"], "hamburg": ["h1", "h2"], "munich": ["m1"]}
    hosts = [h for group in sites.values() for h in group]
    targets = dict(zip(hosts, fleet.targets))
    outdated = {"b1", "h1", "h2"}
    inventory = ansible.inventory({g: {h: {"printer": targets[h]} for h in group} for g, group in sites.items()})
    play = firmware_play(ansible, [pkg])
    before = fleet.dump()

    check = ansible.run("-i", inventory, play, "--check", "--diff")
    assert check.stdout.count("-1.00 ESC") == len(outdated) and check.stdout.count("+2.00 ESC") == len(outdated)
    for host, target in targets.items():
        got = ansible.result(host)
        assert got["changed"] == (host in outdated), (host, got)
        assert got["outcome"] == ("would_update" if host in outdated else "up_to_date"), got
    after_check = fleet.dump()
    for target in fleet.targets:
        assert after_check[target]["flash_bytes_written"] == 0, target
        assert after_check[target]["flash_digest"] == before[target]["flash_digest"], target

    ansible.run("-i", inventory, play)
    updated = fleet.dump()
    for host, target in targets.items():
        got = ansible.result(host)
        assert got["changed"] == (host in outdated), (host, got)
        assert updated[target]["main_version"] == "2.00 ESC", host
        assert (updated[target]["flash_bytes_written"] > 0) == (host in outdated), host

    ansible.run("-i", inventory, play)
    again = fleet.dump()
    for host, target in targets.items():
        got = ansible.result(host)
        assert not got["changed"] and got["outcome"] == "up_to_date", (host, got)
        assert again[target]["flash_bytes_written"] == updated[target]["flash_bytes_written"], host


def test_serial_batches_stop_where_failures_pass_the_limit(ansible, start_sim, package):
    pkg, _ = package
    # Batches of 1, 10 % and the rest of 20 stores: the second batch holds a printer of another model.
    stores = {"store%02d" % i: start(start_sim, *(OTHER_MODEL if i == 2 else SIM_FIRMWARE)) for i in range(1, 21)}
    inventory = ansible.inventory({"site": {h: {"printer": t} for h, t in stores.items()}})
    play = firmware_play(ansible, [pkg], batches='serial: [1, "10%", "100%"]\n  max_fail_percentage: 5')
    proc = ansible.run("-i", inventory, play, check=False)
    assert proc.returncode != 0
    first, second = ansible.result("store01"), ansible.result("store02")
    assert first["changed"] and first["outcome"] == "updated"
    # The batch ends at the failed task: neither store of it saves a result, but store03 was written.
    assert second is None and ansible.result("store03") is None
    assert ansible.qvlnk("info", stores["store03"])["main_version"] == "2.00 ESC"
    for host in ("store%02d" % i for i in range(4, 21)):
        assert ansible.result(host) is None, "%s ran after the limit" % host
        assert ansible.qvlnk("info", stores[host])["main_version"] == "1.00 ESC"
    assert "incompatible" in proc.stdout or "printer ID" in proc.stdout


def test_facts_of_many_printers_in_one_task(ansible, start_sim):
    addresses = fleet_addresses(100)
    start_sim("--fleet", "100", "--net", addresses[0], *SIM_FIRMWARE)
    targets = ["tcp://" + a for a in addresses]
    silent = "tcp://" + next_address()
    inventory = ansible.inventory({"berlin": {"store17": {}}})
    play = ansible.playbook("""
- hosts: stores
  gather_facts: false
  tasks:
    - qvlnk.printers.printer_facts:
        targets: %s
        jobs: 16
        timeout: 500
    - ansible.builtin.copy:
        content: "{{ ansible_facts.qvlnk_printers | to_json }}"
        dest: "%s/{{ inventory_hostname }}.json"
""" % (targets + [silent], ansible.results))
    ansible.run("-i", inventory, play)
    facts = ansible.result("store17")
    assert [f["target"] for f in facts] == targets + [silent]
    for f in facts[:-1]:
        assert f["reachable"] and f["ready"] and f["condition"] == "ready", f
        assert f["main_version"] == "1.00 ESC" and f["printer_id"] == 0x3A and f["serial_number"]
    assert not facts[-1]["reachable"] and facts[-1]["condition"] == "unreachable" and facts[-1]["reason"]


def test_status_waits_and_says_why_not(ansible, start_sim):
    ready = start(start_sim, *SIM_FIRMWARE)
    gone = "tcp://" + next_address()
    inventory = ansible.inventory({"berlin": {"a": {"printer": ready}, "b": {"printer": gone}}})
    play = ansible.playbook("""
- hosts: stores
  gather_facts: false
  tasks:
    - qvlnk.printers.printer_status:
        target: "{{ printer }}"
        wait: 1
        interval: 1
        timeout: 300
      register: st
      ignore_errors: true
    - ansible.builtin.copy:
        content: "{{ st | to_json }}"
        dest: "%s/{{ inventory_hostname }}.json"
""" % ansible.results)
    ansible.run("-i", inventory, play)
    a, b = ansible.result("a"), ansible.result("b")
    assert a["ready"] and not a.get("failed")
    assert b["failed"] and not b["ready"] and "no printer there" in b["msg"], b


def test_builds_and_installs_offline(ansible, tmp_path):
    build = subprocess.run(["ansible-galaxy", "collection", "build", str(COLLECTION), "--output-path", str(tmp_path)],
                           env=ansible.env, capture_output=True, text=True, timeout=120)
    assert build.returncode == 0, build.stderr
    tarball = next(tmp_path.glob("qvlnk-printers-*.tar.gz"))
    target = tmp_path / "installed"
    install = subprocess.run(["ansible-galaxy", "collection", "install", str(tarball), "-p", str(target)],
                             env=ansible.env, capture_output=True, text=True, timeout=120)
    assert install.returncode == 0, install.stderr
    modules = target / "ansible_collections" / "qvlnk" / "printers" / "plugins" / "modules"
    assert sorted(p.stem for p in modules.glob("*.py")) == list(MODULES)
    assert not (target / "ansible_collections" / "qvlnk" / "printers" / "tests").exists()
