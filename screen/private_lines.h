// Whispers, backstabs and hidden lines: what this node's caller may see of
// another node's line.
#pragma once

#include <string>

#include "core/state.h"

namespace veldon {

std::string visible_form(const Door& d, const std::string& line);

}  // namespace veldon
