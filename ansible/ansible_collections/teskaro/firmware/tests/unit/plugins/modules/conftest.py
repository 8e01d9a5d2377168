# -*- coding: utf-8 -*-

# Copyright 2027 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

"""Runs a module's main() in this process as Ansible would, with teskaro-cli replaced by the
outputs a test gives: no program runs and no drive is asked anything."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest
from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes


class ModuleEnded(Exception):
    """exit_json or fail_json was called: the module's result, and whether it failed."""

    def __init__(self, result, failed):
        super(ModuleEnded, self).__init__(result)
        self.result = result
        self.failed = failed


class Run(object):
    def __init__(self, result, failed, commands):
        self.result = result
        self.failed = failed
        # Each command line the module ran, as the list of words given to run_command.
        self.commands = commands


@pytest.fixture
def run_module(monkeypatch):
    """run_module(main, params, outputs, check_mode=False, diff=False) -> Run. outputs are, for
    each command the module runs in order, teskaro-cli's (exit code, JSON document, stderr); the
    document is printed as teskaro-cli prints it, on one line. A command beyond them fails the
    test."""

    def run(main, params, outputs, check_mode=False, diff=False):
        commands = []
        pending = list(outputs)

        def run_command(self, args, *unused_args, **unused_kwargs):
            commands.append(args)
            assert pending, "the module ran a command the test gave no output for: {0}".format(args)
            rc, document, stderr = pending.pop(0)
            return rc, json.dumps(document) + "\n", stderr

        def get_bin_path(self, name, required=False, opt_dirs=None):
            return "/usr/bin/" + name

        def exit_json(self, **result):
            raise ModuleEnded(result, failed=False)

        def fail_json(self, **result):
            raise ModuleEnded(result, failed=True)

        monkeypatch.setattr(basic.AnsibleModule, "run_command", run_command)
        monkeypatch.setattr(basic.AnsibleModule, "get_bin_path", get_bin_path)
        monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
        monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)
        monkeypatch.setattr(basic.AnsibleModule, "log", lambda self, msg, log_args=None: None)
        arguments = dict(params)
        arguments.update(
            _ansible_check_mode=check_mode,
            _ansible_diff=diff,
            _ansible_remote_tmp="/tmp",
            _ansible_keep_remote_files=False,
        )
        monkeypatch.setattr(
            basic, "_ANSIBLE_ARGS", to_bytes(json.dumps(dict(ANSIBLE_MODULE_ARGS=arguments)))
        )
        with pytest.raises(ModuleEnded) as ended:
            main()
        return Run(ended.value.result, ended.value.failed, commands)

    return run
