#!/usr/bin/env bash
# The README pictures, from the real programs: builds them (as the demo does),
# runs callers on pseudo-terminals and draws their screens with ansilove;
# the title in xterm.js is the browser test's screenshot.
#
#   bash scripts/screenshots.sh [--bin DIR] [OUT_DIR]   (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=""
if [ "${1:-}" = "--bin" ]; then
  bin=${2:?--bin needs a directory}
  shift 2
fi
out=${1:-docs}
bash scripts/deps.sh --pictures
if [ -z "$bin" ]; then
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDON_TESTS=OFF -DVELDON_SANITIZE=OFF >/dev/null
  cmake --build build-demo -j "$(nproc)" >/dev/null
  bin=build-demo
fi
# Debian's Python packages (pyte, pexpect) live with /usr/bin/python3.
/usr/bin/python3 scripts/screenshots.py --bin "$bin" "$out"
bash scripts/browser_deps.sh "$bin/browser" >/dev/null
VELDON_SHOTS="$out" /usr/bin/python3 tests/e2e/run_e2e.py --bin "$bin" --programs veldon -k xterm_js >/dev/null
