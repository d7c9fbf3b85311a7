// The sysop's canned actions (ACTIONS.DAT).
#pragma once

#include "door/state.h"

namespace veldon {

void load_actions(Door& d);

}  // namespace veldon
