// The caller's display name: the drop file's name, in the BBS builds taken
// from the BBS's node status file when it has an entry for the own node.
#pragma once

#include "core/state.h"

namespace veldon {

inline constexpr size_t kDisplayNameLength = 12;

// First and last name from the drop file, then (RemoteAccess: always;
// PCBoard: with the name option on) the node's entry name; cut to 12.
// Node 0 keeps the drop-file name.
void build_display_name(Door& d);

}  // namespace veldon
