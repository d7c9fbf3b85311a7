// The chat screen: one window per present and visible node, the own one at
// the top, each a status bar over the node's last lines.
#pragma once

#include <string>
#include <string_view>

#include "core/pub.h"
#include "core/state.h"
#include "kit/kit.h"

namespace veldon {

// Line rows per window for a window count of 1 to 10.
int window_height(int window_count);
int window_height(const Door& d);

// The chat screen drawn from the pub through the kit. The row cache holds
// what each of the 45 rows shows, so that only what changed is sent.
class ChatScreen {
 public:
  ChatScreen(kit::Kit& k, Pub& pub, RowCache& rows) : kit_(k), pub_(pub), rows_(rows) {}

  int window_height() const;
  // Every row drawn anew at its next drawing.
  void invalidate();
  // The whole screen: cleared, the own window, then the others' windows.
  void redraw();
  // The windows whose nodes changed. present_changed: a node came or went;
  // true when the layout changed and the whole screen is to be redrawn.
  bool refresh(bool present_changed);
  void draw_status_bar(int n);
  // A node's window from its first row (where the cursor is): the status
  // bar, then its line rows.
  void draw_node_window(int n, int row);
  void draw_own_window();
  // The line rows of a window whose first line row is row (the cursor's).
  void draw_line_rows(int n, int row);
  void render_line(int n, int index, std::string text);
  // The pub's name in its colours.
  void draw_banner();

 private:
  std::string& cache_at(int row);

  kit::Kit& kit_;
  Pub& pub_;
  RowCache& rows_;
};

// The door's chat screen.
ChatScreen chat_screen(Door& d);

void invalidate_row_cache(Door& d);
void draw_status_bar(Door& d, int n);
void draw_node_window(Door& d, int n, int row);
void draw_own_window(Door& d);
// The whole screen, and the chat state.
void redraw_chat_screen(Door& d);
// While the chat is shown; a changed layout asks for the redraw.
void refresh_windows(Door& d, bool present_changed);
void draw_line_rows(Door& d, int n, int row);
void render_line(Door& d, int n, int index, std::string text);

void start_status_flash(Door& d);
void draw_pub_banner(Door& d);

// A time-left text read as a whole number; anything else counts as 0.
int whole_number_or_zero(std::string_view text);

}  // namespace veldon
