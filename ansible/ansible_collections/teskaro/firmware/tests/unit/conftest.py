# -*- coding: utf-8 -*-

# Copyright 2027 TESKARO developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

"""Makes the collection importable as ansible_collections.teskaro.firmware when pytest runs
these tests straight from the source tree; ansible-test units sets that up by itself."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import sys

# tests/unit, the collection, teskaro, ansible_collections: the folder above holds them all.
_COLLECTIONS_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *[os.pardir] * 5))
if (
    os.path.isdir(os.path.join(_COLLECTIONS_ROOT, "ansible_collections", "teskaro", "firmware"))
    and _COLLECTIONS_ROOT not in sys.path
):
    sys.path.insert(0, _COLLECTIONS_ROOT)
