// Invitations of callers elsewhere on the BBS (RemoteAccess builds).
#pragma once

#include "core/state.h"

namespace veldon {

// "/CALL" and "/INVITE": replaces the input line by the invitation's report.
void invite_nodes(Door& d);

}  // namespace veldon
