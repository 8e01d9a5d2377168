# -*- coding: utf-8 -*-

# Copyright 2027 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest
from ansible_collections.teskaro.firmware.plugins.modules import flash

IMAGE_PATH = "/srv/firmware/cdr-s2-2.00.bin"
IMAGE = dict(
    path=IMAGE_PATH,
    sha256="d7753d225922e6a6d2c7ad26251229df7759adbdb9e107ecda0a0022d88fa374",
    model="TESKARO CDR-S2          ",
    revision="2.00",
    block_kib=60,
    command_count=9,
    final_kib=32,
    final_bytes=32768,
)
FAILED_LINE = (
    "drive 1 (adapter 0 target 2): DOWNLOAD FAIL!!: download command 3 of 9 failed with status "
    "0x04 (Illegal Request, Invalid field in parameter list); the final command was not sent: "
    "check the drive and its connection, then run flash again"
)
REFUSED_LINE = (
    'Different Model !!: cdr-s2-2.00.bin is for "TESKARO CDR-S2" but drive 2 is "OTHERCO CDR-X": '
    "pick a drive of that model (teskaro-cli list) or use the image made for this one"
)


def drive(index=0, **fields):
    """A drive's entry as teskaro-cli flash --json gives it: by default one written."""
    entry = dict(
        index=index,
        adapter=0,
        target=index + 1,
        vendor="TESKARO ",
        product="CDR-S2          ",
        revision="1.00",
        verdict="write",
        outcome="done",
        commands_sent=9,
        command_count=9,
        status=1,
        sense=None,
        message="written, revision 1.00 -> 2.00",
        code=None,
        history_id=12,
    )
    entry.update(fields)
    return entry


# The drives of each kind of answer, as teskaro-cli gives them.
WRITTEN = drive()
WOULD_WRITE = drive(
    outcome=None, commands_sent=0, status=None, history_id=None,
    message="would write, revision 1.00 -> 2.00",
)
CURRENT = drive(
    revision="2.00", verdict="current", outcome="current", commands_sent=0, status=None,
    history_id=None, message="already at 2.00",
)
WOULD_BE_CURRENT = dict(CURRENT, outcome=None)
FAILED_AT_3 = drive(
    index=1, outcome="command-failed", commands_sent=3, status=4,
    sense="Illegal Request, Invalid field in parameter list", message=FAILED_LINE,
    code="download_failed", history_id=13,
)
# Chosen and then refused before its first command (held by another program).
BUSY = drive(
    outcome="refused", commands_sent=0, status=None, history_id=None,
    message="drive 0 (adapter 0 target 1) is busy", code="drive_busy",
)
OTHER_MODEL = drive(
    index=2, vendor="OTHERCO ", product="CDR-X           ", verdict="refused",
    outcome="refused", commands_sent=0, status=None, history_id=None, message=REFUSED_LINE,
    code="different_model",
)


def document(drives, dry_run=False, history_id=None, error=None):
    answer = dict(version=1, dry_run=dry_run, image=IMAGE, drives=drives, history_id=history_id)
    if error:
        answer["error"] = dict(code=error[0], message=error[1])
    return answer


def flash_once(run_module, params=None, answer=None, rc=0, stderr="", check_mode=False,
               diff=False):
    arguments = dict(image=IMAGE_PATH)
    arguments.update(params or {})
    if answer is None:
        answer = document([WOULD_WRITE if check_mode else WRITTEN], dry_run=check_mode)
    return run_module(flash.main, arguments, [(rc, answer, stderr)], check_mode, diff)


@pytest.mark.parametrize(
    "params, check_mode, words",
    [
        ({}, False, ["--yes", "--skip-current"]),
        # Check mode asks for a dry run and never confirms a download.
        ({}, True, ["--dry-run", "--skip-current"]),
        ({"skip_current": False}, False, ["--yes"]),
        ({"skip_current": False}, True, ["--dry-run"]),
        ({"all": True}, False, ["--yes", "--skip-current", "--all"]),
        ({"drive": 0}, False, ["--yes", "--skip-current", "--drive", "0"]),
        ({"drive": 7}, True, ["--dry-run", "--skip-current", "--drive", "7"]),
        # The play's digest goes to the program, which checks the image's bytes with it.
        ({"sha256": IMAGE["sha256"]}, False, ["--yes", "--skip-current", "--sha256", IMAGE["sha256"]]),
        ({"sha256": IMAGE["sha256"]}, True, ["--dry-run", "--skip-current", "--sha256", IMAGE["sha256"]]),
    ],
)
def test_command_line(run_module, params, check_mode, words):
    run = flash_once(run_module, params, check_mode=check_mode)
    program = ["/usr/bin/teskaro-cli", "flash", "--json"]
    assert run.commands == [program + words + ["--", IMAGE_PATH]]


