# -*- coding: utf-8 -*-
# The one way the modules reach printers: the qvlnk command line with --json.
# qvlnk keeps its JSON fields stable (fields are added, never renamed), runs
# many printers at once itself, and needs nothing of the Python that runs the
# module, so the modules never speak the printers' protocol.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

# Options every module takes.
COMMON_ARGS = dict(
    qvlnk_path=dict(type="path"),
    timeout=dict(type="int"),
)

# The printers of a module of many: exactly one of these.
PRINTER_ARGS = dict(target=dict(type="str"), targets=dict(type="list", elements="str"), hosts_file=dict(type="path"))
PRINTER_CHOICE = dict(required_one_of=[("target", "targets", "hosts_file")],
                      mutually_exclusive=[("target", "targets", "hosts_file")])


class QvlnkCli(object):
    def __init__(self, module):
        self.module = module
        path = module.params.get("qvlnk_path")
        if path:
            if not os.access(path, os.X_OK):
                module.fail_json(msg="qvlnk_path %s is not an executable file" % path)
            self.program = path
        else:
            self.program = module.get_bin_path("qvlnk", required=False)
            if not self.program:
                module.fail_json(msg="qvlnk not found on PATH of %s: install qvlnkapi's tools on the machine next to "
                                     "the printers, or set qvlnk_path" % os.uname()[1])
        self.timeout = module.params.get("timeout")

    def run(self, args, timeout_option=True):
        """Runs qvlnk ARGS --json; returns (exit code, [objects], stderr)."""
        cmd = [self.program] + list(args) + ["--json"]
        if timeout_option and self.timeout:
            cmd += ["--timeout", str(self.timeout)]
        rc, out, err = self.module.run_command(cmd, check_rc=False, environ_update={"LC_ALL": "C"})
        objects = []
        for line in out.splitlines():
            line = line.strip()
            if not line:
                continue
            try:
                objects.append(json.loads(line))
            except ValueError:
                self.module.fail_json(msg="qvlnk %s printed a line that is not JSON: %s" % (args[0], line[:200]),
                                      rc=rc, stderr=err)
        return rc, objects, err

    def one(self, args, timeout_option=True):
        """Runs a command of one printer; returns its object (a failure's too)."""
        rc, objects, err = self.run(args, timeout_option)
        if not objects:
            self.module.fail_json(msg="qvlnk %s gave no result: %s" % (args[0], err.strip() or "exit %d" % rc), rc=rc)
        return objects[-1]


def error_text(obj):
    """The reason of a failed qvlnk object: its message and hint."""
    err = obj.get("error") or {}
    text = err.get("message") or "qvlnk %s failed (exit %s)" % (obj.get("command"), obj.get("exit"))
    if err.get("hint"):
        text += " (%s)" % err["hint"]
    return text


def condition(status):
    """The printer's condition in words, from a qvlnk status object."""
    if not status.get("ok"):
        return "unreachable"
    errors = status.get("errors") or []
    if errors:
        return "error (%s)" % ", ".join(errors)
    if status.get("cover_open"):
        return "cover open"
    if status.get("paper") == "end":
        return "out of paper"
    if status.get("waiting_recovery"):
        return "waiting for recovery"
    if not status.get("online"):
        return "off line"
    if status.get("paper") == "near_end":
        return "paper low"
    return "ready"


class HostsFile(object):
    """The hosts file qvlnk reads: the module's own, or one written from `targets`."""

    def __init__(self, module):
        self.module = module
        self.path = module.params.get("hosts_file")
        self._temp = None
        targets = module.params.get("targets")
        if targets and not self.path:
            fd, self._temp = tempfile.mkstemp(prefix="qvlnk-hosts-", suffix=".txt")
            with os.fdopen(fd, "w") as f:
                for t in targets:
                    if any(c in t for c in "\r\n\0") or not t.strip():
                        self.close()
                        module.fail_json(msg="target %r is not one target" % t)
                    f.write(t.strip() + "\n")
            self.path = self._temp

    def close(self):
        if self._temp:
            os.unlink(self._temp)
            self._temp = None
