// The sysop's canned actions (ACTIONS.DAT).
#pragma once

#include <string>

#include "core/state.h"

namespace veldon {

void load_actions(Door& d);

// The action lookup for a slash word that is no command: expands the input
// line when an action has that word and returns true.
bool perform_action(Door& d, const std::string& word);

}  // namespace veldon
