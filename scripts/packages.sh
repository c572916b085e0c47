#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Runs apt-get only as root; otherwise it names what is missing and goes on.
set -euo pipefail
packages=(cmake ninja-build g++ clang clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev
          libncurses-dev libbenchmark-dev libclamav-dev libsystemd-dev pkg-config tmux python3
          man-db groff-base dpkg-dev lintian systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
fi
