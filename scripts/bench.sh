#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks in Release and runs them: the bridge side by side with
# bare Ice, raw loopback TCP, gdb with gdbserver and karvel-sim in one run,
# ending with the table of figures and a verdict per target.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=Memory).
# KARVEL_BENCH_REPETITIONS (default 9) sets the repetitions per benchmark;
# KARVEL_BENCH_NO_GDB=1 leaves gdb and gdbserver uninstalled, and their
# figures out when they are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BENCH_BUILD_DIR:-$root/build-bench}"
repetitions="${KARVEL_BENCH_REPETITIONS:-9}"

extra=""
if [[ "${KARVEL_BENCH_NO_GDB:-}" != "1" ]]; then
  extra+=" gdb gdbserver gdb-multiarch"
fi
KARVEL_EXTRA_PACKAGES="$extra ${KARVEL_EXTRA_PACKAGES:-}" \
  "$root/scripts/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVEL_BUILD_BENCH=ON -DKARVEL_BUILD_TESTS=OFF -DKARVEL_BUILD_TOOLS=ON
cmake --build "$build" --target karvel_bench karvel_bench_peer karvel-sim

# Repetitions run in random order, so that drift in a shared machine's load
# spreads over every side alike; the table takes medians.
"$build/bench/karvel_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 \
  --benchmark_color=false \
  --benchmark_out="$build/bench-results.json" \
  --benchmark_out_format=json \
  "$@"
