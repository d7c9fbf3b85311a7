// The caller's display name: the drop file's name, in the BBS builds taken
// from the BBS's node status file when it has an entry for the own node.
#pragma once

#include <string>

#include "core/build.h"
#include "core/config.h"
#include "kit/kit.h"

namespace veldon {

inline constexpr size_t kDisplayNameLength = 12;

// First and last name from the drop file, then (RemoteAccess: always;
// PCBoard: with the name option on) BBS node bbs_node's entry name; cut to
// 12. Node 0 keeps the drop-file name.
std::string display_name(const kit::Kit& k, const Config& cfg, int bbs_node);

}  // namespace veldon
