// Whispers, backstabs and hidden lines: what this node's caller may see of
// another node's line.
#pragma once

#include <string>

#include "core/state.h"

namespace veldon {

std::string visible_form(const Door& d, const std::string& line);

// For the sender of a whisper by name that names no caller in the pub: a
// notice (a line for the sender alone) that says who was not found and that
// a name with a blank is whispered to by node number. Empty otherwise.
std::string whisper_not_found_notice(const Door& d, const std::string& line);

}  // namespace veldon
