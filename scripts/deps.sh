#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libtelnet-dev libgtest-dev libgmock-dev python3 python3-pyte
          python3-pexpect clang libclang-rt-14-dev telnet socat dpkg-dev tmux ansilove strace
          libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients openssl)
# The demo: the build, and tmux for several nodes side by side. The relay's
# network tests start Debian's mosquitto and make certificates with openssl.
build=(g++ cmake ninja-build pkg-config libtelnet-dev libgtest-dev libgmock-dev libmosquitto-dev nlohmann-json3-dev)
[ "${1:-}" = "--build-only" ] && packages=("${build[@]}" tmux)
# The README pictures: callers on pseudo-terminals, drawn by ansilove.
[ "${1:-}" = "--pictures" ] && packages=("${build[@]}" python3 python3-pyte python3-pexpect ansilove)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root to install the packages above" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
