#!/usr/bin/env bash
# Builds everything from nothing with the sanitizers and runs every test:
# unit tests, end-to-end tests on pseudo-terminals, and the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/check_layout.sh

jobs=$(nproc)
rm -rf build-test build-fuzz
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELDON_SANITIZE=ON
cmake --build build-test -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j "$jobs"

# Debian's Python packages (pyte, pexpect) live with /usr/bin/python3.
/usr/bin/python3 tests/e2e/run_e2e.py --bin build-test

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELDON_SANITIZE=ON \
  -DVELDON_FUZZ=ON -DVELDON_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
fuzzed=0
for f in build-fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  mkdir -p "build-fuzz/corpus-$(basename "$f")"
  "$f" -max_total_time=15 -rss_limit_mb=2048 "build-fuzz/corpus-$(basename "$f")" 2>build-fuzz/"$(basename "$f")".log \
    || { tail -40 build-fuzz/"$(basename "$f")".log; exit 1; }
  fuzzed=$((fuzzed + 1))
done
echo "fuzz targets run: $fuzzed"
