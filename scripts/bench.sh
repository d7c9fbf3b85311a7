#!/usr/bin/env bash
# The benchmark: builds a release build and the floor program, runs 2, 5 and
# 10 nodes, prints figures against the targets. It never fails on speed.
# Arguments go to bench/bench.py (--quick, --nodes 2,10, --lean yes|no).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDON_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 >/dev/null
/usr/bin/python3 bench/bench.py --bin build-bench "$@"
# Each kind of caller's link: a key's round trip and a paste's speed.
/usr/bin/python3 bench/links.py --bin build-bench
# Seats at entry: the time a door waits for its seat (one etcd member).
/usr/bin/python3 bench/seats.py --bin build-bench
