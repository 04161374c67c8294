#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library, the tools and the whole test suite under AddressSanitizer
# with UndefinedBehaviorSanitizer, then under ThreadSanitizer, and runs the
# suite in each build. Any sanitizer report fails the run: one in a test, and
# one in any process a test starts (each report is also kept as a file and
# printed at the end).
#
#   scripts/ci-sanitizers.sh            both builds
#   scripts/ci-sanitizers.sh tsan       one of them
#
# KARVEL_TEST_JOBS sets how many tests run at once (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
presets=("$@")
if [[ ${#presets[@]} -eq 0 ]]; then
  presets=(asan tsan)
fi
jobs="${KARVEL_TEST_JOBS:-$(nproc)}"
supp="$root/sanitizers"

"$root/scripts/install-deps.sh" tests

# Options for the processes of one build; reports also go to `reports`.
export_options() {
  local preset=$1 reports=$2
  case "$preset" in
  asan)
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$supp/asan.supp:log_path=$reports/asan"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp:log_path=$reports/ubsan"
    ;;
  tsan)
    # ZeroC Ice is not instrumented: accesses that interceptors make for it
    # (and for libstdc++ and libc) are not checked, while its locks still count
    # as synchronisation. See sanitizers/tsan.supp.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp:print_suppressions=0:log_path=$reports/tsan"
    ;;
  *)
    echo "unknown sanitizer build: $preset" >&2
    return 2
    ;;
  esac
}

run() {
  local preset=$1
  local build="$root/build-$preset"
  local reports="$build/sanitizer-reports"
  echo "== $preset: build"
  # Checked one by one: `set -e` does not reach into a function run by `||`.
  (cd "$root" && cmake --preset "$preset" >/dev/null) || return 1
  cmake --build "$build" || return 1
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "== $preset: tests"
  local status=0
  # Every test runs once: a failure fails the run, and so does a sanitizer
  # report whatever the tests say.
  (export_options "$preset" "$reports" &&
    ctest --test-dir "$build" --output-on-failure -j "$jobs") || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $preset: sanitizer reports"
    cat "$reports"/*
    status=1
  fi
  return "$status"
}

failed=()
for preset in "${presets[@]}"; do
  run "$preset" || failed+=("$preset")
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "sanitizer builds failed: ${failed[*]}" >&2
  exit 1
fi
echo "sanitizer builds passed: ${presets[*]}"
