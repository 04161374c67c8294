#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the part of the library that needs no Ice (common/, log/, the
# transfer rules and their tests) for 64-bit Windows with mingw-w64, and runs
# those tests under wine. Installs what is missing first. Among them, the
# exit and unload model: a DLL built from the Ice-free parts with a stand-in
# for the library's teardown, whose host exits, or unloads it, with a thread
# inside one of its calls.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_WINDOWS_BUILD_DIR:-$root/build-windows}"

"$root/scripts/install-deps.sh" windows

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKARVEL_PLATFORM_ONLY=ON
cmake --build "$build"

# Only Windows programs may run: a native one would pass without wine.
mapfile -t programs < <(find "$build/tests" -name '*.exe' -type f)
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "no test programs in $build/tests" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  kind="$(file -b "$program")"
  if [[ "$kind" != PE32+\ executable* ]]; then
    echo "not a 64-bit Windows program: $program ($kind)" >&2
    exit 1
  fi
  echo "$(basename "$program"): $kind"
done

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

# The first start creates the prefix; it may take a while on a cold machine.
timeout 600 "$wine64" wineboot --init >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j "${KARVEL_TEST_JOBS:-$(nproc)}"
