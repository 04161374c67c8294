#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows tests under wine: builds the real Karvel.dll and the Windows
# test programs (scripts/build-windows.sh), then runs, in one wine prefix of
# its own with one wineserver for the whole run:
# - the Ice-free unit tests (common/, log/, the transfer rules) and the exit
#   and unload model, cross-built from the same sources as the native ones;
# - the DLL with the Linux tools at the other end (tests/windows): the
#   native build's karvel, karvel-events, karvel-sim and Python package,
#   built first when missing ($KARVEL_BUILD_DIR, default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_WINDOWS_BUILD_DIR:-$root/build-windows}"
linux="${KARVEL_BUILD_DIR:-$root/build}"
export KARVEL_BUILD_DIR="$linux" KARVEL_WINDOWS_BUILD_DIR="$build"

if [[ ! -x "$linux/tools/karvel" || ! -x "$linux/tools/karvel-sim" ]]; then
  "$root/scripts/install-deps.sh" tests
  cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$linux"
fi
"$root/scripts/build-windows.sh"

# Only Windows programs may run: a native one would pass without wine.
mapfile -t programs < <(find "$build" -name '*.exe' -type f \
  -not -path '*/CMakeFiles/*')
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "no test programs in $build" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  kind="$(file -b "$program")"
  if [[ "$kind" != PE32+\ executable* ]]; then
    echo "not a 64-bit Windows program: $program ($kind)" >&2
    exit 1
  fi
done
echo "${#programs[@]} Windows programs, all PE32+"

# A wine of its own: a fresh prefix, no display, no debug chatter, and no
# offer to install Mono or Gecko.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/karvel-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine64=/usr/lib/wine/wine64
[[ -x "$wine64" ]] || wine64="$(command -v wine)"
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT

# Wine, with the address space laid out at random, now and then finds the
# place it needs for a new process taken ("failed to map the shared user
# data") and ends it before it runs, about once in a few thousand starts.
# Every wine process of the run starts from this fixed layout instead, where
# the kernel allows it.
fixed_layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_layout=(setarch "$(uname -m)" -R)
fi

# The prefix is made once, before any test, and one wineserver serves the
# whole run: no test pays for, or races with, wine's start-up. The first
# start may take a while on a cold machine.
"${fixed_layout[@]}" wineserver -p
timeout 600 "${fixed_layout[@]}" "$wine64" wineboot --init >/dev/null 2>&1
"${fixed_layout[@]}" ctest --test-dir "$build" --output-on-failure \
  -j "${KARVEL_TEST_JOBS:-$(nproc)}"
