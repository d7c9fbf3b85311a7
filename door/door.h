// Start-up, the main loop and the exit handler.
#pragma once

#include <string>
#include <vector>

#include "chat/chat_parts.h"
#include "door/state.h"
#include "screen/chat_screen.h"

namespace veldon {

// Runs the door until it ends; returns the exit code.
int door_main(Door& d, const std::vector<std::string>& args, const char* veldon_env);

// The chat's parts of the door.
ChatParts chat_parts(Door& d);
// The chat screen over the door's kit, pub and row cache.
ChatScreen chat_screen(Door& d);
// The whole screen, and the chat state: no redraw due.
void redraw_chat_screen(Door& d);
// While the chat is shown; a changed layout asks for the redraw.
void refresh_windows(Door& d, bool present_changed);

// The pieces, for the tests.
void init_door_state(Door& d);
void ask_node_question(Door& d);
void open_pub_database(Door& d);
void main_loop_pass(Door& d);
// The pass's turn of what is shown: the sub-screen's, the chat's redraw or
// the chat's keys.
void screen_turn(Door& d);
// One polling cycle, then what it changed drawn: the row cache forgotten when
// a node came or went, and the windows refreshed while the chat is shown.
// The loop's alone: no screen function reads the pub's file.
void poll_and_refresh(Door& d);
void chat_exit_handler(Door& d);
// A turn of the sub-screen shown, if one is: the key-step budget counts its
// look for a key.
void subscreen_turn(Door& d);
// What a pass shows: a sub-screen, the chat's redraw or the chat. A pass that
// changes it is followed by the next at once.
struct PassView {
  const SubScreen* subscreen;
  bool redraw;
  bool operator==(const PassView&) const = default;
};
PassView view_of(const Door& d);
void end_status_flash_if_due(Door& d);
void ten_second_tasks(Door& d);
// Whole seconds of the wall clock until the next timer of the main loop (the
// end of a status flash, the ten-second tasks) is due; 0 when none runs.
int seconds_to_next_timer(Door& d);

// Seconds from `start` to `now` on the clock's second of the minute.
int seconds_since(int start, int now);

}  // namespace veldon
