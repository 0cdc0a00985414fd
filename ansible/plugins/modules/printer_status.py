#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: printer_status
short_description: Wait for a receipt printer to be ready, or report why it is not
description:
  - Asks the printer for its status with C(qvlnk status) until it is ready (on line, paper in, cover shut, no error,
    not waiting for recovery) or the wait ends.
  - Meant for a play that updates firmware and then checks that every printer came back.
  - Runs on the machine next to the printers, where qvlnk is installed.
version_added: "1.0.0"
author: qvlnkapi developers
options:
  target:
    description: The printer, as qvlnk names it (C(tcp://10.1.2.3), C(serial:/dev/ttyS0), C(usb:1), ...).
    type: str
    required: true
  wait:
    description: How long to wait for the printer to be ready, in seconds; 0 asks once.
    type: int
    default: 60
  interval:
    description: Seconds between two questions while waiting.
    type: int
    default: 2
extends_documentation_fragment:
  - qvlnk.printers.qvlnk
attributes:
  check_mode:
    support: full
    description: Only reads the printer's status, so check mode runs it as it is.
  diff_mode:
    support: none
notes:
  - The module fails when the printer is not ready when the wait ends; C(msg) says why (C(condition)).
"""

EXAMPLES = r"""
- name: Wait up to two minutes for the printer to be back after its update
  qvlnk.printers.printer_status:
    target: tcp://10.1.2.3
    wait: 120

- name: Ask once and keep going whatever the answer
  qvlnk.printers.printer_status:
    target: serial:/dev/ttyS0
    wait: 0
  register: st
  failed_when: false
"""

RETURN = r"""
ready:
  description: Whether the printer was ready at the last answer.
  returned: always
  type: bool
condition:
  description: The printer's condition in words (ready, paper low, out of paper, cover open, off line,
    waiting for recovery, error (...), unreachable).
  returned: always
  type: str
  sample: out of paper
status:
  description: The last C(qvlnk status --json) object (online, cover_open, paper, errors, raw, ...).
  returned: always
  type: dict
waited:
  description: Seconds spent waiting.
  returned: always
  type: float
"""

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvlnk.printers.plugins.module_utils.qvlnk_cli import (
    COMMON_ARGS, QvlnkCli, condition, error_text)


def main():
    arguments = dict(target=dict(type="str", required=True), wait=dict(type="int", default=60),
                interval=dict(type="int", default=2))
    arguments.update(COMMON_ARGS)
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=True)
    if module.params["wait"] < 0 or module.params["interval"] < 1:
        module.fail_json(msg="wait must be 0 or more and interval 1 or more seconds")
    cli = QvlnkCli(module)
    start = time.monotonic()
    deadline = start + module.params["wait"]
    while True:
        status = cli.one(["status", module.params["target"]])
        if status.get("ok") and status.get("ready"):
            break
        if time.monotonic() + module.params["interval"] > deadline:
            break
        time.sleep(module.params["interval"])
    words = condition(status)
    result = dict(changed=False, ready=bool(status.get("ok") and status.get("ready")), condition=words,
                  status=status, waited=round(time.monotonic() - start, 3))
    if not result["ready"]:
        reason = error_text(status) if not status.get("ok") else words
        module.fail_json(msg="%s is not ready: %s" % (module.params["target"], reason), **result)
    module.exit_json(msg="%s is ready" % module.params["target"], **result)


if __name__ == "__main__":
    main()
