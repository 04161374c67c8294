# SPDX-License-Identifier: MIT
"""scripts/install-deps.sh with stand-ins for dpkg-query, apt-get and
apt-cache first on PATH: it installs what the command asked for needs and no
more, installs nothing when told not to, and says what failed."""

import os
import re
import stat
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "install-deps.sh")

# Stand-ins: dpkg-query reports the packages in $INSTALLED installed, apt-get
# logs its arguments and fails with $APT_STATUS for the step in $APT_FAILS,
# apt-cache knows every package but those in $UNKNOWN.
STUBS = {
    "dpkg-query": """#!/bin/sh
for asked; do :; done
for p in $INSTALLED; do
  [ "$p" = "$asked" ] && { printf 'install ok installed'; exit 0; }
done
exit 1
""",
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
for a in "$@"; do
  [ "$a" = "$APT_FAILS" ] && exit "$APT_STATUS"
done
exit 0
""",
    "apt-cache": """#!/bin/sh
for p in $UNKNOWN; do
  [ "$p" = "$2" ] && { echo "  Candidate: (none)"; exit 0; }
done
echo "  Candidate: 1.0"
""",
}


@pytest.fixture
def stubs(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STUBS.items():
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    log = tmp_path / "apt.log"

    def run(*args, **env):
        environment = dict(os.environ, PATH="%s:%s" % (bin_dir,
                                                       os.environ["PATH"]),
                           APT_LOG=str(log), INSTALLED="", APT_FAILS="",
                           APT_STATUS="100", UNKNOWN="")
        environment.pop("KARVEL_NO_INSTALL", None)
        environment.pop("KARVEL_EXTRA_PACKAGES", None)
        environment.update(env)
        result = subprocess.run(["bash", SCRIPT, *args], env=environment,
                                capture_output=True, text=True, timeout=60)
        result.apt = log.read_text().splitlines() if log.exists() else []
        return result
    return run


def listed(*groups):
    result = subprocess.run(["bash", SCRIPT, "--list", *groups],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_each_command_installs_what_it_needs():
    demo, tests = set(listed("demo")), set(listed("tests"))
    build = set(listed("build"))
    assert build <= demo and build <= tests
    # The demo builds no tests: no JDK, no GoogleTest, no IceGrid.
    assert not demo & {"default-jdk-headless", "libgtest-dev",
                       "zeroc-icegrid", "lintian"}
    assert {"default-jdk-headless", "libgtest-dev",
            "python3-zeroc-ice"} <= tests
    assert "libbenchmark-dev" in listed("bench")
    assert "python3-zeroc-ice" in listed("bench")
    # The Windows build needs the cross compiler, wine, the build machine's
    # slice2cpp and clang for the MSVC-ABI host, not the Java peer.
    windows = set(listed("windows"))
    assert {"mingw-w64", "wine64", "zeroc-ice-compilers", "dpkg-dev",
            "clang", "lld"} <= windows
    assert "default-jdk-headless" not in windows
    # No group: the whole suite's, as before groups existed.
    assert listed() == listed("tests")
    assert set(listed("all")) >= tests | windows | demo


def test_every_script_asks_for_a_group_that_exists():
    scripts = os.path.join(ROOT, "scripts")
    asked = {}
    for name in os.listdir(scripts):
        with open(os.path.join(scripts, name)) as text:
            for match in re.finditer(r"install-deps\.sh\"? ([a-z]+)",
                                     text.read()):
                asked[name] = match.group(1)
    assert asked["test.sh"] == "tests" and asked["demo.sh"] == "demo"
    for name, group in asked.items():
        assert listed(group), (name, group)


def test_only_the_missing_packages_are_installed(stubs):
    everything = " ".join(listed("demo"))
    assert stubs("demo", INSTALLED=everything).apt == []
    result = stubs("demo", INSTALLED=everything.replace(" python3", ""))
    assert result.returncode == 0, result.stderr
    assert result.apt[-1].endswith("install -y -qq python3")


def test_the_opt_out_installs_nothing_and_names_the_missing(stubs):
    result = stubs("tests", KARVEL_NO_INSTALL="1")
    assert result.returncode == 0
    assert result.apt == []
    assert "not installing" in result.stderr and "libgtest-dev" in \
        result.stderr


@pytest.mark.parametrize("step", ["update", "install"])
def test_a_failing_apt_says_which_step_and_package(stubs, step):
    result = stubs("demo", APT_FAILS=step, UNKNOWN="libcli11-dev")
    assert result.returncode == 1
    assert "'apt-get %s' failed (status 100)" % step in result.stderr
    assert "no installable version" in result.stderr
    assert "libcli11-dev" in result.stderr.split("no installable")[1]
    assert "KARVEL_NO_INSTALL=1" in result.stderr


def test_an_unknown_group_is_refused(stubs):
    result = stubs("dmeo")
    assert result.returncode == 2 and "unknown group 'dmeo'" in result.stderr
    assert result.apt == []
