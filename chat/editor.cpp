#include "chat/editor.h"

#include "screen/chat_screen.h"

namespace veldon {

void prepare_line_editor(Door& d) { d.st.key_step_counter = 0; }

// Until the line editor proper arrives, a chat turn reads keys and ends the
// door on Ctrl-Q, Ctrl-X and Escape.
void chat_step(Door& d) {
  kit::Kit& k = d.kit;
  const NodeEntry& o = d.own();
  k.door_goto(1, std::min(o.current_line + 1, window_height(d) + 1));
  k.door_set_colour(o.text_colour, 0);
  do {
    if (k.door_key_waiting()) {
      d.mark_own_changed();
      const uint8_t key = k.door_read_key();
      if (key == 17 || key == 24 || key == 27) d.st.quit = true;
    }
    ++d.st.key_step_counter;
  } while (d.st.key_step_counter < d.cfg.key_step_limit && !d.st.quit);
  if (d.st.key_step_counter >= d.cfg.key_step_limit) d.st.key_step_counter = 0;
}

void reset_own_window(Door& d) {
  NodeEntry& o = d.own();
  for (auto& line : o.lines) line.clear();
  o.status_text = reset_text;
  o.status_fg = 11;
  o.status_bg = 0;
  o.current_line = 1;
  if constexpr (notice_edition) o.repaint = true;
  d.mark_own_changed();
  const int h = window_height(d);
  for (int r = 1; r <= h; ++r) d.st.row_cache[static_cast<size_t>(r)] = kInvalidRow;
  draw_own_window(d);
}

}  // namespace veldon
