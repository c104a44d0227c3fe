#!/bin/bash
# Installs the Debian packages the build needs; with "tests" also what the tests need. Idempotent; run as root.
# "--missing [tests]" only prints the packages that are not installed yet (any user).
set -euo pipefail
only_list=0
if [[ "${1:-}" == "--missing" ]]; then
  only_list=1
  shift
fi
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins libhidapi-dev libtinyxml2-dev
      libcurl4-openssl-dev libudev-dev fonts-noto-cjk udev qt6-translations-l10n)
if [[ "${1:-}" == "tests" ]]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib python3-openssl vsftpd clang libclang-rt-14-dev openssl xxd)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((only_list)); then
  ((${#missing[@]})) && echo "${missing[@]}"
  exit 0
fi
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
