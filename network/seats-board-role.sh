#!/bin/sh
# A board's etcd user and role for seats at entry: its ten claim keys to read
# and write, the network's seats to read, nothing else. Run by the network's
# admin as etcd's root (ETCDCTL_API=3, ETCDCTL_ENDPOINTS, ETCDCTL_CACERT and
# ETCDCTL_USER=root set), with NET the network, BOARD the board, and the
# board's password as the first line of $BOARD.seats.password here.
set -eu
: "${NET:?NET: the network}" "${BOARD:?BOARD: the board}"
etcdctl role add "veldon-$NET-$BOARD"
for n in 0 1 2 3 4 5 6 7 8 9; do
  etcdctl role grant-permission "veldon-$NET-$BOARD" readwrite "veldon/$NET/seats/$n/$BOARD"
done
etcdctl role grant-permission "veldon-$NET-$BOARD" read --prefix=true "veldon/$NET/seats/"
etcdctl user add "$BOARD" --interactive=false < "$BOARD.seats.password"
etcdctl user grant-role "$BOARD" "veldon-$NET-$BOARD"
