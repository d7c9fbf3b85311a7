// NODEOFFSET ANY: the seat the door asks its board's relay for at start-up,
// and the look at that connection in the main loop.
#pragma once

#include "door/state.h"
#include "pubdb/seat_client.h"

namespace veldon {

// Asks for a seat for the caller on BBS node bbs_node; with one, it is the
// own pub node (the BBS's own files keep bbs_node). Every other answer ends
// the door: full with exit code 4, no seat to be had with exit code 1.
void take_seat(Door& d, SeatConnection& seat, int bbs_node);

// The connection of a seat held, looked at without waiting: a seat lost,
// or a relay gone, ends the door as any ending does.
void watch_seat(Door& d, SeatConnection& seat);

}  // namespace veldon
