#!/usr/bin/env bash
# Benchmarks of an optimised build; they print figures and never fail on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDON_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
/usr/bin/python3 bench/idle_cpu.py --bin build-bench "$@"
