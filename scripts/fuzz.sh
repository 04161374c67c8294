#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time: first over its regression inputs (fuzz/regressions/<target>, each must
# pass), then fuzzing from its seed corpus (fuzz/corpus/<target>). A finding
# fails the run and leaves the input in build-fuzz/findings/.
#
#   KARVEL_FUZZ_SECONDS   seconds of fuzzing per target (default 30)
#   scripts/fuzz.sh [target...]   all targets when none is named
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${KARVEL_FUZZ_SECONDS:-30}"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(fuzz_utime_format fuzz_target_rules fuzz_channel_memory fuzz_gdb_packet)
fi

"$root/scripts/install-deps.sh" fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKARVEL_BUILD_FUZZ=ON \
  -DKARVEL_BUILD_TESTS=OFF -DKARVEL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

findings="$build/findings"
mkdir -p "$findings"
failed=()
for target in "${targets[@]}"; do
  program="$build/fuzz/$target"
  regressions=("$root/fuzz/regressions/$target"/*)
  if [[ -e "${regressions[0]}" ]]; then
    echo "== $target: ${#regressions[@]} regression inputs"
    if ! "$program" "${regressions[@]}"; then
      failed+=("$target")
      continue
    fi
  fi
  echo "== $target: fuzzing for ${seconds}s"
  # New inputs go to a scratch corpus, so the tree is never written.
  work="$(mktemp -d)"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work" "$root/fuzz/corpus/$target"; then
    echo "$target: finding kept in $findings; fix it, then add the input to" \
      "fuzz/regressions/$target/" >&2
    failed+=("$target")
  fi
  rm -rf "$work"
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
