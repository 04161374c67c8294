#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the deployment figures in Release and runs them: many trace-tool
# processes against the pool settings, the first lookup through IceGrid,
# IceSSL against TCP, a resume through the IceStorm relay, and IceStorm's
# capacity for a burst, each in a lab of real processes on loopback. Prints
# Markdown tables with the date and the machine's load.
#
#   scripts/bench-deployment.sh [--rounds N] [tools|lookup|tls|resume|icestorm...]
#
# Not part of the test suite. Needs icegridregistry, icebox and openssl
# (installed here when missing); a figure whose program is missing says so.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BENCH_BUILD_DIR:-$root/build-bench}"

KARVEL_EXTRA_PACKAGES="zeroc-icegrid zeroc-icebox libzeroc-icestorm3.7 openssl ${KARVEL_EXTRA_PACKAGES:-}" \
  "$root/scripts/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVEL_BUILD_BENCH=ON -DKARVEL_BUILD_TESTS=OFF -DKARVEL_BUILD_TOOLS=ON
cmake --build "$build" --target karvel_deployment_bench
exec "$build/bench/karvel_deployment_bench" "$@"
