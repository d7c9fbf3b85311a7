// Screens shown from the sysop's files: the title with its integrity test,
// and the paged help and action-list screens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"

namespace veldon {

// The total that the VTITLE.ANS shipped with the door adds up to.
extern const long kTitleTotal;

// Adds up a title file's characters the way the door checks it.
long title_total(std::string_view bytes);
bool title_file_intact(const Door& d);
// For the sysop: why the title file fails its test (missing, unreadable, or
// its total against the expected one) and the fix; empty when it passes.
std::string title_file_problem(const Door& d);
void show_title_screen(Door& d);

// A turn of a paged screen; false when its page is not there and the
// screen has left.
bool show_help_page(Door& d);
bool show_action_page(Door& d);
bool show_paged_screen(Door& d, const char* stem);
// The paged screen of the current state (help or action list).
bool show_paged_screen(Door& d);

}  // namespace veldon
