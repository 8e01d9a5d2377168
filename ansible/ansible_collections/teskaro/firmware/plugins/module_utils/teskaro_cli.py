# -*- coding: utf-8 -*-

# Copyright 2026 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

"""Runs teskaro-cli and reads the one JSON document it prints, for every module of the collection."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The format of teskaro-cli's documents this collection reads.
FORMAT_VERSION = 1

# A drive's INQUIRY texts, as teskaro-cli gives them: fixed width, padded with blanks.
INQUIRY_TEXTS = ("vendor", "product", "revision")


def trimmed(text):
    """A drive's INQUIRY text without its trailing blanks; leading and inner ones are the
    drive's own and stay."""
    return (text or "").rstrip(" ")


def with_trimmed_texts(drive):
    """A copy of a drive's entry whose vendor, product and revision are trimmed, with the texts
    as the drive gave them beside them (vendor_raw, product_raw, revision_raw): the trimmed ones
    read and compare as people write them, the raw ones are what the drive said, byte for byte."""
    entry = dict(drive)
    for name in INQUIRY_TEXTS:
        raw = drive.get(name)
        entry[name] = trimmed(raw)
        entry[name + "_raw"] = raw
    return entry


def run_cli(module, arguments):
    """Runs teskaro-cli with arguments; returns (rc, document, stderr), or fails the module when
    no document of this collection's format came back."""
    cli = module.params["cli"]
    if os.sep not in cli:
        cli = module.get_bin_path(cli, required=True)
    rc, out, err = module.run_command([cli] + arguments)
    lines = [line for line in out.splitlines() if line.strip()]
    try:
        document = json.loads(lines[-1]) if lines else None
    except ValueError:
        document = None
    if not isinstance(document, dict):
        module.fail_json(
            msg="teskaro-cli gave no JSON document: {0}".format(err.strip() or out.strip()),
            rc=rc,
            stderr=err,
        )
    if document.get("version") != FORMAT_VERSION:
        module.fail_json(
            msg="teskaro-cli writes documents of format version {0}; this collection reads "
            "version {1}: use the collection that comes with that teskaro-cli".format(
                document.get("version"), FORMAT_VERSION
            ),
            rc=rc,
            stderr=err,
        )
    return rc, document, err
