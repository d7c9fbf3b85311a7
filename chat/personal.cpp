#include "chat/personal.h"

#include <algorithm>

#include "core/scanner.h"

namespace veldon {

namespace {

constexpr size_t kStatusWords = 38;  // room inside the two frame characters
constexpr size_t kMemorisedCap = 100;
constexpr size_t kNoticeCap = 80;

}  // namespace

void set_status_text(const ChatParts& d, const WordScanner& words) {
  CommandState& c = d.cmd;
  c.redraw_request = true;
  c.advance = false;
  const std::string text = "`" + cut(words.rest(), kStatusWords) + "'";
  // The flash goes on; its end shows the new text.
  d.pub.set_own_status(text, kStatusFg, kStatusBg, true);
  d.ed.set_line("");
}

void toggle_script_mode(LineEditor& e, CommandState& c, const std::string& command_word) {
  c.redraw_request = true;
  // Forced before the inversion, so "/ASCII" leaves script mode on and
  // "/ALPHA" leaves it off; callers know the commands this way round.
  bool on = e.script_mode();
  if (command_word == "/ASCII") on = false;
  if (command_word == "/ALPHA") on = true;
  e.set_script_mode(!on);
  e.set_line(e.script_mode() ? "\xff" "Script Text enabled" : "\xff" "Script Text disabled");
}

void set_text_colour(const ChatParts& d, WordScanner& words) {
  CommandState& c = d.cmd;
  NodeEntry& o = d.pub.own();
  c.redraw_request = true;
  c.advance = false;
  const int colour = decimal_in_range(words.next(), 1, 15);
  if (colour > 0) o.record.text_colour = static_cast<uint8_t>(colour);
  if constexpr (notice_edition) o.record.repaint = true;
  d.pub.mark_own_changed();
  d.ed.set_line("");
  d.redraw_chat();
}

void memorise_text(const ChatParts& d, const WordScanner& words) {
  CommandState& c = d.cmd;
  if (words.more()) c.memorised = cut(words.rest(), kMemorisedCap);
  d.ed.set_line(cut("\xff" "Stored: " + c.memorised, kNoticeCap));
  c.redraw_request = true;
}

}  // namespace veldon
