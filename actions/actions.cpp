#include "actions/actions.h"

namespace veldon {

void load_actions(Door&) {}

}  // namespace veldon
