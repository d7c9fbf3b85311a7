#include "actions/actions.h"

namespace veldon {

// The action table is empty until the action file is read.
void load_actions(Door&) {}

bool perform_action(Door&, const std::string&) { return false; }

}  // namespace veldon
