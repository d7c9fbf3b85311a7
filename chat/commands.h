// The command parser: every committed line passes through it.
#pragma once

#include "core/scanner.h"
#include "chat/line_editor.h"
#include "core/state.h"

namespace veldon {

// Performs the command on d.ed.input, if it is one; changes the input line
// and the editor's flags as the command asks.
void parse_line(Door& d);

// "/V" with node numbers: which nodes get a window.
void select_view(Door& d, WordScanner& words);

}  // namespace veldon
