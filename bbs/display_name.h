// The caller's display name, and the build's BBS hooks.
#pragma once

#include "core/state.h"

namespace veldon {

// First and last name from the drop file, cut to 12 characters.
void build_display_name(Door& d);

// The notice edition's online message notice.
void start_online_notice(Door& d);

}  // namespace veldon
