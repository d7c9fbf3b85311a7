// The line editor: keys into the own window and the own line slots, which
// the polling cycle publishes key by key; Enter hands the line to the
// command parser and commits it.
#pragma once

#include "chat/line_editor.h"
#include "chat/chat_parts.h"
#include "core/chat_state.h"

namespace veldon {

void prepare_line_editor(const ChatParts& d);
void chat_step(const ChatParts& d);
// One key, if one waits; true when it ends the line.
bool key_step(const ChatParts& d);
void commit_line(const ChatParts& d);
void scroll_own_lines(const ChatParts& d);
void reset_own_window(const ChatParts& d);
// The status flash, drawn by the redraw it asks.
void start_status_flash(const ChatParts& d);

// The row of the own window that holds the line being typed.
int input_row(const ChatParts& d);

}  // namespace veldon
