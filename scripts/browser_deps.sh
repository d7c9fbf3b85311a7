#!/usr/bin/env bash
# Installs the end-to-end browser test's npm packages (xterm.js and the
# DevTools client, the versions pinned in tests/e2e/browser/package-lock.json)
# into a folder of its own; no browser is downloaded, the test runs Debian's
# chromium.
#
#   bash scripts/browser_deps.sh [DIR]   (default build-test/browser)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test/browser}
mkdir -p "$dir"
cp tests/e2e/browser/package.json tests/e2e/browser/package-lock.json "$dir/"
if ! cmp -s tests/e2e/browser/package-lock.json "$dir/.installed-lock" 2>/dev/null || [ ! -d "$dir/node_modules" ]; then
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
  cp tests/e2e/browser/package-lock.json "$dir/.installed-lock"
fi
echo "browser test packages in $dir"