@pytest.mark.parametrize(
    "image",
    [
        # A name that starts with "-" is an image, never an option.
        "-fw.bin",
        "--all",
        # Words a shell would split or act on are one argument: no shell runs.
        "/srv/fw/cdr s2; rm -rf ~.bin",
        "$(reboot).bin",
    ],
)
def test_image_is_one_argument_after_dashes(run_module, image):
    run = flash_once(run_module, {"image": image})
    (command,) = run.commands
    assert isinstance(command, list)
    assert command[-2:] == ["--", image]
    assert "--all" not in command[:-1]


def test_cli_given_as_a_path_is_run_as_it_is(run_module):
    run = flash_once(run_module, {"cli": "/opt/teskaro/bin/teskaro-cli"})
    assert run.commands[0][0] == "/opt/teskaro/bin/teskaro-cli"


def test_drive_and_all_together_are_refused_before_any_command(run_module):
    run = run_module(flash.main, dict(image=IMAGE_PATH, drive=1, all=True), [])
    assert run.failed
    assert run.commands == []
    assert "mutually exclusive" in run.result["msg"]


# name: (check mode, exit code, drives, error, changed, failed, indexes of the drives in diff)
OUTCOMES = {
    "would write": (True, 0, [WOULD_WRITE], None, True, False, [0]),
    "would be left alone": (True, 0, [WOULD_BE_CURRENT], None, False, False, []),
    "would refuse another model": (
        True, 1, [dict(OTHER_MODEL, outcome=None)], ("different_model", REFUSED_LINE),
        False, True, [],
    ),
    "written": (False, 0, [WRITTEN], None, True, False, [0]),
    "left alone": (False, 0, [CURRENT], None, False, False, []),
    "refused another model": (
        False, 1, [OTHER_MODEL], ("different_model", REFUSED_LINE), False, True, [],
    ),
    # A drive that received any command is no longer as it was, even when it then failed.
    "failed at command 3": (
        False, 2, [FAILED_AT_3], ("download_failed", FAILED_LINE), True, True, [1],
    ),
    "busy, nothing sent": (
        False, 1, [BUSY], ("drive_busy", BUSY["message"]), False, True, [],
    ),
    "tower, one written one failed": (
        False, 2, [WRITTEN, FAILED_AT_3], ("download_failed", FAILED_LINE), True, True, [0, 1],
    ),
    "tower, one current one written": (
        False, 0, [dict(CURRENT, index=1, target=2), WRITTEN], None, True, False, [0],
    ),
}


@pytest.mark.parametrize("name", sorted(OUTCOMES))
def test_changed_failed_and_diff(run_module, name):
    check_mode, rc, drives, error, changed, failed, in_diff = OUTCOMES[name]
    answer = document(drives, dry_run=check_mode, error=error)
    run = flash_once(run_module, answer=answer, rc=rc, check_mode=check_mode, diff=True)
    assert run.result["changed"] is changed
    assert run.failed is failed
    assert run.result["rc"] == rc
    # What diff shows is what changed says: the drives written, or that would be.
    assert [entry["before_header"] for entry in run.result["diff"]] == [
        "drive {0} (adapter 0 target {1})".format(index, index + 1) for index in in_diff
    ]
    if error:
        assert run.result["msg"] == error[1]
        assert run.result["error"] == dict(code=error[0], message=error[1])
        assert len(run.result["drives"]) == len(drives)


@pytest.mark.parametrize(
    "check_mode, drives, before, after",
    [
        (True, [WOULD_WRITE], "TESKARO CDR-S2 revision 1.00\n", "TESKARO CDR-S2 revision 2.00\n"),
        (False, [WRITTEN], "TESKARO CDR-S2 revision 1.00\n", "TESKARO CDR-S2 revision 2.00\n"),
        (
            False,
            [FAILED_AT_3],
            "TESKARO CDR-S2 revision 1.00\n",
            "TESKARO CDR-S2 revision 1.00, then 3 of the 9 commands of 2.00 sent"
            " (command-failed)\n",
        ),
        (
            False,
            [drive(outcome="final-command-failed", status=2, code="final_command_failed")],
            "TESKARO CDR-S2 revision 1.00\n",
            "TESKARO CDR-S2 revision 1.00, then 9 of the 9 commands of 2.00 sent"
            " (final-command-failed)\n",
        ),
        # A revision padded with a blank is shown as people write it.
        (
            True,
            [dict(WOULD_WRITE, revision="1.0 ", vendor="ACME    ", product="CD-R 40         ")],
            "ACME CD-R 40 revision 1.0\n",
            "ACME CD-R 40 revision 2.00\n",
        ),
    ],
)
def test_diff_says_model_and_revision_before_and_after(run_module, check_mode, drives, before,
                                                       after):
    failed = drives[0]["outcome"] not in (None, "done")
    error = ("download_failed", "failed") if failed else None
    answer = document(drives, dry_run=check_mode, error=error)
    run = flash_once(run_module, answer=answer, rc=2 if failed else 0, check_mode=check_mode,
                     diff=True)
    place = "drive {0} (adapter 0 target {1})".format(drives[0]["index"], drives[0]["index"] + 1)
    assert run.result["diff"] == [
        dict(before_header=place, after_header=place, before=before, after=after)
    ]


