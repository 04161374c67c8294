# SPDX-License-Identifier: MIT
"""The Python package's copies of the names both ends agree on, against the
C++ values: include/Karvel/Names.h and the tools' register table."""

import os
import re

import pytest

from karvel import names

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")

# Python name: the constant of include/Karvel/Names.h it copies.
COPIES = {
    "CONFIG_FILE": "ConfigFileName",
    "FACTORY": "FactoryName",
    "FACTORY_PROXY_KEY": "FactoryProxyKey",
    "FACTORY_TYPE_ID": "FactoryTypeId",
    "TYPED_FACET": "TypedFacet",
    "LISTING_FACET": "ListingFacet",
    "BROKER": "BrokerName",
    "EVENTS_ADAPTER": "EventsAdapterName",
    "EVENTS_ENDPOINTS_KEY": "EventsEndpointsKey",
    "TOPIC_MANAGER_KEY": "TopicManagerKey",
}


def cpp_names():
    with open(os.path.join(SOURCE, "include", "Karvel", "Names.h")) as text:
        header = text.read()
    found = dict(re.findall(
        r'constexpr const char \*(\w+)\s*=\s*"([^"]*)";', header))
    assert len(found) >= len(COPIES)
    return found


@pytest.mark.parametrize("python_name,cpp_name", sorted(COPIES.items()))
def test_each_copy_equals_its_cpp_value(python_name, cpp_name):
    assert getattr(names, python_name) == cpp_names()[cpp_name]


def test_every_python_name_is_checked():
    copied = {n for n in vars(names) if n.isupper()} - {"REGISTERS"}
    assert copied == set(COPIES)


def test_register_names_are_the_tools_table_in_karvel_sim_order():
    path = os.path.join(SOURCE, "tools", "common", "RegisterTable.h")
    with open(path) as text:
        rows = re.findall(r'\{"(\w+)", (-?\d+), "\w+", GdbFeature::\w+\}',
                          text.read())
    simulated = sorted((int(sim_id), name) for name, sim_id in rows
                       if int(sim_id) >= 0)
    assert len(simulated) >= 16
    assert names.REGISTERS == tuple(name for _, name in simulated)
