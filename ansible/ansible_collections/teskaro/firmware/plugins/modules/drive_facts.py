#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright 2026 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: drive_facts
short_description: Gather the host's CD-ROM-class drives and their firmware revisions as facts
version_added: "1.0.0"
description:
  - Runs C(teskaro-cli list --json) on the managed host and sets the fact C(teskaro_drives),
    with one entry for each CD-ROM-class drive, as the TESKARO window lists them.
  - Nothing is written; the drives are only asked who they are (INQUIRY).
  - A host with no CD-ROM-class drive gets an empty list. A host where the drives can't be
    reached at all (no SCSI generic driver, an unusable C(TESKARO_DRIVES)) fails with the
    program's reason.
options:
  cli:
    description:
      - The C(teskaro-cli) program to run, a name looked up in C(PATH) or a path.
    type: path
    default: teskaro-cli
attributes:
  check_mode:
    description: Reads only; runs the same in check mode.
    support: full
  diff_mode:
    description: Reads only; there is never a change to show.
    support: N/A
  facts:
    description: Sets C(teskaro_drives).
    support: full
seealso:
  - module: teskaro.firmware.flash
author:
  - TESKARO developers (@teskaro)
"""

EXAMPLES = r"""
- name: Gather the drives
  teskaro.firmware.drive_facts:

- name: Show the hosts whose CDR-S2 is not at 2.00 yet
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: {{ item.product }} at {{ item.revision }}"
  loop: "{{ teskaro_drives }}"
  when: item.product == 'CDR-S2' and item.revision != '2.00'
"""

RETURN = r"""
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    teskaro_drives:
      description:
        - One entry for each listed drive, in the order C(teskaro-cli list) numbers them.
        - C(vendor), C(product) and C(revision) are the drive's INQUIRY texts without their
          trailing blanks; C(vendor_raw), C(product_raw) and C(revision_raw) the same texts as
          the drive gave them, blanks kept (8, 16 and 4 characters).
        - C(model) is vendor and product as an image's record names them (24 characters,
          blanks kept); C(entry) the list text as the drive gave it.
        - C(activation) is what the host's flash history says of the last download to the
          drive, settled at this scan when the host has booted since. It is C(pending) (written,
          waiting for a power cycle), C(verified) (it runs the image's revision), C(not taken)
          (it still runs the old one; a full power-off settles it), C(other) (a third
          revision), C(unknown) (the image's revision was the drive's already); null when the
          history holds none. C(activation_changed_at) is when it last changed (UTC).
      returned: always
      type: list
      elements: dict
      sample:
        - index: 0
          adapter: 0
          target: 1
          vendor: TESKARO
          product: CDR-S2
          revision: "1.00"
          vendor_raw: "TESKARO "
          product_raw: "CDR-S2          "
          revision_raw: "1.00"
          model: "TESKARO CDR-S2          "
          entry: "TESKARO CDR-S2          1.00"
          activation: pending
          activation_changed_at: "2027-01-02T10:30:00.123Z"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.teskaro.firmware.plugins.module_utils.teskaro_cli import (
    INQUIRY_TEXTS,
    run_cli,
    with_trimmed_texts,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(cli=dict(type="path", default="teskaro-cli")),
        supports_check_mode=True,
    )
    rc, document, err = run_cli(module, ["list", "--json"])
    error = document.get("error")
    # No drive is a fact about the host, not a failure to learn it.
    if error and error.get("code") != "no_drive":
        module.fail_json(msg=error.get("message"), error=error, rc=rc, stderr=err)

    drives = []
    for drive in document.get("drives") or []:
        texts = with_trimmed_texts(drive)
        fact = dict(
            index=drive.get("index"),
            adapter=drive.get("adapter"),
            target=drive.get("target"),
            model=(drive.get("vendor") or "") + (drive.get("product") or ""),
            entry=drive.get("entry"),
            activation=drive.get("activation"),
            activation_changed_at=drive.get("activation_changed_at"),
        )
        for name in INQUIRY_TEXTS:
            fact[name] = texts[name]
            fact[name + "_raw"] = texts[name + "_raw"]
        drives.append(fact)
    module.exit_json(changed=False, ansible_facts=dict(teskaro_drives=drives))


if __name__ == "__main__":
    main()
