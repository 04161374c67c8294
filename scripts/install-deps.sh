#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkgconf
  libzeroc-ice-dev zeroc-ice-compilers zeroc-ice-slice
  libgtest-dev libgmock-dev
  libcli11-dev
  python3-zeroc-ice python3-pytest
  zeroc-icebox libzeroc-icestorm3.7 zeroc-ice-utils
  libzeroc-ice3.7-java default-jdk-headless zeroc-icegrid openssl
  gdb-multiarch nftables iproute2
  help2man lintian libedit-dev
)
if [[ "${KARVEL_EXTRA_PACKAGES:-}" != "" ]]; then
  read -r -a extra <<<"${KARVEL_EXTRA_PACKAGES}"
  packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
# Another install running at the same time holds apt's lock: wait for it.
wait_lock=(-o DPkg::Lock::Timeout=300)
"${sudo_cmd[@]}" apt-get "${wait_lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" \
  install -y -qq "${missing[@]}"
