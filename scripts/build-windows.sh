#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the real Karvel.dll for 64-bit Windows with Debian's mingw-w64, with
# the project's Windows test programs, into $KARVEL_WINDOWS_BUILD_DIR
# (default build-windows/).
#
# Ice for Windows comes from Debian's own zeroc-ice source package, of the
# version the build machine's slice2cpp has, built once with the glue in
# cmake/ice-for-windows/ into a cache outside the clone
# ($KARVEL_CACHE_DIR, default ${XDG_CACHE_HOME:-~/.cache}/karvel), keyed by
# that version and the glue (its lines, not its comments); later runs
# reuse it. The source comes through
# apt-get source, with a deb-src entry added for the configured suites when
# there is none. Needs root or sudo for the packages and that entry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${KARVEL_BUILD_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh" windows

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# The source of the Ice the build machine runs: its slice2cpp translates
# the Slice files of both, so the versions must agree.
ice_version="$(dpkg-query -W -f='${source:Version}' libzeroc-ice-dev)"
glue="$(grep -hv "^#" "$root/cmake/ice-for-windows/CMakeLists.txt" \
  "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-12)"
cache="${KARVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/karvel}"
ice_home="$cache/ice-$ice_version-x86_64-w64-mingw32-$glue"

# Adds deb-src twins of the configured deb822 and one-line sources when apt
# knows no source repository.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local entry=/etc/apt/sources.list.d/karvel-deb-src.sources
  local lines=/etc/apt/sources.list.d/karvel-deb-src.list
  echo "Adding deb-src entries for apt-get source: $entry"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file"
    echo
  done | "${sudo_cmd[@]}" tee "$entry" >/dev/null
  local twins
  twins="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -nE 's/^deb[[:space:]]/deb-src /p')"
  if [[ -n "$twins" ]]; then
    echo "$twins" | "${sudo_cmd[@]}" tee "$lines" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
}

build_ice() {
  ensure_deb_src
  local work
  work="$(mktemp -d "$cache/ice-build.XXXXXX")"
  (
    cd "$work"
    apt-get source --download-only "zeroc-ice=$ice_version" bzip2 2>&1 |
      grep -v '^W: Download is performed unsandboxed' || true
    dpkg-source -x --skip-debianization zeroc-ice_*.dsc zeroc-ice >/dev/null
    dpkg-source -x bzip2_*.dsc bzip2 >/dev/null
  )
  cmake -S "$root/cmake/ice-for-windows" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DICE_SOURCE_DIR="$work/zeroc-ice" -DBZIP2_SOURCE_DIR="$work/bzip2" \
    -DCMAKE_INSTALL_PREFIX="$work/install" >/dev/null
  echo "Building Ice $ice_version for Windows (once, into $ice_home)"
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { tail -50 "$work/build.log" >&2; exit 1; }
  cmake --install "$work/build" >/dev/null
  # Moved into place whole, so an interrupted build leaves no half cache.
  mv "$work/install" "$ice_home"
  rm -rf "$work"
}

mkdir -p "$cache"
(
  # One build at a time; a run that waited finds the cache made.
  flock 9
  if [[ ! -f "$ice_home/lib/libIce++11.a" ]]; then
    build_ice
  fi
) 9>"$cache/ice.lock"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DICE_HOME="$ice_home" -DKARVEL_BUILD_TESTS=ON \
  -DKARVEL_LINUX_BUILD_DIR="${KARVEL_BUILD_DIR:-$root/build}"
cmake --build "$build" -j "$jobs"
