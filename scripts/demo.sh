#!/usr/bin/env bash
# The demo pub: builds the programs, copies the sample data directory to
# demo/ with a fresh pub database and starts veldon there as a local logon.
#
#   bash scripts/demo.sh [node] [switches]   one node in this terminal; run it
#                                            again in a second terminal with
#                                            another node number to meet yourself
#   bash scripts/demo.sh --nodes 3           nodes 1 to 3 side by side in tmux
#
# More options, for tests and for trying other builds:
#   --bin DIR       use the programs in DIR instead of building build-demo/
#   --dir DIR       the data directory (default demo/)
#   --session NAME  the tmux session (default veldon-demo)
#   --detach        start the tmux session and leave it running in the background
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

nodes=0 bin="" dir="$root/demo" session=veldon-demo detach=0
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes=${2:?--nodes needs a number}; shift 2 ;;
    --bin) bin=$(cd "${2:?--bin needs a directory}" && pwd); shift 2 ;;
    --dir) mkdir -p "${2:?--dir needs a directory}"; dir=$(cd "$2" && pwd); shift 2 ;;
    --session) session=${2:?--session needs a name}; shift 2 ;;
    --detach) detach=1; shift ;;
    *) break ;;
  esac
done
case "$nodes" in
  0) ;;
  [1-9]) ;;
  *) echo "demo.sh: --nodes takes 1 to 9 (the pub has nodes 0 to 9)" >&2; exit 2 ;;
esac

if [ -z "$bin" ]; then
  bash scripts/deps.sh --build-only
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDON_TESTS=OFF -DVELDON_SANITIZE=OFF >/dev/null
  cmake --build build-demo -j "$(nproc)" >/dev/null
  bin="$root/build-demo"
fi
mkdir -p "$dir"
# A sysop's own changes in the demo directory stay.
for f in sample/*; do cp -n "$f" "$dir/" 2>/dev/null || true; done
[ -f "$dir/VELDONDB.ASE" ] || "$bin/veldon-db" create "$dir/VELDONDB.ASE" >/dev/null

if [ "$nodes" -eq 0 ]; then
  cd "$dir"
  VELDON="$dir/" exec "$bin/veldon" "$@"
fi

# Several nodes: one tmux pane per node, each a local logon on its own node.
command -v tmux >/dev/null || { echo "demo.sh: --nodes needs tmux (bash scripts/deps.sh as root installs it)" >&2; exit 1; }
if tmux has-session -t "=$session" 2>/dev/null; then
  echo "demo.sh: the demo is already running: tmux attach -t $session (or tmux kill-session -t $session)" >&2
  exit 1
fi
node_command() {
  local args="" a
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  printf 'cd %q && VELDON=%q exec %q %s' "$dir" "$dir/" "$bin/veldon" "${args# }"
}
# A door's screen is 80 by 25; panes need that much, plus a line between them.
cols=$(tput cols 2>/dev/null || echo 80) rows=$(tput lines 2>/dev/null || echo 24)
if [ "$detach" -eq 1 ] || [ ! -t 1 ]; then
  cols=$((81 * nodes - 1)) rows=25
fi
layout=windows
if [ $((81 * nodes - 1)) -le "$cols" ] && [ "$rows" -ge 25 ]; then
  layout=even-horizontal
elif [ $((26 * nodes - 1)) -le "$rows" ] && [ "$cols" -ge 80 ]; then
  layout=even-vertical
elif [ "$nodes" -le 4 ] && [ "$cols" -ge 161 ] && [ "$rows" -ge 51 ]; then
  layout=tiled
fi

window=$(tmux -u new-session -d -P -F '#{window_id}' -s "$session" -x "$cols" -y "$rows" -n node1 \
  "$(node_command 1 "$@")")
# The door's own status line is the last row; tmux's would cover it.
tmux set-option -t "$session" status off >/dev/null
last=$(tmux display-message -p -t "$window" '#{pane_id}')
for ((n = 2; n <= nodes; n++)); do
  if [ "$layout" = windows ]; then
    tmux new-window -d -t "$session:" -n "node$n" "$(node_command "$n" "$@")"
  else
    # Each pane after the one before, so that the nodes stand in order.
    last=$(tmux split-window -d -P -F '#{pane_id}' -t "$last" "$(node_command "$n" "$@")")
    tmux select-layout -t "$window" "$layout" >/dev/null
  fi
done
if [ "$layout" = windows ]; then tmux set-option -t "$session" status on >/dev/null; fi

cat <<EOF
The pub is open on nodes 1 to $nodes in the tmux session $session.
In each node: type a name and Enter (or Enter alone for The Sysop), answer the
node question with B and Enter (D and Enter gives the special node 0), press a
key after the title. Type in one node and watch the others.
EOF
if [ "$layout" = windows ]; then
  echo "This terminal is too small to show the nodes side by side (80x25 each):"
  echo "each node has a tmux window; Ctrl-B n goes to the next one."
else
  echo "Ctrl-B o moves to the next node."
fi
echo "Ctrl-Q in a node leaves the pub; tmux kill-session -t $session ends them all."
if [ "$detach" -eq 1 ]; then
  echo "Running in the background: tmux attach -t $session"
  exit 0
fi
read -r -p "Press Enter to open the pub. " _ || true
if [ -n "${TMUX:-}" ]; then
  exec tmux switch-client -t "$session"
fi
exec tmux -u attach -t "$session"
