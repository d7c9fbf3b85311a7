// The who's-online screen, state 5: who is on line elsewhere on the BBS,
// from USERON.BBS (RemoteAccess) or USERNET.XXX (PCBoard).
#pragma once

#include "core/state.h"

namespace veldon {

// Drawn on the first turn; any key ends it.
void whos_online_turn(Door& d);

void draw_useron_list(Door& d);
void draw_usernet_list(Door& d);

}  // namespace veldon
