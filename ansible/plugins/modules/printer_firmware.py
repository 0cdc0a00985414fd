#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: printer_firmware
short_description: Bring receipt printers to the firmware of the given files
description:
  - Writes firmware files or packages into printers with C(qvlnk update), only where the printer does not run the
    files' versions already; a printer that does is left alone (C(changed=false), no byte of firmware written).
  - Check mode asks C(qvlnk update --plan) what would be written and writes nothing; diff mode shows the versions
    before and after.
  - A printer whose ID differs from the files' is never written; a downgrade (the files older than what the printer
    runs) is refused unless I(allow_downgrade).
  - One printer with I(target), or many at once with I(targets) or I(hosts_file), at most I(jobs) at a time; use the
    play's C(serial) and C(max_fail_percentage) to roll out by stores.
version_added: "1.0.0"
author: qvlnkapi developers
options:
  files:
    description: Firmware files (C(.mot), C(.mox), ...) or packages (C(.zip)) on the managed machine.
    type: list
    elements: path
    required: true
  force:
    description: Write even a printer that runs the files' versions already.
    type: bool
    default: false
  allow_downgrade:
    description: Write files older than what the printer runs.
    type: bool
    default: false
  jobs:
    description: How many printers are updated at once (with I(targets) or I(hosts_file)).
    type: int
    default: 8
extends_documentation_fragment:
  - qvlnk.printers.qvlnk
  - qvlnk.printers.qvlnk.printers
attributes:
  check_mode:
    support: full
    description: Runs C(qvlnk update --plan), which reads each printer's versions and writes nothing.
  diff_mode:
    support: full
    description: The main and boot versions before and after.
notes:
  - The files are checked (readable, of a known kind, for one printer model) before any printer is touched.
"""

EXAMPLES = r"""
- name: Update the store's printers, one at a time per store batch
  qvlnk.printers.printer_firmware:
    hosts_file: /etc/qvlnk/printers.txt
    files: [/srv/firmware/fw-2.00.zip]
    jobs: 4

- name: One printer, back to an older version on purpose
  qvlnk.printers.printer_firmware:
    target: tcp://10.1.2.3
    files: [/srv/firmware/fw-1.90.zip]
    allow_downgrade: true
"""

RETURN = r"""
outcome:
  description: For one printer, what happened (updated, up_to_date, would_update, incompatible, downgrade_refused,
    unreachable, failed); for many, C(updated) when any was, else C(up_to_date) or C(failed).
  returned: always
  type: str
writer_code:
  description: The firmware writer's result code (one printer; null when it did not run).
  returned: when one printer
  type: int
before:
  description: The printer's versions before (one printer).
  returned: when one printer
  type: dict
after:
  description: The versions after, or that would be after in check mode (one printer).
  returned: when one printer
  type: dict
seconds:
  description: How long the task took.
  returned: always
  type: float
printers:
  description: One entry per printer (many printers) with target, outcome, writer_code, before, after, msg.
  returned: when many printers
  type: list
  elements: dict
summary:
  description: Counts of the run (many printers), as C(qvlnk update --hosts) gives them.
  returned: when many printers
  type: dict
