#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: the bridge side by side with
# bare Ice and raw loopback TCP in one run, ending with the ratio table.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=Memory).
# KARVEL_BENCH_REPETITIONS (default 9) sets the repetitions per benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BENCH_BUILD_DIR:-$root/build-bench}"
repetitions="${KARVEL_BENCH_REPETITIONS:-9}"

KARVEL_EXTRA_PACKAGES="libbenchmark-dev ${KARVEL_EXTRA_PACKAGES:-}" \
  "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVEL_BUILD_BENCH=ON -DKARVEL_BUILD_TESTS=OFF
cmake --build "$build" --target karvel_bench karvel_bench_peer

# Repetitions run in random order, so that drift in a shared machine's load
# spreads over bare Ice and the library alike; the table takes medians.
"$build/bench/karvel_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 \
  --benchmark_color=false \
  --benchmark_out="$build/bench-results.json" \
  --benchmark_out_format=json \
  "$@"
