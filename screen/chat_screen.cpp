#include "screen/chat_screen.h"

#include <algorithm>
#include <cctype>

#include "core/pub.h"
#include "kit/bbsfiles/numbers.h"
#include "screen/guard.h"
#include "screen/private_lines.h"

namespace veldon {

namespace {

constexpr int kHeights[10] = {10, 10, 7, 5, 3, 3, 2, 2, 1, 1};
constexpr char kRule = '\xc4';
// Columns for another board's name in a status bar: "Time Left:" less " T:".
constexpr int kBoardRoom = 7;

using kit::Screen;

std::string rules(int n) { return std::string(static_cast<size_t>(std::max(0, n)), kRule); }

}  // namespace

int window_height(int window_count) { return kHeights[std::clamp(window_count, 1, 10) - 1]; }

std::string& ChatScreen::cache_at(int row) { return rows_[static_cast<size_t>(std::clamp(row, 1, kRowCacheRows))]; }

int ChatScreen::window_height() const { return veldon::window_height(pub_.window_count()); }

int whole_number_or_zero(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return static_cast<int>(kit::whole_number(t, 1'000'000).value_or(0));
}

void ChatScreen::invalidate() {
  for (int r = 1; r <= kRowCacheRows; ++r) rows_[static_cast<size_t>(r)] = kInvalidRow;
}

void ChatScreen::draw_status_bar(int n) {
  kit::Kit& k = kit_;
  const NodeEntry& e = pub_.node(n);
  // Guarded as a status text, as the who's-online screens guard names.
  const std::string name = shown_text(cut(guard_status(cut(e.record.name, 12)), 12));
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_write("( ");
  k.door_set_colour(kit::kWhite, kit::kBlack);
  k.door_write(name);
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_write(" )" + rules(12 - static_cast<int>(name.size())));
  const std::string status = shown_text(cut(e.record.status, kStatusCap));
  const int room = 42 - static_cast<int>(status.size());
  const int p = room / 2;
  k.door_write(rules((room % 2 ? 1 : 0) + p) + "(");
  k.door_set_colour(e.record.status_fg, e.record.status_bg);
  k.door_write(status);
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_write(")" + rules(p) + "(");
  std::string minutes;
  if (n == pub_.own_node()) {
    k.door_set_colour(kit::kDarkGrey, kit::kBlack);
    k.door_write("/? HELP");
    const int left = k.door_time_left();
    minutes = std::to_string(left);
    k.door_set_colour(left < 5 ? kit::kLightRed + kit::kBlink : kit::kCyan, kit::kBlack);
    k.door_write(" T:" + minutes);
  } else {
    minutes = shown_text(cut(e.record.time_left, kTimeCap));
    const uint8_t time_fg = whole_number_or_zero(minutes) < 5 ? kit::kLightRed + kit::kBlink : kit::kCyan;
    const std::string& board = pub_.board(n);
    if (board.empty()) {
      k.door_set_colour(time_fg, kit::kBlack);
      k.door_write("Time Left:" + minutes);
    } else {
      // Another board's caller: its name in the room of "Time Left", cut
      // and guarded as a caller's name is.
      const std::string shown = shown_text(cut(guard_status(cut(board, kBoardRoom)), kBoardRoom));
      k.door_write(rules(kBoardRoom - static_cast<int>(shown.size())));
      k.door_set_colour(kit::kWhite, kit::kBlack);
      k.door_write(shown);
      k.door_set_colour(time_fg, kit::kBlack);
      k.door_write(" T:" + minutes);
    }
  }
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_write(")" + rules(4 - static_cast<int>(minutes.size())));
  k.door_set_colour(kit::kWhite, kit::kBlack);
  k.door_write(std::to_string(n));
  k.door_set_colour(kit::kBlue, kit::kBlack);
  k.door_writeln(rules(1));
}

void ChatScreen::draw_node_window(int n, int r) {
  NodeEntry& e = pub_.node(n);
  const bool own = n == pub_.own_node();
  // The name is part of it (length first, so no two differ only in where
  // the name ends): a new caller on a node must not keep the last one's.
  const std::string own_minutes = own ? std::to_string(kit_.door_time_left()) : std::string();
  const std::string& minutes = own ? own_minutes : e.record.time_left;
  const std::string& name = e.record.name;
  const std::string& status = e.record.status;
  // Another board's name, after a byte no text holds, where there is one.
  const std::string& board = pub_.board(n);  // empty for the own node
  const size_t board_size = board.empty() ? 0 : 1 + board.size();
  std::string& cached = cache_at(r);
  // Compared in place: a window's every change comes this way.
  const size_t tail = 1 + name.size() + status.size() + minutes.size();
  const bool same = cached.size() == tail + board_size && cached[0] == static_cast<char>(name.size()) &&
                    cached.compare(1, name.size(), name) == 0 &&
                    cached.compare(1 + name.size(), status.size(), status) == 0 &&
                    cached.compare(1 + name.size() + status.size(), minutes.size(), minutes) == 0 &&
                    (board.empty() || (cached[tail] == '\0' && cached.compare(tail + 1, board.size(), board) == 0));
  if (same && !(notice_edition && e.record.repaint)) {
    kit_.door_goto(1, r + 1);
  } else {
    cached.assign(1, static_cast<char>(name.size()));
    cached += name;
    cached += status;
    cached += minutes;
    if (!board.empty()) {
      cached += '\0';
      cached += board;
    }
    guard_status_text(pub_.node(n));
    draw_status_bar(n);
  }
  draw_line_rows(n, std::min(r + 1, Screen::kDrawRows));
  kit_.door_set_colour(kit::kWhite, kit::kBlack);
  if (notice_edition && !own) e.record.repaint = false;
}

void ChatScreen::draw_own_window() {
  kit_.door_goto(1, 1);
  draw_node_window(pub_.own_node(), 1);
}

void ChatScreen::draw_line_rows(int n, int row) {
  NodeEntry& e = pub_.node(n);
  const int h = window_height();
  const int c = e.record.current_line;
  const int first = h >= c ? 1 : c + 1 - h;
  kit_.door_set_colour(e.record.text_colour, 0);
  for (int i = first; i < first + h; ++i) {
    // The cursor never goes below the drawing area's last row.
    const int r = std::min(row + (i - first), Screen::kDrawRows);
    kit_.door_set_colour(e.record.text_colour, 0);
    std::string& cached = cache_at(r);
    if (i > c) {
      if (cached == " ") return;
      kit_.door_write(" ");
      kit_.door_clear_eol();
      cached = " ";
    } else {
      const std::string& t = e.record.lines[static_cast<size_t>(std::clamp(i, 1, kLineSlots) - 1)];
      const bool repaint = notice_edition && e.record.repaint;
      if (t != cached || repaint) {
        cached = t;
        render_line(n, i, n == pub_.own_node() ? t : visible_form(pub_.own().record.name, pub_.own_node(), t));
        kit_.door_clear_eol();
      }
    }
    if (r < 24) kit_.door_goto(1, r + 1);
  }
}

void ChatScreen::render_line(int n, int index, std::string t) {
  kit::Kit& k = kit_;
  const NodeEntry& e = pub_.node(n);
  t = guard_line(std::move(t));
  const bool typing = n == pub_.own_node() && index == e.record.current_line;
  if (typing || t.find('`') == std::string::npos) {
    // The line being typed echoes exactly what was typed, codes and all.
    k.door_write(shown_text(cut(t, 79)));
  } else {
    int col = 1;
    std::string run;
    auto flush = [&] {
      if (!run.empty()) k.door_write(shown_text(run));
      run.clear();
    };
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '`' && i + 1 < t.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 1])));
        int colour = -1;
        // `1 to `9 and `A to `F: a colour (`0 is none).
        if (kit::hex_digit(c) > 0) colour = kit::hex_digit(c);
        if (c == 'G') colour = e.record.text_colour;
        if (colour >= 0) {
          flush();
          k.door_set_colour(colour, 0);
          ++i;
          continue;
        }
      }
      if (col <= 79) {
        run.push_back(t[i]);
        ++col;
      }
    }
    flush();
  }
  k.door_set_colour(e.record.text_colour, 0);
}

