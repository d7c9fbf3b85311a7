// The caller's side of the chat: keys into the own window and line slots.
#pragma once

#include "door/state.h"

namespace veldon {

void prepare_line_editor(Door& d);
void chat_step(Door& d);
void reset_own_window(Door& d);

}  // namespace veldon
