# SPDX-License-Identifier: MIT
"""The package as `cmake --install` ships it with the tools: importable from
Debian's Python path under the prefix, generated Slice modules included."""

import os
import subprocess
import sys


def test_installed_package_imports_outside_the_build(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["KARVEL_CMAKE"], "--install",
                    os.environ["KARVEL_BUILD_DIR"], "--component", "tools",
                    "--prefix", str(prefix)], check=True, capture_output=True)
    package = prefix / "lib" / "python3" / "dist-packages" / "karvel"
    assert (package / "_slice" / "TargetAdapterICE_ice.py").is_file()
    assert not list(package.rglob("__pycache__"))
    env = dict(os.environ, PYTHONPATH=str(package.parent))
    found = subprocess.run(
        [sys.executable, "-c", "import karvel; print(karvel.__file__); "
         "print(karvel.connect.__doc__ is not None)"],
        cwd=str(tmp_path), env=env, capture_output=True, text=True)
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == [str(package / "__init__.py"), "True"]
    # The command line answers from there too.
    usage = subprocess.run([sys.executable, "-m", "karvel", "--help"],
                           cwd=str(tmp_path), env=env, capture_output=True,
                           text=True)
    assert usage.returncode == 0 and "info" in usage.stdout
