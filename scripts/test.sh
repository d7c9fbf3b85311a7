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
# What `cmake --install` and the Debian package put where.
bash scripts/check_install.sh build-test
# A build configured as a sysop does by hand (no build type) is optimised.
plain=$(mktemp -d)
cmake -S . -B "$plain" -G Ninja -DVELDON_TESTS=OFF >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$plain/CMakeCache.txt" \
  || { echo "a build configured without a type is not a release build" >&2; exit 1; }
door_compiles=$(grep '"command"' "$plain/compile_commands.json" | grep 'door/main.cpp' || true)
[[ "$door_compiles" == *" -O3 "* ]] \
  || { echo "the door of a build configured without a type is not optimised" >&2; exit 1; }
[[ "$door_compiles" == *" -flto"* ]] \
  || { echo "the door of a build configured without a type is not optimised at link time" >&2; exit 1; }
rm -rf "$plain"
echo "a build configured without a type: Release, -O3, link-time optimisation"

# Debian's Python packages (pyte, pexpect) live with /usr/bin/python3. The
# browser test's xterm.js comes from npm into build-test/browser; it saves
# build-test/xtermjs-title.png.
bash scripts/browser_deps.sh build-test/browser
/usr/bin/python3 tests/e2e/run_e2e.py --bin build-test
head -c 8 build-test/xtermjs-title.png | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' \
  || { echo "no build-test/xtermjs-title.png" >&2; exit 1; }

# The README pictures can still be made (into a scratch directory: the
# committed ones are not compared pixel by pixel).
shots=$(mktemp -d)
bash scripts/screenshots.sh --bin build-test "$shots" >/dev/null
for f in title chat xtermjs-title; do
  head -c 8 "$shots/$f.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "no $f.png" >&2; exit 1; }
done
rm -rf "$shots"
echo "pictures: title.png, chat.png and xtermjs-title.png made"

# The benchmark's short run on the test build: it must run through and no door
# may crash; its figures never fail it.
/usr/bin/python3 bench/bench.py --bin build-test --quick

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELDON_SANITIZE=ON \
  -DVELDON_FUZZ=ON -DVELDON_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
# Each target runs briefly from its seed files in tests/fuzz/corpus/<target>/
# and sample/ (when there are any) and reports its runs and covered edges.
fuzzed=0
for f in build-fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work="build-fuzz/corpus-$name"
  mkdir -p "$work"
  seeds=()
  nseeds=0
  if [ -d "tests/fuzz/corpus/$name" ]; then
    seeds=("tests/fuzz/corpus/$name")
    nseeds=$(find "tests/fuzz/corpus/$name" -type f | wc -l)
  fi
  # Files of the shipped sample/ that a target names ("// Fuzz seeds: ...")
  # seed it too, rather than copies of them under tests/fuzz/corpus/.
  for s in $(sed -n 's#^// Fuzz seeds: ##p' "tests/fuzz/$name.cpp"); do
    cp "sample/$s" "$work/"
    nseeds=$((nseeds + 1))
  done
  "$f" -max_total_time=15 -rss_limit_mb=2048 "$work" "${seeds[@]}" 2>"build-fuzz/$name.log" \
    || { tail -40 "build-fuzz/$name.log"; exit 1; }
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "build-fuzz/$name.log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "build-fuzz/$name.log" | tail -1 | sed 's/cov: //')
  echo "fuzz: $name ${runs:-?} runs, ${edges:-?} covered edges from $nseeds seed files"
  fuzzed=$((fuzzed + 1))
done
echo "fuzz targets run: $fuzzed"
