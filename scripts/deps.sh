#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libtelnet-dev libgtest-dev libgmock-dev python3 python3-pyte
          python3-pexpect clang libclang-rt-14-dev telnet socat dpkg-dev tmux ansilove strace
          libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients openssl
          chromium websockify nodejs picocom etcd-server etcd-client libcurl4-openssl-dev)
# The demo: the build, and tmux for several nodes side by side. The relay's
# network tests start Debian's mosquitto and make certificates with openssl.
# The browser test runs xterm.js (from npm) in Debian's chromium behind
# websockify, the door on a socat port; tmux is the other real terminal;
# the guide's serial line is called with picocom. The seats at entry are
# kept in etcd, spoken to over libcurl; its tests start their own members.
build=(g++ cmake ninja-build pkg-config libtelnet-dev libgtest-dev libgmock-dev libmosquitto-dev nlohmann-json3-dev
       libcurl4-openssl-dev)
[ "${1:-}" = "--build-only" ] && packages=("${build[@]}" tmux)
# The network demo: the same, and a broker.
[ "${1:-}" = "--network" ] && packages=("${build[@]}" tmux mosquitto etcd-server etcd-client)
# The README pictures: callers on pseudo-terminals, drawn by ansilove, and
# the browser terminal's screenshot.
[ "${1:-}" = "--pictures" ] && packages=("${build[@]}" python3 python3-pyte python3-pexpect ansilove
                                        chromium websockify socat nodejs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian packages npm on its own; other builds of nodejs bring it along.
[ "${1:-}" != "--build-only" ] && ! command -v npm >/dev/null && missing+=(npm)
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
