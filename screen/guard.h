// Texts that would start an EMSI handshake or a ZModem transfer in a
// caller's terminal program never reach a caller.
#pragma once

#include <string>

#include "door/state.h"

namespace veldon {

// What a line becomes when it is drawn.
std::string guard_line(std::string text);
// What a status text becomes; written back into the node table.
std::string guard_status(std::string text);
void guard_status_text(Door& d, int n);

}  // namespace veldon
