// The command parser: every committed line passes through it.
#pragma once

#include "core/scanner.h"
#include "chat/line_editor.h"
#include "chat/chat_parts.h"
#include "core/chat_state.h"

namespace veldon {

// Performs the command on d.ed.input, if it is one; changes the input line
// and the editor's flags as the command asks.
void parse_line(const ChatParts& d);

// "/V" with node numbers: which nodes get a window.
void select_view(const ChatParts& d, WordScanner& words);

}  // namespace veldon
