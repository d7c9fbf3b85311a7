#include "bbs/invitations.h"

namespace veldon {

// Until the RemoteAccess node files are written, the report says so to the
// sender alone.
void invite_nodes(Door& d) { d.ed.input = "\xff" "Invitations are not available on this BBS yet."; }

}  // namespace veldon
