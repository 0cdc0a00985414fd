# -*- coding: utf-8 -*-
# Options every module of the collection shares, documented once.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # How the module reaches qvlnk and how long it waits for a printer.
    DOCUMENTATION = r"""
options:
  timeout:
    description: The longest wait for one answer of a printer, in milliseconds (qvlnk's C(--timeout)).
    type: int
  qvlnk_path:
    description: The qvlnk program; by default the one on C(PATH).
    type: path
"""

    # Which printers: one, a list, or a hosts file (exactly one of them).
    PRINTERS = r"""
options:
  target:
    description: One printer, as qvlnk names it (C(tcp://10.1.2.3), C(serial:/dev/ttyS0), C(usb:1), ...).
    type: str
  targets:
    description: Several printers.
    type: list
    elements: str
  hosts_file:
    description: A hosts file on the managed machine (the file C(qvlnk update --hosts) reads), one printer a line,
      with optional C(key=value) labels such as C(site=berlin).
    type: path
"""
