#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds karvel-sim and the Python package in Release and times the
# package's cpu.read against raw Python Ice, side by side in one process
# (bench/python/read_figures.py), ending with a verdict per size.
# KARVEL_BENCH_ROUNDS (default 3000) sets the rounds per size; extra
# arguments go to the script (e.g. --json FILE).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BENCH_BUILD_DIR:-$root/build-bench}"

"$root/scripts/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVEL_BUILD_BENCH=ON -DKARVEL_BUILD_TESTS=OFF -DKARVEL_BUILD_TOOLS=ON \
  >/dev/null
cmake --build "$build" --target karvel-sim karvel_python
# Ice for Python is installed for the system's interpreter only.
PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python/read_figures.py" \
  --sim "$build/tools/karvel-sim" --rounds "${KARVEL_BENCH_ROUNDS:-3000}" "$@"
