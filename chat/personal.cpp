#include "chat/personal.h"

#include <algorithm>

#include "core/scanner.h"

namespace veldon {

namespace {

constexpr size_t kStatusWords = 38;  // room inside the two frame characters
constexpr size_t kMemorisedCap = 100;
constexpr size_t kNoticeCap = 80;

// Look-alike bytes of the PC character set for A to Z.
constexpr uint8_t kScript[26] = {
    0x92, 0xE1, 0x80, 0xEB, 0xEE, 0x9F, 0x47, 0x48, 0xAD, 0xF5, 0x4B, 0x9C, 0x4D,
    0xEF, 0xE9, 0x50, 0x51, 0xE2, 0x24, 0xC2, 0x9A, 0x56, 0x57, 0x25, 0x9D, 0xF2,
};

// The input line from the scan position to its end.
std::string rest_of_input(const Door& d) {
  const std::string& in = d.ed.input;
  return in.substr(std::min(std::max<size_t>(d.scan.pos, 1) - 1, in.size()));
}

}  // namespace

void set_status_text(Door& d) {
  EditorState& e = d.ed;
  e.redraw_request = true;
  e.advance = false;
  const std::string text = "`" + cut(rest_of_input(d), kStatusWords) + "'";
  // The flash goes on; its end shows the new text.
  d.set_own_status(text, kStatusFg, kStatusBg, true);
  e.input.clear();
}

void toggle_script_mode(Door& d, const std::string& command_word) {
  EditorState& e = d.ed;
  e.redraw_request = true;
  // Forced before the inversion, so "/ASCII" leaves script mode on and
  // "/ALPHA" leaves it off; callers know the commands this way round.
  if (command_word == "/ASCII") e.script_mode = false;
  if (command_word == "/ALPHA") e.script_mode = true;
  e.script_mode = !e.script_mode;
  e.input = e.script_mode ? "\xff" "Script Text enabled" : "\xff" "Script Text disabled";
}

void set_text_colour(Door& d) {
  EditorState& e = d.ed;
  NodeEntry& o = d.own();
  e.redraw_request = true;
  e.advance = false;
  const int colour = decimal_in_range(next_word(d, e.input), 1, 15);
  if (colour > 0) o.record.text_colour = static_cast<uint8_t>(colour);
  if constexpr (notice_edition) o.record.repaint = true;
  d.mark_own_changed();
  e.input.clear();
  d.st.state = kRedraw;
}

void memorise_text(Door& d) {
  EditorState& e = d.ed;
  if (d.scan.pos <= e.input.size()) e.memorised = cut(rest_of_input(d), kMemorisedCap);
  e.input = cut("\xff" "Stored: " + e.memorised, kNoticeCap);
  e.redraw_request = true;
}

uint8_t script_byte(char capital) {
  if (capital < 'A' || capital > 'Z') return static_cast<uint8_t>(capital);
  return kScript[capital - 'A'];
}

}  // namespace veldon
