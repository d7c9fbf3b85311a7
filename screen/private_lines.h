// Whispers, backstabs and hidden lines: what this node's caller may see of
// another node's line.
#pragma once

#include <array>
#include <string>

#include "core/chat_state.h"

namespace veldon {

// The receiver is the caller own_name on pub node own_node.
std::string visible_form(const std::string& own_name, int own_node, const std::string& line);

// For the sender of a whisper by name that names no caller in the pub: a
// notice (a line for the sender alone) that says who was not found and that
// a name with a blank is whispered to by node number. Empty otherwise.
std::string whisper_not_found_notice(const std::array<NodeEntry, kNodes>& nodes, int own_node,
                                     const std::string& line);

}  // namespace veldon
