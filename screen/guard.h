// Texts that would start an EMSI handshake or a ZModem transfer in a
// caller's terminal program never reach a caller.
#pragma once

#include <string>

#include "core/chat_state.h"

namespace veldon {

// What a line becomes when it is drawn.
std::string guard_line(std::string text);
// What a status text becomes; written back into the node table.
std::string guard_status(std::string text);
void guard_status_text(NodeEntry& e);

// A text as it may be sent to a terminal: control bytes (0 to 31 and 127),
// which would move the cursor or answer back, show as '.'.
std::string shown_text(std::string_view text);

}  // namespace veldon
