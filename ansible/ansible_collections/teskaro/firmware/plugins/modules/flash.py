#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright 2026 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: flash
short_description: Write a firmware image into the CD-ROM-class drive that matches it
version_added: "1.0.0"
description:
  - Runs C(teskaro-cli flash) on the managed host and reports its JSON document.
  - The drive written is the first listed drive whose model equals the image's, or the one
    I(drive) names. A drive of another model is refused, and nothing is sent to it.
  - With I(skip_current) (the default) a drive that already runs the image's revision is left
    alone, so the task is idempotent, and C(changed) is false when every drive is already current.
  - In check mode the module runs C(teskaro-cli flash --dry-run), which reports what would be
    written and writes nothing. The drives are only asked who they are (INQUIRY).
  - In diff mode each drive written, or in check mode each that would be, shows its model and
    revision before and after.
  - A failure reports the program's own reason (the line it said on standard error) and each
    drive's result (commands sent, status, sense).
  - The drives are those C(teskaro-cli) finds through its environment; set C(TESKARO_DRIVES),
    C(TESKARO_SIM_STATE) and C(TESKARO_SIM_TRACE) with the task's or play's C(environment) to
    point it at simulated drives.
options:
  image:
    description:
      - Path of the firmware image on the managed host.
    type: path
    required: true
  sha256:
    description:
      - The SHA-256 the image must have, 64 hex digits, as the controller copied it with or as
        it was published. C(teskaro-cli flash --sha256) compares it with the image's bytes, read
        once for the download, and refuses an image with another one before any drive is asked
        anything; the task then fails with the code C(image_sha256_mismatch).
      - Check mode compares it too.
    type: str
    version_added: "2.1.0"
  drive:
    description:
      - Index of the drive to write, as C(teskaro-cli list) numbers every drive found (0 first).
      - When not given, the first listed drive of the image's model is written.
    type: int
  all:
    description:
      - Write every listed drive of the image's model at once (C(teskaro-cli flash --all)),
        for a machine with many identical drives. A drive that fails never stops the others;
        the task fails when any drive failed, with each drive's result in C(drives).
      - Not with I(drive).
    type: bool
    default: false
  skip_current:
    description:
      - Leave a drive alone whose revision already equals the image's; it counts as success.
      - A drive of another model is refused whatever this says.
    type: bool
    default: true
  cli:
    description:
      - The C(teskaro-cli) program to run, a name looked up in C(PATH) or a path.
    type: path
    default: teskaro-cli
attributes:
  check_mode:
    description: Runs C(teskaro-cli flash --dry-run); nothing is written.
    support: full
  diff_mode:
    description: Each drive written, or that would be written, with its revision before and after.
    support: full
notes:
  - The drive keeps running its old firmware until it is powered off and on; a real drive may
    report its old revision until then. I(skip_current) leaves such a drive alone all the same
    when the host's flash history says it was written with this very image and waits for its
    power cycle, so a second run changes nothing. C(teskaro-cli verify), or
    M(teskaro.firmware.drive_facts), tells after the power cycle whether each drive took it.
seealso:
  - module: teskaro.firmware.drive_facts
author:
  - TESKARO developers (@teskaro)
"""

EXAMPLES = r"""
- name: Bring every CDR-S2 of the fleet to revision 2.00
  teskaro.firmware.flash:
    image: /srv/firmware/cdr-s2-2.00.bin

- name: Copy the image to the host, checked on arrival
  ansible.builtin.copy:
    src: /srv/firmware/cdr-s2-2.00.bin
    dest: /var/tmp/cdr-s2-2.00.bin
    mode: "0644"
    checksum: "{{ firmware_sha1 }}"

- name: Write exactly the bytes the controller has, refused before any command otherwise
  teskaro.firmware.flash:
    image: /var/tmp/cdr-s2-2.00.bin
    sha256: "{{ firmware_sha256 }}"

- name: Write the second listed drive even when it already runs the image's revision
  teskaro.firmware.flash:
    image: /srv/firmware/cdr-s2-2.00.bin
    drive: 1
    skip_current: false

- name: Simulated drives, with their state kept per host
  teskaro.firmware.flash:
    image: /srv/firmware/cdr-s2-2.00.bin
  environment:
    TESKARO_DRIVES: "sim:/srv/sim/{{ inventory_hostname }}.drives"
    TESKARO_SIM_STATE: "/srv/sim/{{ inventory_hostname }}"
"""

RETURN = r"""
msg:
  description: What happened, in one line per drive.
  returned: always
  type: str
  sample: "drive 0 (adapter 0 target 1): written, revision 1.00 -> 2.00"
drives:
  description:
    - One entry for each drive chosen, as C(teskaro-cli flash --json) gives it, except that
      C(vendor), C(product) and C(revision) (the revision before) are without their trailing
      blanks; C(vendor_raw), C(product_raw) and C(revision_raw) are the same texts as the drive
      gave them, blanks kept.
    - C(verdict) is C(write), C(current) or C(refused); C(outcome) is C(done),
      C(command-failed), C(final-command-failed), C(interrupted), C(refused), C(current), or
      null in check mode.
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
      verdict: write
      outcome: done
      commands_sent: 9
      command_count: 9
      status: 1
      sense: null
      message: "written, revision 1.00 -> 2.00"
      code: null
      history_id: 12
      activation: pending
    - C(activation) is C(pending) for a drive written now, or left alone because it was
      written with this image and waits for its power cycle; null otherwise.
