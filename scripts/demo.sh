#!/usr/bin/env bash
# The demo pub: builds the programs, copies the sample data directory to
# demo/ with a fresh pub database and starts veldon there as a local logon.
# Start it again in a second terminal (answer the node question the same
# way, or pass /N2) to see two nodes meet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --build-only
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDON_TESTS=OFF -DVELDON_SANITIZE=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null
mkdir -p demo
for f in sample/*; do cp -n "$f" demo/ 2>/dev/null || true; done
[ -f demo/VELDONDB.ASE ] || build-demo/veldon-db create demo/VELDONDB.ASE >/dev/null
cd demo
VELDON="$PWD/" exec ../build-demo/veldon "$@"
