#include "chat/editor.h"

#include <algorithm>

#include "bbs/node_messages.h"
#include "bbs/whos_online.h"
#include "chat/commands.h"
#include "core/pub.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"
#include "screen/private_lines.h"

namespace veldon {

namespace {

constexpr uint8_t kEscape = 27;
const char* const kErase = "\b \b";

std::string& current_slot(const ChatParts& d) {
  NodeEntry& o = d.pub.own();
  return o.record.lines[static_cast<size_t>(std::clamp<int>(o.record.current_line, 1, kLineSlots) - 1)];
}

// The chat screen over the door's parts.
ChatScreen screen_of(const ChatParts& d) { return ChatScreen(d.kit, d.pub, d.st.row_cache); }

}  // namespace

void start_status_flash(const ChatParts& d) {
  if (d.pub.flash().on) return;
  d.pub.start_flash(d.kit.second_of_minute());
  d.redraw_chat();
}

void prepare_line_editor(const ChatParts& d) {
  d.st.key_steps.reset();
  d.ed = LineEditor{};
  d.cmd = CommandState{};
}

int input_row(const ChatParts& d) { return std::min<int>(d.pub.own().record.current_line, window_height(d.pub.window_count())) + 1; }

void chat_step(const ChatParts& d) {
  d.kit.door_goto(d.ed.cursor_col(), input_row(d));
  d.kit.door_set_colour(d.pub.own().record.text_colour, 0);
  bool enter = false;
  if (d.kit.door_key_waiting()) {
    do {
      enter = key_step(d);
    } while (d.st.key_steps.left(d.cfg.key_step_limit) && !enter);
  } else {
    // No key: one step does what the others would, and the count goes on
    // to the limit.
    enter = key_step(d);
    d.st.key_steps.spend(d.cfg.key_step_limit);
  }
  if (enter) commit_line(d);
  (void)d.st.key_steps.end_turn(d.cfg.key_step_limit);
  // The keys waiting are handled: the other nodes see them now rather than
  // after the next pass's read. The record goes first; the caller's own echo
  // leaves with the next wait, a few microseconds later.
  if (d.pub.publish_requested() && d.pub.is_open()) d.pub.publish();
}

namespace {

// The next key as the kit gives it: in the notice edition an escape
// sequence counts as its last byte, taken raw (a lone Escape stays one).
LineEditor::Step feed_next_key(const ChatParts& d) {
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
  return d.ed.feed(key, raw);
}

void act_on(const ChatParts& d, LineEditor::Request r) {
  using R = LineEditor::Request;
  switch (r) {
    case R::kWhosOnline:
      if constexpr (has_whos_online) d.open_subscreen("`Checking Who's In the Pub'", whos_online_screen(d.kit, d.cfg, d.pub, d.node_map()));
      break;
    case R::kNodeMessages:
      if constexpr (has_node_messages)
        d.open_subscreen("`Checking Online Messages'", node_message_screen(d.kit, d.cfg, d.bbs_node()));
      break;
    case R::kQuit:
      d.st.quit = true;
      break;
    case R::kFlash:
      start_status_flash(d);
      break;
    case R::kNone:
      break;
  }
}

}  // namespace

bool key_step(const ChatParts& d) {
  bool committed = false;
  if (d.kit.door_key_waiting()) {
    d.pub.mark_own_changed();
    const LineEditor::Step s = feed_next_key(d);
    act_on(d, s.request);
    std::string echo;
    if (s.typed) echo = shown_text(std::string(1, s.shown));
    for (size_t i = 0; i < s.rub_outs; ++i) echo += kErase;
    if (!echo.empty()) d.kit.door_write(echo);
    if (s.line_changed) current_slot(d) = d.ed.line();
    committed = s.committed;
  }
  if (d.ed.line().empty()) current_slot(d) = " ";
  d.st.key_steps.take();
  return committed;
}

void commit_line(const ChatParts& d) {
  kit::Kit& k = d.kit;
  LineEditor& e = d.ed;
  CommandState& c = d.cmd;
  NodeEntry& o = d.pub.own();
  e.begin_commit();
  d.st.row_cache[static_cast<size_t>(input_row(d))] = kInvalidRow;
  parse_line(d);
  current_slot(d) = e.line();
  if (o.record.current_line > kLineSlots) o.record.current_line = kLineSlots;
  auto advance = [&] {
    if (o.record.current_line == kLineSlots)
      scroll_own_lines(d);
    else
      ++o.record.current_line;
  };
  if (c.advance) {
    advance();
    // A whisper that reaches nobody gets a line for its sender below it.
    if (const std::string notice = whisper_not_found_notice(d.pub.nodes(), d.pub.own_node(), e.line());
        !notice.empty()) {
      current_slot(d) = notice;
      advance();
      c.redraw_request = true;
    }
  }
  const int h = window_height(d.pub.window_count());
  if (h <= o.record.current_line || c.redraw_request) screen_of(d).draw_own_window();
  if (o.record.current_line == kLineSlots) {
    k.door_goto(1, h + 1);
    k.door_write("");
    k.door_clear_eol();
  }
  current_slot(d) = e.start_next_line();
  k.door_set_colour(o.record.text_colour, 0);
  c.redraw_request = false;
  if (c.reset_request) {
    c.reset_request = false;
    reset_own_window(d);
  }
  k.door_goto(1, input_row(d));
  k.door_write(shown_text(current_slot(d)));
  c.advance = true;
}

void scroll_own_lines(const ChatParts& d) {
  NodeEntry& o = d.pub.own();
  for (int i = 0; i + 1 < kLineSlots; ++i) o.record.lines[static_cast<size_t>(i)] = o.record.lines[static_cast<size_t>(i + 1)];
  o.record.lines[kLineSlots - 1].clear();
  d.pub.mark_own_changed();
  screen_of(d).draw_own_window();
}

void reset_own_window(const ChatParts& d) {
  NodeEntry& o = d.pub.own();
  for (auto& line : o.record.lines) line.clear();
  d.pub.set_own_status(reset_text);
  o.record.current_line = 1;
  d.ed.clear();
  if constexpr (notice_edition) o.record.repaint = true;
  const int h = window_height(d.pub.window_count());
  for (int r = 1; r <= h; ++r) d.st.row_cache[static_cast<size_t>(r)] = kInvalidRow;
  d.cmd.advance = true;
  screen_of(d).draw_own_window();
}

}  // namespace veldon
