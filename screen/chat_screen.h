// The chat screen: one window per present and visible node, the own one at
// the top, each a status bar over the node's last lines.
#pragma once

#include <string>
#include <string_view>

#include "core/pub.h"
#include "core/chat_state.h"
#include "kit/kit.h"

namespace veldon {

// Line rows per window for a window count of 1 to 10.
int window_height(int window_count);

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

// The pub's name in its colours, then the own text colour.
void draw_pub_banner(kit::Kit& k, const Pub& pub);

// A time-left text read as a whole number; anything else counts as 0.
int whole_number_or_zero(std::string_view text);

}  // namespace veldon
