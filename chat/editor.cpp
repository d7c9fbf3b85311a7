#include "chat/editor.h"

#include <algorithm>

#include "chat/commands.h"
#include "chat/personal.h"
#include "core/polling.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"
#include "screen/private_lines.h"

namespace veldon {

namespace {

constexpr uint8_t kCtrlG = 7, kBackspace = 8, kCtrlJ = 10, kCtrlL = 12, kEnter = 13, kCtrlO = 15,
                  kCtrlQ = 17, kCtrlW = 23, kCtrlX = 24, kEscape = 27, kBlank = 32;
constexpr int kRightMargin = 78;
constexpr size_t kInputCap = 100;
const char* const kErase = "\b \b";

std::string& current_slot(Door& d) {
  NodeEntry& o = d.own();
  return o.record.lines[static_cast<size_t>(std::clamp<int>(o.record.current_line, 1, kLineSlots) - 1)];
}

}  // namespace

void prepare_line_editor(Door& d) {
  d.st.key_step_counter = 0;
  d.ed = EditorState{};
}

int input_row(const Door& d) { return std::min<int>(d.own().record.current_line, window_height(d)) + 1; }

void chat_step(Door& d) {
  d.kit.door_goto(d.ed.cursor_col, input_row(d));
  d.kit.door_set_colour(d.own().record.text_colour, 0);
  if (d.kit.door_key_waiting()) {
    do {
      key_step(d);
    } while (d.st.key_step_counter < d.cfg.key_step_limit && !d.ed.enter);
  } else {
    // No key: one step does what the others would, and the count goes on
    // to the limit.
    key_step(d);
    d.st.key_step_counter =
        static_cast<decltype(d.st.key_step_counter)>(std::max<int>(d.st.key_step_counter, d.cfg.key_step_limit));
  }
  if (d.ed.enter) commit_line(d);
  if (d.st.key_step_counter >= d.cfg.key_step_limit) d.st.key_step_counter = 0;
  // The keys waiting are handled: the other nodes see them now rather than
  // after the next pass's read. The record goes first; the caller's own echo
  // leaves with the next wait, a few microseconds later.
  if (d.st.publish_request && d.db.is_open()) publish_own_record(d);
}

namespace {

// The next key as the editor takes it: in the notice edition an escape
// sequence counts as its last byte (a lone Escape stays one); script mode
// turns capitals into script bytes; Ctrl-L and Ctrl-G type a blank.
uint8_t read_key(Door& d) {
  kit::Kit& k = d.kit;
  uint8_t key = k.door_read_key();
  bool raw = false;
  if constexpr (notice_edition) {
    if (key == kEscape) {
      while (k.door_key_waiting()) {
        key = k.door_read_key();
        raw = true;
      }
    }
  }
  if (!raw) {
    if (d.ed.script_mode && key >= 'A' && key <= 'Z') key = script_byte(static_cast<char>(key));
    if (key == kCtrlL || key == kCtrlG) key = kBlank;
  }
  return key;
}

// The keys that act at once. Returns what goes on to the line: 0 for none,
// Backspace for an Escape (which has erased the line or asked to quit).
uint8_t control_key(Door& d, uint8_t key) {
  EditorState& e = d.ed;
  if (key == kCtrlW) {
    if constexpr (has_whos_online) d.enter_screen("`Checking Who's In the Pub'", kWhosOnline);
    return 0;
  }
  if (key == kCtrlO) {
    if constexpr (has_node_messages) d.enter_screen("`Checking Online Messages'", kNodeMessages);
    return 0;
  }
  if (key == kCtrlQ || key == kCtrlX) {
    d.st.quit = true;
    return 0;
  }
  if (key == kCtrlJ) {
    start_status_flash(d);
    return 0;
  }
  if (key == kEscape) {
    if (!e.input.empty()) {
      std::string erase;
      for (size_t i = 0; i < e.input.size(); ++i) erase += kErase;
      d.kit.door_write(erase);
      e.input.clear();
      e.word.clear();
      e.cursor_col = 1;
    } else {
      d.st.quit = true;
    }
    return kBackspace;
  }
  return key;
}

// Past the right margin the word in progress moves on to the next line
// (unless it fills the whole line); the line ends here either way.
void wrap_line(Door& d, uint8_t key) {
  EditorState& e = d.ed;
  if (!e.word_is_line) {
    std::string erase;
    for (size_t i = 0; i < e.word.size() && !e.input.empty(); ++i) {
      e.input.pop_back();
      erase += kErase;
    }
    if (key == kBlank) erase += kErase;
    d.kit.door_write(erase);
    current_slot(d) = e.input;
  } else {
    e.word.clear();
  }
}

// A typed key: echoed, added to the line and the word in progress. Returns
// Enter where the line wraps, else the key.
uint8_t type_key(Door& d, uint8_t key) {
  EditorState& e = d.ed;
  d.kit.door_write(shown_text(std::string(1, static_cast<char>(key))));
  if (e.input.size() < kInputCap) e.input.push_back(static_cast<char>(key));
  current_slot(d) = e.input;
  ++e.cursor_col;
  if (key == kBlank)
    e.word.clear();
  else
    e.word.push_back(static_cast<char>(key));
  if (e.cursor_col <= kRightMargin) return key;
  wrap_line(d, key);
  return kEnter;
}

void erase_key(Door& d) {
  EditorState& e = d.ed;
  if (e.input.empty()) return;
  d.kit.door_write(kErase);
  e.input.pop_back();
  current_slot(d) = e.input;
  --e.cursor_col;
  if (!e.word.empty()) e.word.pop_back();
}

}  // namespace

void key_step(Door& d) {
  EditorState& e = d.ed;
  if (d.kit.door_key_waiting()) {
    d.mark_own_changed();
    uint8_t key = control_key(d, read_key(d));
    if (key == kEnter) e.word.clear();
    if (key != kBackspace && key != kEnter && key != 0) key = type_key(d, key);
    if (key == kBackspace) erase_key(d);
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
  if (o.record.current_line > kLineSlots) o.record.current_line = kLineSlots;
  auto advance = [&] {
    if (o.record.current_line == kLineSlots)
      scroll_own_lines(d);
    else
      ++o.record.current_line;
  };
  if (e.advance) {
    advance();
    // A whisper that reaches nobody gets a line for its sender below it.
    if (const std::string notice = whisper_not_found_notice(d, e.input); !notice.empty()) {
      current_slot(d) = notice;
      advance();
      e.redraw_request = true;
    }
  }
  const int h = window_height(d);
  if (h <= o.record.current_line || e.redraw_request) draw_own_window(d);
  if (o.record.current_line == kLineSlots) {
    k.door_goto(1, h + 1);
    k.door_write("");
    k.door_clear_eol();
  }
  e.input = e.word;
  current_slot(d) = e.input;
  e.word_is_line = true;
  k.door_set_colour(o.record.text_colour, 0);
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
  for (int i = 0; i + 1 < kLineSlots; ++i) o.record.lines[static_cast<size_t>(i)] = o.record.lines[static_cast<size_t>(i + 1)];
  o.record.lines[kLineSlots - 1].clear();
  d.mark_own_changed();
  draw_own_window(d);
}

void reset_own_window(Door& d) {
  NodeEntry& o = d.own();
  EditorState& e = d.ed;
  for (auto& line : o.record.lines) line.clear();
  d.set_own_status(reset_text);
  o.record.current_line = 1;
  e.input.clear();
  e.word.clear();
  e.word_is_line = true;
  e.cursor_col = 1;
  if constexpr (notice_edition) o.record.repaint = true;
  const int h = window_height(d);
  for (int r = 1; r <= h; ++r) d.st.row_cache[static_cast<size_t>(r)] = kInvalidRow;
  e.advance = true;
  draw_own_window(d);
}

}  // namespace veldon
