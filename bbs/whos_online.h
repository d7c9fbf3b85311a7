// The who's-online screen: who is on line elsewhere on the BBS, from
// USERON.BBS (RemoteAccess) or USERNET.XXX (PCBoard).
#pragma once

#include <memory>

#include "core/config.h"
#include "core/node_map.h"
#include "core/pub.h"
#include "kit/kit.h"
#include "core/subscreen.h"

namespace veldon {

// Drawn on the first turn; any key ends it.
// The callers on BBS nodes 1 to 9, those in the pub found through the map.
std::unique_ptr<SubScreen> whos_online_screen(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map);

void draw_useron_list(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map);
void draw_usernet_list(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map);

}  // namespace veldon