@pytest.mark.parametrize("check_mode", [False, True])
def test_no_diff_outside_diff_mode(run_module, check_mode):
    run = flash_once(run_module, check_mode=check_mode)
    assert run.result["changed"] is True
    assert "diff" not in run.result


@pytest.mark.parametrize(
    "raw, shown",
    [
        (dict(vendor="TESKARO ", product="CDR-S2          ", revision="1.00"),
         dict(vendor="TESKARO", product="CDR-S2", revision="1.00")),
        # Only trailing blanks go: leading and inner ones are the drive's own.
        (dict(vendor=" ACME   ", product="CD  R 40        ", revision="1.0 "),
         dict(vendor=" ACME", product="CD  R 40", revision="1.0")),
        # Blank texts, and texts the program could not give.
        (dict(vendor="        ", product=None, revision=""),
         dict(vendor="", product="", revision="")),
    ],
)
def test_drives_give_trimmed_texts_and_raw_beside_them(run_module, raw, shown):
    entry = dict(WRITTEN, **raw)
    run = flash_once(run_module, answer=document([entry]))
    (returned,) = run.result["drives"]
    for name in ("vendor", "product", "revision"):
        assert returned[name] == shown[name]
        assert returned[name + "_raw"] == raw[name]
    # Every other member passes as the program gave it.
    texts = ("vendor", "product", "revision")
    others = {k: v for k, v in returned.items() if not k.startswith(texts)}
    assert others == {k: v for k, v in entry.items() if k not in texts}


def test_success_reports_image_history_and_each_drive(run_module):
    answer = document([WRITTEN], history_id=12)
    run = flash_once(run_module, answer=answer, stderr="teskaro-cli: DOWNLOAD OK!!\n")
    assert not run.failed
    assert run.result["image"] == IMAGE
    assert run.result["history_id"] == 12
    assert run.result["stderr"] == "teskaro-cli: DOWNLOAD OK!!\n"
    assert run.result["msg"] == "drive 0 (adapter 0 target 1): written, revision 1.00 -> 2.00"


@pytest.mark.parametrize(
    "stderr, msg",
    [
        ("teskaro-cli: killed\n", "teskaro-cli: killed"),
        ("", "teskaro-cli failed"),
    ],
)
def test_failure_without_error_member_still_fails(run_module, stderr, msg):
    # An exit code that says failure is never taken for success, whatever the document says.
    run = flash_once(run_module, answer=document([WRITTEN]), rc=4, stderr=stderr)
    assert run.failed
    assert run.result["msg"] == msg
    assert run.result["changed"] is True


# A drive written now, or left alone as written with this image already, runs it only from its
# next power-up: the task says a power cycle is required. A drive current by its revision, a
# failed one and a refused one need none.
@pytest.mark.parametrize(
    "drives, check_mode, required, changed",
    [
        ([dict(WRITTEN, activation="pending")], False, True, True),
        ([dict(CURRENT, message="written, waiting for a power cycle", activation="pending")],
         False, True, False),
        ([dict(CURRENT, activation=None)], False, False, False),
        ([dict(WOULD_WRITE, activation=None)], True, True, True),
        ([dict(WOULD_BE_CURRENT, activation=None)], True, False, False),
    ],
)
def test_power_cycle_required(run_module, drives, check_mode, required, changed):
    run = flash_once(run_module, answer=document(drives, dry_run=check_mode),
                     check_mode=check_mode)
    assert not run.failed
    assert run.result["power_cycle_required"] is required
    assert run.result["changed"] is changed
    assert [drive["activation"] for drive in run.result["drives"]] == [
        drive["activation"] for drive in drives
    ]


def test_a_failed_download_needs_no_power_cycle(run_module):
    answer = document([dict(FAILED_AT_3, activation=None)], error=("download_failed", FAILED_LINE))
    run = flash_once(run_module, answer=answer, rc=2)
    assert run.failed
    assert run.result["power_cycle_required"] is False
