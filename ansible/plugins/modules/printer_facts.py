#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: printer_facts
short_description: Gather identification, versions and status of receipt printers
description:
  - Reads each printer's identification (model, printer ID, main firmware version, serial number, MAC address,
    interface) and its status, and returns them as facts under C(qvlnk_printers), a list with one entry per
    printer, so a play can group and report on them.
  - One printer with I(target), or many at once with I(targets) or I(hosts_file) (the file C(qvlnk update --hosts)
    reads, with its C(site=...) and other labels), at most I(jobs) at a time.
  - A printer that cannot be reached is a fact too (C(reachable=false) and the reason), not a failure of the task.
version_added: "1.0.0"
author: qvlnkapi developers
options:
  jobs:
    description: How many printers are asked at once.
    type: int
    default: 16
extends_documentation_fragment:
  - qvlnk.printers.qvlnk
  - qvlnk.printers.qvlnk.printers
attributes:
  check_mode:
    support: full
    description: Only reads the printers, so check mode runs it as it is.
  diff_mode:
    support: none
  facts:
    support: full
"""

EXAMPLES = r"""
- name: Facts of every printer of the store
  qvlnk.printers.printer_facts:
    hosts_file: /etc/qvlnk/printers.txt

- name: Printers whose firmware is not the current one
  ansible.builtin.debug:
    msg: "{{ ansible_facts.qvlnk_printers | rejectattr('main_version', 'equalto', '2.00 ESC')
             | map(attribute='target') | list }}"

- name: Printers that are not ready, with the reason
  ansible.builtin.debug:
    msg: "{{ item.target }}: {{ item.condition }}"
  loop: "{{ ansible_facts.qvlnk_printers | rejectattr('ready') | list }}"
"""

RETURN = r"""
ansible_facts:
  description: Facts of the printers.
  returned: always
  type: complex
  contains:
    qvlnk_printers:
      description: One entry per printer, in the order given.
      type: list
      elements: dict
      contains:
        target: {description: The printer's target., type: str}
        reachable: {description: Whether the printer answered., type: bool}
        reason: {description: Why it could not be reached (when it could not)., type: str}
        ready: {description: The library's ready decision (on line, paper, cover shut, no error, not waiting
          for recovery)., type: bool}
        condition: {description: The condition in words (ready, paper low, out of paper, cover open, off line,
          waiting for recovery, error (...), unreachable)., type: str}
        model: {description: The printer's name., type: str}
        printer_id: {description: The printer ID., type: int}
        main_version: {description: The main firmware version., type: str}
        serial_number: {description: The serial number., type: str}
        mac_address: {description: The network interface's MAC address (network printers)., type: str}
        interface: {description: The interface kind (net, serial, usb, ...)., type: str}
        labels: {description: The hosts file's labels of the printer (site, store, ...)., type: dict}
        info: {description: The whole C(qvlnk info --json) object., type: dict}
        status: {description: The whole C(qvlnk status --json) object., type: dict}
count:
  description: How many printers were asked.
  returned: always
  type: int
unreachable_printers:
  description: How many of them did not answer (not C(unreachable), which would mark the managed host so).
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvlnk.printers.plugins.module_utils.qvlnk_cli import (
    COMMON_ARGS, PRINTER_ARGS, PRINTER_CHOICE, HostsFile, QvlnkCli, condition, error_text)


def printer_fact(info, status, labels=None):
    fact = dict(target=info.get("target") or status.get("target"), reachable=bool(info.get("ok") or status.get("ok")),
                labels=labels or {}, info=info, status=status)
    if not fact["reachable"]:
        fact.update(reason=error_text(info if not info.get("ok") else status), ready=False, condition="unreachable")
        return fact
    iface = info.get("interface") or {}
    fact.update(ready=bool(status.get("ok") and status.get("ready")), condition=condition(status),
                model=info.get("printer_name"), printer_id=info.get("printer_id"),
                main_version=info.get("main_version"), serial_number=info.get("serial_number"),
                mac_address=iface.get("mac_address") or None, interface=info.get("kind"))
    return fact


def ask(cli, target):
    info = cli.one(["info", target])
    if not info.get("ok"):
        return printer_fact(info, {"ok": False, "target": target})
    return printer_fact(info, cli.one(["status", target]))


def main():
    arguments = dict(PRINTER_ARGS, jobs=dict(type="int", default=16), **COMMON_ARGS)
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=True, **PRINTER_CHOICE)
    if module.params["jobs"] < 1:
        module.fail_json(msg="jobs must be 1 or more")
    cli = QvlnkCli(module)
    if module.params["target"]:
        facts = [ask(cli, module.params["target"])]
    else:
        facts = many(module, cli)
    down = sum(1 for f in facts if not f["reachable"])
    module.exit_json(changed=False, ansible_facts=dict(qvlnk_printers=facts), count=len(facts), unreachable_printers=down,
                     msg="%d printers, %d unreachable" % (len(facts), down))


def many(module, cli):
    hosts = HostsFile(module)
    try:
        rc, objects, err = cli.run(["inventory", "--hosts", hosts.path, "--jobs", str(module.params["jobs"])])
    finally:
        hosts.close()
    inventory = objects[-1] if objects else {}
    if "printers" not in inventory:
        module.fail_json(msg=error_text(inventory) if inventory else (err.strip() or "qvlnk inventory failed"), rc=rc)
    return [inventory_fact(p) for p in inventory["printers"]]


def inventory_fact(p):
    """A fact from a printer of qvlnk inventory, in the shape of the one-printer facts."""
    fact = dict(target=p["target"], reachable=bool(p.get("reachable")), labels=p.get("labels") or {})
    if not fact["reachable"]:
        fact.update(reason=p.get("error") or "no answer", ready=False, condition="unreachable")
        return fact
    words = {"paper_low": "paper low", "paper_out": "out of paper", "cover_open": "cover open",
             "off_line": "off line", "in_use": "in use"}
    printer_id = p.get("printer_id")
    fact.update(ready=p.get("status") in ("ready", "paper_low"), condition=words.get(p.get("status"), p.get("status")),
                model=p.get("model") or None, printer_id=int(printer_id, 16) if printer_id else None,
                main_version=p.get("main_version") or None, serial_number=p.get("serial_number") or None,
                mac_address=p.get("mac_address") or None, interface=p.get("interface") or None,
                interface_product=p.get("interface_product") or None)
    return fact


if __name__ == "__main__":
    main()
