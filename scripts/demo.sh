#!/usr/bin/env bash
# The demo pub: builds the programs, copies the sample data directory to
# demo/ with a fresh pub database and starts veldon there as a local logon.
#
#   bash scripts/demo.sh [node] [switches]   one node in this terminal; run it
#                                            again in a second terminal with
#                                            another node number to meet yourself
#   bash scripts/demo.sh --nodes 3           nodes 1 to 3 side by side in tmux
#   bash scripts/demo.sh --network           one pub across two boards: mosquitto
#                                            on a loopback port, boards alpha and
#                                            beta with a relay each, two callers
#                                            per board in four tmux panes
#   bash scripts/demo.sh --network --seats   seats at entry: mosquitto and one etcd
#                                            member on loopback ports, boards alpha,
#                                            beta and gamma with NODES ANY, their
#                                            doors NODEOFFSET ANY (alpha's nodes 1
#                                            and 2, beta's 1, gamma's 1)
#
# More options, for tests and for trying other builds:
#   --bin DIR       use the programs in DIR instead of building build-demo/
#   --dir DIR       the data directory (default demo/; demo-net/ with --network,
#                   demo-seats/ with --seats)
#   --session NAME  the tmux session (default veldon-demo; veldon-net with --network,
#                   veldon-seats with --seats)
#   --detach        start the tmux session and leave it running in the background
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

nodes=0 bin="" dir="" session="" detach=0 network=0 seats=0
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes=${2:?--nodes needs a number}; shift 2 ;;
    --network) network=1; shift ;;
    --seats) seats=1; shift ;;
    --bin) bin=$(cd "${2:?--bin needs a directory}" && pwd); shift 2 ;;
    --dir) mkdir -p "${2:?--dir needs a directory}"; dir=$(cd "$2" && pwd); shift 2 ;;
    --session) session=${2:?--session needs a name}; shift 2 ;;
    --detach) detach=1; shift ;;
    *) break ;;
  esac
done
if [ "$seats" -eq 1 ] && [ "$network" -eq 0 ]; then
  echo "demo.sh: --seats is a way of the network demo: bash scripts/demo.sh --network --seats" >&2; exit 2
fi
if [ "$seats" -eq 1 ]; then
  [ -n "$dir" ] || dir="$root/demo-seats"
  [ -n "$session" ] || session=veldon-seats
fi
if [ "$network" -eq 1 ]; then
  [ "$nodes" = 0 ] || { echo "demo.sh: --network opens four nodes of its own; leave out --nodes" >&2; exit 2; }
  nodes=4
  [ -n "$dir" ] || dir="$root/demo-net"
  [ -n "$session" ] || session=veldon-net
fi
[ -n "$dir" ] || dir="$root/demo"
[ -n "$session" ] || session=veldon-demo
case "$nodes" in
  0) ;;
  [1-9]) ;;
  *) echo "demo.sh: --nodes takes 1 to 9 (the pub has nodes 0 to 9)" >&2; exit 2 ;;
esac

if [ -z "$bin" ]; then
  if [ "$network" -eq 1 ]; then bash scripts/deps.sh --network; else bash scripts/deps.sh --build-only; fi
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDON_TESTS=OFF -DVELDON_SANITIZE=OFF >/dev/null
  cmake --build build-demo -j "$(nproc)" >/dev/null
  bin="$root/build-demo"