void ChatScreen::redraw() {
  pub_.mark_own_changed();
  kit_.door_clear_screen();
  invalidate();
  draw_own_window();
  const int h = window_height();
  int k = 0;
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = pub_.node(n);
    if (n == pub_.own_node() || !e.present || !e.visible) continue;
    ++k;
    const int row = (h + 1) * k + 1;
    if (row + h > 24) break;  // a stale window count: never draw below row 24
    kit_.door_goto(1, row);
    draw_node_window(n, row);
    e.dirty = false;
  }
}

bool ChatScreen::refresh(bool present_changed) {
  bool redraw = false;
  const int h = window_height();
  int k = 0;
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = pub_.node(n);
    if (n != pub_.own_node()) {
      if (!e.present || !e.visible) continue;
      ++k;
      const int row = (h + 1) * k + 1;
      if (e.dirty && row + h <= 24) {
        kit_.door_goto(1, row);
        draw_node_window(n, row);
        e.dirty = false;
      }
    } else if (present_changed) {
      draw_own_window();
      redraw = true;
    }
  }
  return redraw;
}

void draw_pub_banner(kit::Kit& k, const Pub& pub) {
  using kit::kBlue, kit::kLightBlue;
  const std::pair<int, const char*> parts[] = {{kBlue, "V"},  {kLightBlue, "e"}, {kBlue, "LD"},
                                               {kLightBlue, "o"}, {kBlue, "N"},  {kBlue, " Pub Chat"}};
  for (auto [colour, text] : parts) {
    k.door_set_colour(colour, 0);
    k.door_write(text);
  }
  k.door_set_colour(pub.own().record.text_colour, 0);
}

void ChatScreen::draw_banner() { draw_pub_banner(kit_, pub_); }

}  // namespace veldon
