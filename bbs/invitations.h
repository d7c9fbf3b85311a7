// "/CALL" and "/INVITE" (RemoteAccess builds): invitation lines written into
// the node message files of callers elsewhere on the BBS.
#pragma once

#include <string>

#include "core/scanner.h"
#include "core/config.h"
#include "core/node_map.h"
#include "core/pub.h"
#include "kit/kit.h"

namespace veldon {

// Writes one invitation per node whose caller can be invited; the report,
// which replaces the input line (empty: the line stays as typed).
std::string invite_nodes(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map, WordScanner& words);

// The line written for an invitation from `name`, CR LF included.
std::string invitation_line(const std::string& name);
// Replaces node n's NODE<n>.RA (reusing its spelling in any case) by a file
// of one invitation from `from` (the own display name). A failure leaves the
// old file as it was and is told to the sysop alone.
void write_invitation(kit::Kit& k, const Config& cfg, const std::string& from, int n);

}  // namespace veldon
