#include "chat/editor.h"

#include <algorithm>

#include "chat/commands.h"
#include "chat/personal.h"
#include "core/polling.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"

namespace veldon {

namespace {

constexpr uint8_t kCtrlG = 7, kBackspace = 8, kCtrlJ = 10, kCtrlL = 12, kEnter = 13, kCtrlO = 15,
                  kCtrlQ = 17, kCtrlW = 23, kCtrlX = 24, kEscape = 27, kBlank = 32;
constexpr int kRightMargin = 78;
constexpr size_t kInputCap = 100;
const char* const kErase = "\b \b";

std::string& current_slot(Door& d) {
  NodeEntry& o = d.own();
  return o.lines[static_cast<size_t>(std::clamp<int>(o.current_line, 1, kLineSlots) - 1)];
}

[[maybe_unused]] void open_subscreen(Door& d, const char* status, int state) {
  d.set_own_status(status);
  d.st.state = state;
}

}  // namespace

void prepare_line_editor(Door& d) {
  d.st.key_step_counter = 0;
  d.ed = EditorState{};
}

int input_row(const Door& d) { return std::min<int>(d.own().current_line, window_height(d)) + 1; }

void chat_step(Door& d) {
  d.kit.door_goto(d.ed.cursor_col, input_row(d));
  d.kit.door_set_colour(d.own().text_colour, 0);
  do {
    key_step(d);
  } while (d.st.key_step_counter < d.cfg.key_step_limit && !d.ed.enter);
  if (d.ed.enter) commit_line(d);
  if (d.st.key_step_counter >= d.cfg.key_step_limit) d.st.key_step_counter = 0;
  // The keys waiting are handled: the other nodes see them now rather than
  // after the next pass's read, and never before the caller's own echo.
  if (d.st.publish_request && d.db.is_open()) {
    d.kit.door_flush();
    publish_own_record(d);
  }
}

void key_step(Door& d) {
  kit::Kit& k = d.kit;
  EditorState& e = d.ed;
  if (k.door_key_waiting()) {
    d.mark_own_changed();
    uint8_t key = k.door_read_key();
    bool raw = false;
    if constexpr (notice_edition) {
      // An escape sequence counts as its last byte; a lone Escape stays one.
      if (key == kEscape) {
        while (k.door_key_waiting()) {
          key = k.door_read_key();
          raw = true;
        }
      }
    }
    if (!raw) {
      if (e.script_mode && key >= 'A' && key <= 'Z') key = script_byte(static_cast<char>(key));
      if (key == kCtrlL || key == kCtrlG) key = kBlank;
    }
    if (key == kCtrlW) {
      if constexpr (has_whos_online) open_subscreen(d, "`Checking Who's In the Pub'", kWhosOnline);
      key = 0;
    } else if (key == kCtrlO) {
      if constexpr (has_node_messages) open_subscreen(d, "`Checking Online Messages'", kNodeMessages);
      key = 0;
    } else if (key == kCtrlQ || key == kCtrlX) {
      d.st.quit = true;
      key = 0;
    } else if (key == kCtrlJ) {
      start_status_flash(d);
      key = 0;
    }
    if (key == kEnter) e.word.clear();
    if (key == kEscape) {
      if (!e.input.empty()) {
        std::string erase;
        for (size_t i = 0; i < e.input.size(); ++i) erase += kErase;
        k.door_write(erase);
        e.input.clear();
        e.word.clear();
        e.cursor_col = 1;
      } else {
        d.st.quit = true;
      }
      key = kBackspace;
    }
    if (key != kBackspace && key != kEnter && key != 0) {
      k.door_write(shown_text(std::string(1, static_cast<char>(key))));
      if (e.input.size() < kInputCap) e.input.push_back(static_cast<char>(key));
      current_slot(d) = e.input;
      ++e.cursor_col;
      if (key == kBlank)
        e.word.clear();
      else
        e.word.push_back(static_cast<char>(key));
      if (e.cursor_col > kRightMargin) {
        if (!e.word_is_line) {
          // The word in progress moves on to the next line.
          std::string erase;
          for (size_t i = 0; i < e.word.size() && !e.input.empty(); ++i) {
            e.input.pop_back();
            erase += kErase;
          }
          if (key == kBlank) erase += kErase;
          k.door_write(erase);
          current_slot(d) = e.input;
        } else {
          e.word.clear();
        }
        key = kEnter;
      }
    }
    if (key == kBackspace && !e.input.empty()) {
      k.door_write(kErase);
      e.input.pop_back();
      current_slot(d) = e.input;
      --e.cursor_col;
      if (!e.word.empty()) e.word.pop_back();
    }
    e.word_is_line = e.word.size() == e.input.size();
    e.enter = key == kEnter;
  }
  if (e.input.empty()) current_slot(d) = " ";
  ++d.st.key_step_counter;
}

void commit_line(Door& d) {
  kit::Kit& k = d.kit;
  EditorState& e = d.ed;
  NodeEntry& o = d.own();
  e.enter = false;
  e.cursor_col = 1;
  d.st.row_cache[static_cast<size_t>(input_row(d))] = kInvalidRow;
  if (e.word_is_line) e.word.clear();
  parse_line(d);
  current_slot(d) = e.input;
  if (o.current_line > kLineSlots) o.current_line = kLineSlots;
  if (e.advance) {
    if (o.current_line == kLineSlots)
      scroll_own_lines(d);
    else
      ++o.current_line;
  }
  const int h = window_height(d);
  if (h <= o.current_line || e.redraw_request) draw_own_window(d);
  if (o.current_line == kLineSlots) {
    k.door_goto(1, h + 1);
    k.door_write("");
    k.door_clear_eol();
  }
  e.input = e.word;
  current_slot(d) = e.input;
  e.word_is_line = true;
  k.door_set_colour(o.text_colour, 0);
  e.redraw_request = false;
  if (e.reset_request) {
    e.reset_request = false;
    reset_own_window(d);
  }
  k.door_goto(e.cursor_col, input_row(d));
  const std::string carried = current_slot(d);
  k.door_write(shown_text(carried));
  e.cursor_col = static_cast<int>(carried.size()) + 1;
  e.advance = true;
}

void scroll_own_lines(Door& d) {
  NodeEntry& o = d.own();
  for (int i = 0; i + 1 < kLineSlots; ++i) o.lines[static_cast<size_t>(i)] = o.lines[static_cast<size_t>(i + 1)];
  o.lines[kLineSlots - 1].clear();
  d.mark_own_changed();
  draw_own_window(d);
}

void reset_own_window(Door& d) {
  NodeEntry& o = d.own();
  EditorState& e = d.ed;
  for (auto& line : o.lines) line.clear();
  d.set_own_status(reset_text);
  o.current_line = 1;
  e.input.clear();
  e.word.clear();
  e.word_is_line = true;
  e.cursor_col = 1;
  if constexpr (notice_edition) o.repaint = true;
  const int h = window_height(d);
  for (int r = 1; r <= h; ++r) d.st.row_cache[static_cast<size_t>(r)] = kInvalidRow;
  e.advance = true;
  draw_own_window(d);
}

}  // namespace veldon
