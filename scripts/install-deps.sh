#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a command needs, when any is missing. Runs
# apt-get as root, or through sudo.
#
#   scripts/install-deps.sh [GROUP...]      install what the groups need
#   scripts/install-deps.sh --list GROUP... print those packages, one a line
#
# Groups (each includes `build` except `windows`):
#   build     configure and build the library and the tools
#   demo      scripts/demo.sh
#   tests     the whole test suite (scripts/test.sh, the sanitizer builds);
#             also the default when no group is given
#   bench     scripts/bench.sh (the Python benchmark included)
#   profile   scripts/profile-small-read.sh
#   fuzz      scripts/fuzz.sh
#   windows   scripts/test-windows.sh: the cross build and wine
#   all       every group
#
# KARVEL_NO_INSTALL=1 installs nothing, for machines whose packages are
# managed otherwise: the script only names what it finds missing, and exits 0.
# KARVEL_EXTRA_PACKAGES adds packages (blank-separated) to any group.
set -euo pipefail

declare -A group_packages=(
  [build]="build-essential cmake ninja-build pkgconf
    libzeroc-ice-dev zeroc-ice-compilers zeroc-ice-slice
    libcli11-dev libedit-dev"
  # demo.sh picks its ports with python3.
  [demo]="python3"
  [tests]="libgtest-dev libgmock-dev
    python3-zeroc-ice python3-pytest
    zeroc-icebox libzeroc-icestorm3.7 zeroc-ice-utils
    libzeroc-ice3.7-java default-jdk-headless zeroc-icegrid openssl
    gdb-multiarch nftables iproute2
    help2man lintian"
  [bench]="libbenchmark-dev python3-zeroc-ice"
  [profile]="libbenchmark-dev valgrind linux-perf python3"
  # libFuzzer and the sanitizer runtimes come with clang.
  [fuzz]="clang libclang-rt-14-dev"
  # The Windows build (scripts/build-windows.sh): the cross compiler, the
  # build machine's Ice (its slice2cpp, and the version whose source Ice for
  # Windows is built from, with dpkg-dev for apt-get source), clang and lld
  # for the MSVC-ABI host, CLI11 for the simulator's headers, wine to run the
  # tests, GoogleTest's sources to build for the target, and file.
  [windows]="cmake ninja-build mingw-w64 wine64 googletest file
    libzeroc-ice-dev zeroc-ice-compilers zeroc-ice-slice dpkg-dev
    clang lld libcli11-dev python3-zeroc-ice python3-pytest"
)
group_order=(build demo tests bench profile fuzz windows)

usage() {
  sed -n '3,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

check_groups() {
  local group
  for group in "$@"; do
    if [[ "$group" != all && -z "${group_packages[$group]+set}" ]]; then
      echo "install-deps: unknown group '$group' (groups: ${group_order[*]} all)" >&2
      exit 2
    fi
  done
}

# The packages of the groups given, each once, in order.
packages_of() {
  local groups=("$@") group package
  declare -A seen=()
  local wanted=()
  if [[ " ${groups[*]} " == *" all "* ]]; then
    groups=("${group_order[@]}")
  fi
  # Every group but the Windows one builds the library first.
  if [[ " ${groups[*]} " != " windows " ]]; then
    groups=(build "${groups[@]}")
  fi
  for group in "${groups[@]}"; do
    for package in ${group_packages[$group]} ${KARVEL_EXTRA_PACKAGES:-}; do
      if [[ -z "${seen[$package]+set}" ]]; then
        seen[$package]=1
        wanted+=("$package")
      fi
    done
  done
  printf '%s\n' "${wanted[@]}"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Says which of `missing` apt cannot install from its sources at all.
explain_failure() {
  local step="$1" status="$2" package candidates
  shift 2
  echo "install-deps: 'apt-get $step' failed (status $status) while installing: $*" >&2
  local unknown=()
  for package in "$@"; do
    candidates=$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [[ -z "$candidates" || "$candidates" == "(none)" ]]; then
      unknown+=("$package")
    fi
  done
  if [[ ${#unknown[@]} -gt 0 ]]; then
    echo "install-deps: no installable version in the configured apt sources: ${unknown[*]}" \
      "(this needs Debian 12's main archive)" >&2
  fi
  if [[ "$step" == update ]]; then
    echo "install-deps: the package lists could not be fetched: check the network" \
      "or the proxy apt uses" >&2
  fi
  echo "install-deps: install them by other means and run again with" \
    "KARVEL_NO_INSTALL=1 to skip this step" >&2
  exit 1
}

main() {
  local list_only=0
  if [[ "${1:-}" == --list ]]; then
    list_only=1
    shift
  fi
  case "${1:-}" in
  -h | --help) usage ;;
  esac
  local groups=("$@")
  if [[ ${#groups[@]} -eq 0 ]]; then
    groups=(tests)
  fi
  check_groups "${groups[@]}"
  local packages
  mapfile -t packages < <(packages_of "${groups[@]}")
  if [[ $list_only -eq 1 ]]; then
    printf '%s\n' "${packages[@]}"
    return 0
  fi

  if [[ "${KARVEL_NO_INSTALL:-}" == 1 ]]; then
    if command -v dpkg-query >/dev/null; then
      local missing=() package
      for package in "${packages[@]}"; do
        installed "$package" || missing+=("$package")
      done
      if [[ ${#missing[@]} -gt 0 ]]; then
        echo "install-deps: KARVEL_NO_INSTALL=1, so not installing: ${missing[*]}" >&2
      fi
    fi
    return 0
  fi

  local missing=() package
  for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "install-deps: missing ${missing[*]}; not root and no sudo to install them." \
        "Install them, or set KARVEL_NO_INSTALL=1 if they come otherwise" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  # Another install running at the same time holds apt's lock: wait for it.
  local wait_lock=(-o DPkg::Lock::Timeout=300) status=0
  "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" update -qq || status=$?
  [[ $status -eq 0 ]] || explain_failure update "$status" "${missing[@]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" \
    install -y -qq "${missing[@]}" || status=$?
  [[ $status -eq 0 ]] || explain_failure install "$status" "${missing[@]}"
}

main "$@"
