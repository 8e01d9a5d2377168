# -*- coding: utf-8 -*-

# Copyright 2027 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest
from ansible_collections.teskaro.firmware.plugins.module_utils import teskaro_cli


class Failed(Exception):
    pass


class FakeModule(object):
    """The part of AnsibleModule that run_cli uses, with teskaro-cli's answer given."""

    def __init__(self, cli, rc=0, out="", err=""):
        self.params = dict(cli=cli)
        self.answer = (rc, out, err)
        self.commands = []
        self.looked_up = []

    def get_bin_path(self, name, required=False):
        self.looked_up.append((name, required))
        return "/usr/local/bin/" + name

    def run_command(self, args):
        self.commands.append(args)
        return self.answer

    def fail_json(self, **result):
        raise Failed(result)


@pytest.mark.parametrize(
    "cli, program, looked_up",
    [
        ("teskaro-cli", "/usr/local/bin/teskaro-cli", [("teskaro-cli", True)]),
        ("/opt/teskaro/teskaro-cli", "/opt/teskaro/teskaro-cli", []),
        ("build/src/cli/teskaro-cli", "build/src/cli/teskaro-cli", []),
    ],
)
def test_program_is_looked_up_only_when_it_is_a_name(cli, program, looked_up):
    module = FakeModule(cli, out='{"version":1,"drives":[]}\n')
    teskaro_cli.run_cli(module, ["list", "--json"])
    assert module.commands == [[program, "list", "--json"]]
    assert module.looked_up == looked_up


@pytest.mark.parametrize(
    "rc, out, err",
    [
        (0, '{"version":1,"drives":[]}\n', ""),
        # A failure keeps its exit code and its document; blank lines after it are not the document.
        (1, '{"version":1,"drives":[],"error":{"code":"no_drive","message":"x"}}\n\n  \n', "x\n"),
    ],
)
def test_document_is_returned_with_exit_code_and_stderr(rc, out, err):
    module = FakeModule("teskaro-cli", rc, out, err)
    returned_rc, document, returned_err = teskaro_cli.run_cli(module, ["list", "--json"])
    assert (returned_rc, returned_err) == (rc, err)
    assert document["version"] == 1
    assert document["drives"] == []


NO_DOCUMENT = "teskaro-cli gave no JSON document: "
OTHER_FORMAT = "teskaro-cli writes documents of format version "


@pytest.mark.parametrize(
    "out, err, msg",
    [
        ("", "teskaro-cli: Segmentation fault\n", NO_DOCUMENT + "teskaro-cli: Segmentation fault"),
        ("usage: teskaro-cli COMMAND\n", "", NO_DOCUMENT + "usage: teskaro-cli COMMAND"),
        ('{"version":1,"drives":[\n', "", NO_DOCUMENT + '{"version":1,"drives":['),
        # JSON, but not a document.
        ("[1, 2]\n", "", NO_DOCUMENT + "[1, 2]"),
        ('"version"\n', "", NO_DOCUMENT + '"version"'),
        # A document of another format: its members may mean something else.
        ('{"version":2,"drives":[]}\n', "", OTHER_FORMAT + "2; this collection reads version 1"),
        # No version, or one that is not the number 1.
        ('{"drives":[]}\n', "", OTHER_FORMAT),
        ('{"version":"1","drives":[]}\n', "", OTHER_FORMAT),
    ],
)
def test_anything_but_a_document_of_this_format_fails(out, err, msg):
    module = FakeModule("teskaro-cli", 3, out, err)
    with pytest.raises(Failed) as failed:
        teskaro_cli.run_cli(module, ["list", "--json"])
    result = failed.value.args[0]
    assert result["msg"].startswith(msg)
    assert (result["rc"], result["stderr"]) == (3, err)


@pytest.mark.parametrize(
    "raw, shown",
    [
        ("TESKARO ", "TESKARO"),
        ("CDR-S2          ", "CDR-S2"),
        ("1.00", "1.00"),
        (" ACME   ", " ACME"),
        ("CD  R", "CD  R"),
        # Only blanks are padding: a drive's other bytes are its text.
        ("ACME\t", "ACME\t"),
        ("ACME\x00\x00", "ACME\x00\x00"),
        ("    ", ""),
        ("", ""),
        (None, ""),
    ],
)
def test_trimmed(raw, shown):
    assert teskaro_cli.trimmed(raw) == shown


def test_with_trimmed_texts_leaves_the_drive_entry_alone():
    drive = dict(index=0, vendor="TESKARO ", product="CDR-S2          ", revision="1.00", entry="x")
    given = dict(drive)
    entry = teskaro_cli.with_trimmed_texts(drive)
    assert drive == given
    assert entry == dict(
        index=0, entry="x",
        vendor="TESKARO", product="CDR-S2", revision="1.00",
        vendor_raw="TESKARO ", product_raw="CDR-S2          ", revision_raw="1.00",
    )
