# -*- coding: utf-8 -*-

# Copyright 2027 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest
from ansible_collections.teskaro.firmware.plugins.modules import drive_facts


def listed(index, vendor, product, revision):
    return dict(
        index=index,
        adapter=0,
        target=index + 1,
        peripheral=5,
        vendor=vendor,
        product=product,
        revision=revision,
        entry=vendor + product + revision,
    )


@pytest.mark.parametrize("check_mode", [False, True])
def test_drives_with_trimmed_and_raw_texts(run_module, check_mode):
    drives = [
        listed(0, "TESKARO ", "CDR-S2          ", "1.00"),
        listed(1, " ACME   ", "CD  R 40        ", "1.0 "),
    ]
    run = run_module(drive_facts.main, {}, [(0, dict(version=1, drives=drives), "")], check_mode)
    # Check mode asks the same: listing reads only.
    assert run.commands == [["/usr/bin/teskaro-cli", "list", "--json"]]
    assert not run.failed
    assert run.result["changed"] is False
    assert run.result["ansible_facts"]["teskaro_drives"] == [
        dict(
            index=0, adapter=0, target=1,
            vendor="TESKARO", product="CDR-S2", revision="1.00",
            vendor_raw="TESKARO ", product_raw="CDR-S2          ", revision_raw="1.00",
            model="TESKARO CDR-S2          ", entry="TESKARO CDR-S2          1.00",
            activation=None, activation_changed_at=None,
        ),
        dict(
            index=1, adapter=0, target=2,
            vendor=" ACME", product="CD  R 40", revision="1.0",
            vendor_raw=" ACME   ", product_raw="CD  R 40        ", revision_raw="1.0 ",
            model=" ACME   CD  R 40        ", entry=" ACME   CD  R 40        1.0 ",
            activation=None, activation_changed_at=None,
        ),
    ]


def test_no_drive_is_an_empty_list_not_a_failure(run_module):
    answer = dict(version=1, drives=[], error=dict(code="no_drive", message="Drive Not Found!!"))
    run = run_module(drive_facts.main, {}, [(1, answer, "teskaro-cli: Drive Not Found!!\n")])
    assert not run.failed
    assert run.result["ansible_facts"] == dict(teskaro_drives=[])


@pytest.mark.parametrize(
    "code, message",
    [
        ("command_path_not_ready", "ASPI Not Found!!: no SCSI generic driver"),
        ("drives_setting", 'TESKARO_DRIVES is "tape": use scsi, sim or sim:FILE'),
    ],
)
def test_drives_out_of_reach_fail_with_the_program_reason(run_module, code, message):
    answer = dict(version=1, drives=[], error=dict(code=code, message=message))
    run = run_module(drive_facts.main, {}, [(1, answer, "teskaro-cli: " + message + "\n")])
    assert run.failed
    assert run.result["msg"] == message
    assert run.result["error"]["code"] == code
    assert run.result["rc"] == 1
    assert "ansible_facts" not in run.result


@pytest.mark.parametrize("state", ["pending", "verified", "not taken", "other", "unknown", None])
def test_each_drive_reports_its_activation(run_module, state):
    when = "2027-01-02T10:30:00.123Z" if state else None
    entry = dict(listed(0, "TESKARO ", "CDR-S2          ", "2.00"), serial="SN-A",
                 activation=state, activation_changed_at=when)
    run = run_module(drive_facts.main, {}, [(0, dict(version=1, drives=[entry]), "")])
    fact = run.result["ansible_facts"]["teskaro_drives"][0]
    assert fact["activation"] == state
    assert fact["activation_changed_at"] == when
