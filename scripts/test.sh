#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, configures, builds and runs the whole test suite:
# the native one, then the Windows one under wine (scripts/test-windows.sh).
#
# KARVEL_BUILD_DIR   the build directory (default: build)
# KARVEL_TEST_JOBS   how many tests ctest runs at once (default: one per core)
# KARVEL_NO_INSTALL  1: install no packages (scripts/install-deps.sh)
# KARVEL_TEST_WINDOWS 0: leave the Windows suite out
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BUILD_DIR:-$root/build}"
jobs="${KARVEL_TEST_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh" tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [[ "${KARVEL_TEST_WINDOWS:-1}" != 0 ]]; then
  KARVEL_BUILD_DIR="$build" "$root/scripts/test-windows.sh"
fi