power_cycle_required:
  description:
    - True when a drive has firmware it runs only from its next power-up (C(activation) is
      C(pending)), or in check mode would have; power the host off and on, then verify.
  returned: always
  type: bool
  sample: true
diff:
  description:
    - One entry for each drive written, or in check mode each drive that would be written, with
      its model and revision before and after; a download that stopped part way says after how
      many commands and why. A drive left alone or refused has no entry.
  returned: in diff mode
  type: list
  elements: dict
  sample:
    - before_header: drive 0 (adapter 0 target 1)
      after_header: drive 0 (adapter 0 target 1)
      before: "TESKARO CDR-S2 revision 1.00\n"
      after: "TESKARO CDR-S2 revision 2.00\n"
image:
  description: The image accepted, with the SHA-256 of the bytes that were checked and sent.
  returned: when the image was accepted
  type: dict
  sample:
    path: /srv/firmware/cdr-s2-2.00.bin
    sha256: d7753d225922e6a6d2c7ad26251229df7759adbdb9e107ecda0a0022d88fa374
    model: "TESKARO CDR-S2          "
    revision: "2.00"
    command_count: 9
history_id:
  description:
    - The row of the host's flash history that recorded the download, or its refusal.
    - Null when nothing was recorded (check mode, a drive left alone as current), and with
      I(all), where each drive's entry in C(drives) has its own C(history_id).
  returned: always
  type: int
  sample: 12
error:
  description: The program's stable error code and its line, when it failed.
  returned: failed
  type: dict
  sample:
    code: download_failed
    message: "DOWNLOAD FAIL!!: download command 3 of 9 failed with status 0x04 ..."
rc:
  description: The exit code of teskaro-cli.
  returned: always
  type: int
  sample: 0
stderr:
  description: What teskaro-cli said on standard error (progress, notes, errors).
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.teskaro.firmware.plugins.module_utils.teskaro_cli import (
    run_cli,
    trimmed,
    with_trimmed_texts,
)


def drive_place(drive):
    return "drive {0} (adapter {1} target {2})".format(
        drive.get("index"), drive.get("adapter"), drive.get("target")
    )


def drive_line(drive):
    return "{0}: {1}".format(drive_place(drive), drive.get("message") or drive.get("verdict"))


def was_touched(drive, check_mode):
    """Whether the drive is, or in check mode would be, no longer as it was: one that would be
    written, or one that received any command, even when its download then failed."""
    if check_mode:
        return drive.get("verdict") == "write"
    return (drive.get("commands_sent") or 0) > 0


def drive_diff(drive, image, check_mode):
    """What the task changes in one drive (its revision before and after) as Ansible shows a
    diff. A download that stopped part way says how far it got."""
    model = "{0} {1}".format(drive.get("vendor"), drive.get("product"))
    new_revision = trimmed((image or {}).get("revision"))
    after = "{0} revision {1}\n".format(model, new_revision)
    if not check_mode and drive.get("outcome") != "done":
        after = "{0} revision {1}, then {2} of the {3} commands of {4} sent ({5})\n".format(
            model,
            drive.get("revision"),
            drive.get("commands_sent"),
            drive.get("command_count"),
            new_revision,
            drive.get("outcome"),
        )
    return dict(
        before_header=drive_place(drive),
        after_header=drive_place(drive),
        before="{0} revision {1}\n".format(model, drive.get("revision")),
        after=after,
    )


def main():
    module = AnsibleModule(
        argument_spec=dict(
            image=dict(type="path", required=True),
            sha256=dict(type="str"),
            drive=dict(type="int"),
            all=dict(type="bool", default=False),
            skip_current=dict(type="bool", default=True),
            cli=dict(type="path", default="teskaro-cli"),
        ),
        supports_check_mode=True,
        mutually_exclusive=[("drive", "all")],
    )
    arguments = ["flash", "--json"]
    arguments.append("--dry-run" if module.check_mode else "--yes")
    if module.params["skip_current"]:
        arguments.append("--skip-current")
    if module.params["all"]:
        arguments.append("--all")
    if module.params["sha256"]:
        arguments.extend(["--sha256", module.params["sha256"]])
    if module.params["drive"] is not None:
        arguments.extend(["--drive", str(module.params["drive"])])
    # The image last, after "--": a file whose name starts with "-" is an image, never an option.
    arguments.extend(["--", module.params["image"]])

    rc, document, err = run_cli(module, arguments)
    drives = [with_trimmed_texts(drive) for drive in document.get("drives") or []]
    touched = [drive for drive in drives if was_touched(drive, module.check_mode)]
    waiting = [drive for drive in drives if drive.get("activation") == "pending"]
    if module.check_mode:
        waiting += [drive for drive in drives if drive.get("verdict") == "write"]
    result = dict(
        changed=bool(touched),
        power_cycle_required=bool(waiting),
        drives=drives,
        image=document.get("image"),
        history_id=document.get("history_id"),
        rc=rc,
        stderr=err,
        msg="; ".join(drive_line(drive) for drive in drives),
    )
    if module._diff:
        result["diff"] = [
            drive_diff(drive, document.get("image"), module.check_mode) for drive in touched
        ]

    error = document.get("error")
    if rc != 0 or error:
        result["error"] = error
        result["msg"] = (error or {}).get("message") or err.strip() or "teskaro-cli failed"
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
