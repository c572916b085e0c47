#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Runs apt-get only as root; otherwise it names what is missing and goes on.
set -euo pipefail
packages=(cmake ninja-build g++ clang clang-tidy libssl-dev libgtest-dev libgmock-dev
          libncurses-dev libbenchmark-dev libclamav-dev libsystemd-dev pkg-config tmux python3
          man-db groff-base dpkg-dev debhelper lintian systemd iproute2)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# install PACKAGE...: those not installed yet, with apt-get as root.
updated=no
install() {
  local p missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    [ $updated = yes ] || apt-get update -qq
    updated=yes
    apt-get install -y -qq "${missing[@]}"
  else
    echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
  fi
}

install "${packages[@]}"

# The sanitizer and fuzzer run time of the clang installed: newer Debian releases pack it
# apart as libclang-rt-N-dev (N: clang's major version), older ones ship it with clang.
if command -v clang >/dev/null; then
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  runtime=libclang-rt-$major-dev
  if [ -n "$major" ] && ! installed "$runtime" && apt-cache show "$runtime" >/dev/null 2>&1; then
    install "$runtime"
  fi
fi
