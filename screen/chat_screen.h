// The chat screen: one window per present and visible node, the own one at
// the top, each a status bar over the node's last lines.
#pragma once

#include "core/state.h"

namespace veldon {

// Line rows per window for a window count of 1 to 10.
int window_height(int window_count);
int window_height(const Door& d);

void invalidate_row_cache(Door& d);

void draw_status_bar(Door& d, int n);
// A node's window from its first row (where the cursor is): the status bar,
// then its line rows.
void draw_node_window(Door& d, int n, int row);
void draw_own_window(Door& d);
void redraw_chat_screen(Door& d);
// present_changed: the polling cycle saw a node come or go.
void refresh_windows(Door& d, bool present_changed);
// The line rows of a window whose first line row is row (the cursor's).
void draw_line_rows(Door& d, int n, int row);
void render_line(Door& d, int n, int index, std::string text);

void start_status_flash(Door& d);
void draw_pub_banner(Door& d);

// A time-left text read as a whole number; anything else counts as 0.
int whole_number_or_zero(std::string_view text);

}  // namespace veldon