fi
mkdir -p "$dir"
# A pub of the sample: a sysop's own changes in the directory stay.
new_pub() {
  mkdir -p "$1"
  for f in sample/*; do cp -n "$f" "$1/" 2>/dev/null || true; done
  [ -f "$1/VELDONDB.ASE" ] || "$bin/veldon-db" create "$1/VELDONDB.ASE" >/dev/null
}
[ "$network" -eq 1 ] || new_pub "$dir"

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
node_command() {  # data directory, node, switches
  local pub=$1 args="" a wait=""
  shift
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  # With seats the door asks its relay: it starts once the relay listens.
  [ "$seats" -eq 0 ] || wait=$(printf 'while [ ! -S %q ]; do sleep 0.1; done; ' \
    "$(realpath "$pub/VELDONDB.ASE").seats")
  printf 'cd %q && %sVELDON=%q exec %q %s' "$pub" "$wait" "$pub/" "$bin/veldon" "${args# }"
}
# A broker or relay in a pane ends with the pane: tmux hangs up on it, and
# mosquitto would take the hang-up for a reload.
until_hangup() {
  local args="" a
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  printf '%s & pid=$!; trap "kill -TERM \$pid 2>/dev/null" HUP TERM INT; wait $pid; wait $pid' "${args# }"
}

# Pane n (1 to $nodes): the pub it opens, the BBS node it is, its name.
pane_pub=("") pane_node=("") pane_name=("")
for ((n = 1; n <= nodes; n++)); do pane_pub+=("$dir"); pane_node+=("$n"); pane_name+=("node$n"); done

if [ "$network" -eq 1 ]; then
  mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  [ -x "$mosquitto" ] || {
    echo "demo.sh: --network needs mosquitto (bash scripts/deps.sh --network as root installs it)" >&2; exit 1; }
  if [ "$seats" -eq 1 ]; then
    etcd=$(command -v etcd || echo /usr/bin/etcd) etcdctl=$(command -v etcdctl || echo /usr/bin/etcdctl)
    [ -x "$etcd" ] && [ -x "$etcdctl" ] || {
      echo "demo.sh: --seats needs etcd and etcdctl (bash scripts/deps.sh --network as root installs them)" >&2
      exit 1; }
  fi
  [ -x "$bin/veldon-relay" ] || { echo "demo.sh: no veldon-relay in $bin" >&2; exit 1; }
  # A free loopback port for the broker.
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$dir/broker"
  {
    echo "# The demo's broker: loopback only, anonymous, nothing kept across runs."
    echo "user $(id -un)"
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "pid_file $dir/broker/mosquitto.pid"
    echo "log_dest stderr"
    echo "connection_messages true"
  } >"$dir/broker/mosquitto.conf"
  if [ "$seats" -eq 1 ]; then
    # One etcd member of the demo's own, on two more loopback ports; its
    # data is the demo's and starts empty each time (no claims left over).
    read -r etcd_port peer_port < <(python3 -c 'import socket
s, t = socket.socket(), socket.socket()
s.bind(("127.0.0.1", 0)); t.bind(("127.0.0.1", 0))
print(s.getsockname()[1], t.getsockname()[1])')
    rm -rf "$dir/etcd"
    mkdir -p "$dir/etcd"
    etcd_url=http://127.0.0.1:$etcd_port
    etcd_args=("$etcd" --name demo --data-dir "$dir/etcd/data" --listen-client-urls "$etcd_url"
      --advertise-client-urls "$etcd_url" --listen-peer-urls "http://127.0.0.1:$peer_port"
      --initial-advertise-peer-urls "http://127.0.0.1:$peer_port"
      --initial-cluster "demo=http://127.0.0.1:$peer_port" --initial-cluster-state new)
    for board in alpha beta gamma; do
      new_pub "$dir/$board"
      printf 'DATABASE %s\nBROKER mqtt://127.0.0.1:%s\nNETWORK demo\nBOARD %s\nNODES ANY\nSEATSERVER %s\n' \
        "$dir/$board/VELDONDB.ASE" "$port" "$board" "$etcd_url" >"$dir/$board.relay"
      sed -i '/^NODEOFFSET/d' "$dir/$board/VELDON.CTL"
      printf "NODEOFFSET ANY\n" >>"$dir/$board/VELDON.CTL"
      sed -i "s/^BBSNAME .*/BBSNAME ${board^} BBS/" "$dir/$board/VELDON.CTL"
    done
    pane_pub=("" "$dir/alpha" "$dir/alpha" "$dir/beta" "$dir/gamma")
    pane_node=("" 1 2 1 1)
    pane_name=("" alpha-1 alpha-2 beta-1 gamma-1)
  fi
fi
if [ "$network" -eq 1 ] && [ "$seats" -eq 0 ]; then
  # alpha holds pub nodes 1-4; beta's BBS nodes 1-4 are pub nodes 5-8.
  for board in alpha beta; do
    new_pub "$dir/$board"
    claim=1-4
    [ "$board" = alpha ] || claim=5-8
    printf 'DATABASE %s\nBROKER mqtt://127.0.0.1:%s\nNETWORK demo\nBOARD %s\nNODES %s\n' \
      "$dir/$board/VELDONDB.ASE" "$port" "$board" "$claim" >"$dir/$board.relay"
  done
  grep -qi '^NODEOFFSET' "$dir/beta/VELDON.CTL" || printf "NODEOFFSET 4\n" >>"$dir/beta/VELDON.CTL"
  sed -i 's/^BBSNAME .*/BBSNAME Alpha BBS/' "$dir/alpha/VELDON.CTL"
  sed -i 's/^BBSNAME .*/BBSNAME Beta BBS/' "$dir/beta/VELDON.CTL"
  pane_pub=("" "$dir/alpha" "$dir/alpha" "$dir/beta" "$dir/beta")
  pane_node=("" 1 2 1 2)
  pane_name=("" alpha-1 alpha-2 beta-1 beta-2)
fi

# A door's screen is 80 by 25; panes need that much, plus a line between
# them, plus tmux's status line wherever it is on (a window of each node, or
# the network's window beside the nodes').
cols=$(tput cols 2>/dev/null || echo 80) rows=$(tput lines 2>/dev/null || echo 24)
status=$network
attached=1
if [ "$detach" -eq 1 ] || [ ! -t 1 ]; then
  # No client yet: tmux leaves the status line out of a detached session's size.
  cols=$((81 * nodes - 1)) rows=25 status=0 attached=0
  [ "$network" -eq 0 ] || cols=161 rows=51
fi
layout=windows
if [ $((81 * nodes - 1)) -le "$cols" ] && [ "$rows" -ge $((25 + status)) ]; then
  layout=even-horizontal
elif [ $((26 * nodes - 1 + status)) -le "$rows" ] && [ "$cols" -ge 80 ]; then
  layout=even-vertical
elif [ "$nodes" -le 4 ] && [ "$cols" -ge 161 ] && [ "$rows" -ge $((51 + status)) ]; then
  layout=tiled
fi
[ "$layout" != windows ] && [ "$network" -eq 0 ] || status=1

# Made at the size the panes will have once the terminal attaches (the
# status line taken off): a layout stretched later loses the even split.
window=$(tmux -u new-session -d -P -F '#{window_id}' -s "$session" -x "$cols" -y "$((rows - status * attached))" \
  -n "${pane_name[1]}" \
  "$(node_command "${pane_pub[1]}" "${pane_node[1]}" "$@")")
# The door's own status line is the last row; tmux's would cover it.
[ "$status" -eq 1 ] || tmux set-option -t "$session" status off >/dev/null
last=$(tmux display-message -p -t "$window" '#{pane_id}')
node_panes=("$last")
for ((n = 2; n <= nodes; n++)); do
  if [ "$layout" = windows ]; then
    last=$(tmux new-window -d -P -F '#{pane_id}' -t "$session:" -n "${pane_name[n]}" \
      "$(node_command "${pane_pub[n]}" "${pane_node[n]}" "$@")")
  else
    # Each pane after the one before, so that the nodes stand in order.
    last=$(tmux split-window -d -P -F '#{pane_id}' -t "$last" \
      "$(node_command "${pane_pub[n]}" "${pane_node[n]}" "$@")")
    tmux select-layout -t "$window" "$layout" >/dev/null
  fi
  node_panes+=("$last")
done
if [ "$network" -eq 1 ]; then
  # The broker and the two relays, their logs in view, in a window of their
  # own after the nodes'.
  net=$(tmux new-window -d -P -F '#{pane_id}' -t "$session:" -n network \
    "$(until_hangup "$mosquitto" -c "$dir/broker/mosquitto.conf")")
  boards=(alpha beta)
  if [ "$seats" -eq 1 ]; then
    boards=(alpha beta gamma)
    tmux split-window -d -t "$net" "$(until_hangup "${etcd_args[@]}")"
  fi
  for board in "${boards[@]}"; do
    relay=$(until_hangup "$bin/veldon-relay" "$dir/$board.relay")
    # A relay started before etcd answers would only retry: it waits.
    [ "$seats" -eq 0 ] || relay="until ETCDCTL_API=3 $(printf '%q' "$etcdctl") --endpoints $etcd_url \
--dial-timeout 1s endpoint health >/dev/null 2>&1; do sleep 0.2; done; $relay"
    tmux split-window -d -t "$net" "$relay"
  done
  tmux select-layout -t "$net" even-vertical >/dev/null
  # The demo ends when its last node leaves, as the --nodes demo does: then
  # the session goes, and the broker and the relays with their panes.
  for pane in "${node_panes[@]}"; do tmux set-option -p -t "$pane" @veldon-node 1; done
  tmux run-shell -b -t "$window" "while tmux -S '#{socket_path}' list-panes -s -t '$session' -F '##{@veldon-node}' \
2>/dev/null | grep -q 1; do sleep 1; done; tmux -S '#{socket_path}' kill-session -t '$session' 2>/dev/null || true"
fi

if [ "$seats" -eq 1 ]; then
  cat <<EOF
One pub across three boards with seats at entry in the tmux session $session:
mosquitto on 127.0.0.1:$port, one etcd member on 127.0.0.1:$etcd_port keeping
who sits where, and the boards alpha, beta and gamma (NODES ANY), each with its
own data directory and a veldon-relay. Their doors (NODEOFFSET ANY) ask their
relay for a seat: any caller of any board takes the first free one. The panes
are alpha's nodes 1 and 2, beta's node 1 and gamma's node 1; the window
"network" shows the broker's, etcd's and the relays' logs.
EOF
elif [ "$network" -eq 1 ]; then
  cat <<EOF
One pub across two boards in the tmux session $session: mosquitto on
127.0.0.1:$port, and the boards alpha (pub nodes 1-4) and beta (its BBS nodes
1-4 are pub nodes 5-8: NODEOFFSET 4 in its VELDON.CTL), each with its own data
directory and a veldon-relay. The panes are alpha's nodes 1 and 2 and beta's
nodes 1 and 2; the window "network" shows the broker's and the relays' logs.
EOF
else
  echo "The pub is open on nodes 1 to $nodes in the tmux session $session."
fi
cat <<EOF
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
[ "$network" -eq 0 ] || echo "Ctrl-B n goes to the window of the broker$([ "$seats" -eq 0 ] || echo ", etcd") and the relays and back."
echo "Ctrl-Q in a node leaves the pub (the last one to leave ends the demo);"
echo "tmux kill-session -t $session ends them all."
if [ "$detach" -eq 1 ]; then
  echo "Running in the background: tmux attach -t $session"
  exit 0
fi
read -r -p "Press Enter to open the pub. " _ || true
if [ -n "${TMUX:-}" ]; then
  exec tmux switch-client -t "$session"
fi
exec tmux -u attach -t "$session"
