#!/usr/bin/env bash
# One staircase, one level per folder: a file may include its own folder and
# folders on lower levels, never a folder beside it or above it. The kit's
# rooms have steps of their own (term, then sys, then bbsfiles, then the
# kit's operations), and kit/term/, the pure terminal models and codecs,
# includes no system header. The sysop tool and the relay stand on pubdb/
# and the kit.
# Prints each include that breaks this.
set -euo pipefail
cd "$(dirname "$0")/.."

# Levels in tens; the kit's rooms share the ground floor.
level() {
  case $1 in
    kit/term) echo 0 ;;
    kit/sys) echo 1 ;;
    kit/bbsfiles) echo 2 ;;
    kit) echo 3 ;;
    pubdb) echo 10 ;;
    core) echo 20 ;;
    screen) echo 30 ;;
    actions|bbs) echo 40 ;;
    chat) echo 50 ;;
    door) echo 60 ;;
    tools|relay) echo 15 ;;
    *) echo "" ;;
  esac
}

# The folder of a path: kit/<room> inside the kit, else the first component.
folder() {
  case $1 in
    kit/*/*) echo "${1%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

bad=0
for f in $(git ls-files 'kit/*' 'pubdb/*' 'core/*' 'screen/*' 'actions/*' 'bbs/*' 'chat/*' 'door/*' 'tools/*' 'relay/*' |
           grep -E '\.(h|cpp)$'); do
  room=$(folder "$f")
  own=$(level "$room")
  if [ -z "$own" ]; then
    echo "layout: $f is in $room/, a folder with no level" >&2
    bad=1
    continue
  fi
  for target in $(sed -n 's/^#include "\([a-z_/]*\)\/[a-z_0-9]*\.h".*/\1/p' "$f" | sort -u); do
    [ "$target" = "$room" ] && continue
    other=$(level "$target")
    if [ -z "$other" ]; then
      echo "layout: $f includes $target/, a folder with no level" >&2
      bad=1
    elif [ "$other" -ge "$own" ]; then
      # Equal levels (actions and bbs) are siblings: neither includes the other.
      echo "layout: $f includes $target/, which is not below $room/" >&2
      bad=1
    fi
  done
done

# The door's one object that wires every floor lives on the top floor: no
# file below door/ names it (as a word: a type, a parameter).
for f in $(git ls-files 'kit/*' 'pubdb/*' 'core/*' 'screen/*' 'actions/*' 'bbs/*' 'chat/*' 'tools/*' 'relay/*' |
           grep -E '\.(h|cpp)$'); do
  if grep -qw 'Door' "$f"; then
    grep -nw 'Door' "$f" | head -3 | sed "s|^|layout: $f:|; s|\$| (Door belongs to door/)|" >&2
    bad=1
  fi
done

# The pure room: C and POSIX headers, and the C++ headers that reach files,
# streams, clocks, threads or signals, are the system's.
for f in $(git ls-files 'kit/term/*'); do
  grep -n '^#include <' "$f" | while IFS= read -r line; do
    header=$(printf '%s\n' "$line" | sed 's/.*#include <\([^>]*\)>.*/\1/')
    case $header in
      libtelnet.h) ;;  # the telnet protocol parser: no system calls
      *.h|*/*|cstdio|cstdlib|ctime|csignal|cerrno|fstream|iostream|filesystem|thread|chrono|mutex|\
      condition_variable|future|random)
        echo "layout: $f:${line%%:*} includes <$header>, a system header in the pure kit/term/" >&2
        echo bad ;;
    esac
  done
done | grep -q bad && bad=1

exit $bad
