#!/usr/bin/env bash
# The rooms are stacked: a file may include its own room, rooms beside it and
# rooms below it, never one above. Prints each include that points upwards.
set -euo pipefail
cd "$(dirname "$0")/.."
level() {
  case $1 in
    kit) echo 0 ;;
    core|pubdb) echo 1 ;;
    screen|chat|actions|bbs) echo 2 ;;
    door) echo 3 ;;
    *) echo 9 ;;
  esac
}
bad=0
for f in $(git ls-files 'kit/*' 'core/*' 'pubdb/*' 'screen/*' 'chat/*' 'actions/*' 'bbs/*' 'door/*'); do
  room=${f%%/*}
  for target in $(grep -o '^#include "[a-z_]*/' "$f" | sed 's/#include "//; s#/##' | sort -u); do
    if [ "$(level "$target")" -gt "$(level "$room")" ]; then
      echo "layout: $f includes $target/, a room above $room/" >&2
      bad=1
    fi
  done
done
exit $bad