"""

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvlnk.printers.plugins.module_utils.qvlnk_cli import (
    COMMON_ARGS, PRINTER_ARGS, PRINTER_CHOICE, HostsFile, QvlnkCli, error_text)

# The plan's classes that end a printer's run without writing.
REFUSALS = ("incompatible", "downgrade_refused", "unreachable")


def plan_of(obj):
    return obj.get("plan") or ("unreachable" if not obj.get("ok") else None)


def entry(obj, outcome):
    return dict(target=obj.get("target"), outcome=outcome, writer_code=obj.get("writer_code"),
                before=obj.get("before"), after=obj.get("after"),
                msg=error_text(obj) if not obj.get("ok") else obj.get("reason") or outcome)


def update_args(params):
    args = []
    if params["force"]:
        args.append("--force")
    if params["allow_downgrade"]:
        args.append("--allow-downgrade")
    return args


def one(module, cli, params):
    target = params["target"]
    plan = cli.one(["update", "--plan", target] + update_args(params) + params["files"])
    cls = plan_of(plan)
    before, after = plan.get("before"), plan.get("after")
    diff = dict(before=versions_text(before), after=versions_text(after))
    if cls in REFUSALS or cls is None:
        return dict(failed=True, changed=False, outcome=cls or "failed", writer_code=None, before=before,
                    after=before, msg=about(target, plan.get("reason") or error_text(plan)))
    if cls == "up_to_date" and not params["force"]:
        return dict(changed=False, outcome="up_to_date", writer_code=None, before=before, after=before,
                    msg="%s runs the files' versions already" % target)
    if module.check_mode:
        return dict(changed=True, outcome="would_update", writer_code=None, before=before, after=after, diff=diff,
                    msg="%s would be updated" % target)
    args = ["update", target] + update_args(params) + (["--all"] if params["force"] else []) + params["files"]
    run = cli.one(args)
    if not run.get("ok"):
        return dict(failed=True, changed=run.get("outcome") not in (None, "not_started", "up_to_date"),
                    outcome=run.get("outcome") or "failed", writer_code=run.get("writer_code"), before=before,
                    after=None, msg=about(target, error_text(run)))
    written = run.get("outcome") == "updated"
    return dict(changed=written, outcome=run.get("outcome"), writer_code=run.get("writer_code"), before=before,
                after=after if written else before, diff=diff if written else None,
                msg="%s: %s" % (target, run.get("writer_message") or run.get("outcome")))


def many(module, cli, params):
    hosts = HostsFile(module)
    try:
        base = ["update", "--hosts", hosts.path, "--jobs", str(params["jobs"])] + update_args(params)
        if module.check_mode:
            rc, objects, err = cli.run(base + ["--plan"] + params["files"])
        else:
            rc, objects, err = cli.run(base + params["files"])
    finally:
        hosts.close()
    rows = [o for o in objects if o.get("target") and not o.get("summary")]
    summary = next((o for o in objects if o.get("summary")), None)
    if not rows:
        last = objects[-1] if objects else {}
        return dict(failed=True, changed=False, outcome="failed",
                    msg=error_text(last) if last else (err.strip() or "qvlnk update --hosts failed (exit %d)" % rc))
    printers = []
    for o in rows:
        outcome = plan_of(o) if module.check_mode else o.get("outcome") or ("failed" if not o.get("ok") else None)
        printers.append(entry(o, outcome))
    changing = ("would_update",) if module.check_mode else ("updated",)
    changed = any(p["outcome"] in changing for p in printers)
    bad = [p for p in printers if p["outcome"] in REFUSALS + ("failed", "cancelled", "not_started")]
    result = dict(changed=changed, printers=printers, summary=summary,
                  outcome="failed" if bad else ("updated" if changed else "up_to_date"))
    if module._diff and changed:
        result["diff"] = [dict(before_header=p["target"], after_header=p["target"], before=versions_text(p["before"]),
                               after=versions_text(p["after"])) for p in printers if p["outcome"] in changing]
    if bad:
        result.update(failed=True, msg="%d of %d printers failed: %s" % (
            len(bad), len(printers), "; ".join("%s: %s" % (p["target"], p["msg"]) for p in bad[:5])))
    else:
        result["msg"] = "%d printers, %d %s" % (len(printers), sum(p["outcome"] in changing for p in printers),
                                               "would be updated" if module.check_mode else "updated")
    return result


def about(target, reason):
    """The reason, naming the printer once (qvlnk's reasons often name it already)."""
    return reason if reason.startswith(target) else "%s: %s" % (target, reason)


def versions_text(v):
    if not v:
        return ""
    if isinstance(v, dict):
        return "".join("%s: %s\n" % (k, v[k]) for k in sorted(v))
    return "%s\n" % v


def main():
    arguments = dict(PRINTER_ARGS, files=dict(type="list", elements="path", required=True),
                force=dict(type="bool", default=False), allow_downgrade=dict(type="bool", default=False),
                jobs=dict(type="int", default=8), **COMMON_ARGS)
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=True, **PRINTER_CHOICE)
    params = module.params
    if not params["files"]:
        module.fail_json(msg="files names no firmware file")
    if params["jobs"] < 1:
        module.fail_json(msg="jobs must be 1 or more")
    cli = QvlnkCli(module)
    start = time.monotonic()
    result = one(module, cli, params) if params["target"] else many(module, cli, params)
    result["seconds"] = round(time.monotonic() - start, 3)
    if not module._diff or result.get("diff") is None:
        result.pop("diff", None)
    if result.pop("failed", False):
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
