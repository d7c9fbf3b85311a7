// The line editor: keys into the own window and the own line slots, which
// the polling cycle publishes key by key; Enter hands the line to the
// command parser and commits it.
#pragma once

#include "chat/line_editor.h"
#include "core/state.h"

namespace veldon {

void prepare_line_editor(Door& d);
void chat_step(Door& d);
// One key, if one waits; true when it ends the line.
bool key_step(Door& d);
void commit_line(Door& d);
void scroll_own_lines(Door& d);
void reset_own_window(Door& d);
// The status flash, drawn by the redraw it asks.
void start_status_flash(Door& d);

// The row of the own window that holds the line being typed.
int input_row(const Door& d);

}  // namespace veldon
