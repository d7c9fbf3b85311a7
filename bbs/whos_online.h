// The who's-online screen: who is on line elsewhere on the BBS, from
// USERON.BBS (RemoteAccess) or USERNET.XXX (PCBoard).
#pragma once

#include <memory>

#include "core/state.h"
#include "core/subscreen.h"

namespace veldon {

// Drawn on the first turn; any key ends it.
std::unique_ptr<SubScreen> whos_online_screen(Door& d);

void draw_useron_list(Door& d);
void draw_usernet_list(Door& d);

}  // namespace veldon
