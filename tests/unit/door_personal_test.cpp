// Status text, script mode, text colour and the memorised text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chat/commands.h"
#include "chat/editor.h"
#include "chat/personal.h"
#include "screen/private_lines.h"
#include "door/door.h"
#include "screen/chat_screen.h"
#include "support.h"

using namespace veldon;

namespace {

class Personal : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    open_link(6);
    door->pub.set_own_node(6);
    init_door_state(*door);
    door->st.redraw_due = false;
    door->pub.own().record.text_colour = 9;
  }
  void parse(const std::string& line) {
    door->cmd.advance = true;
    door->cmd.redraw_request = false;
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
  }
};

TEST_F(Personal, StatusTextIsTheRestOfTheLineFramed) {
  const std::string fifty(50, 's');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/STATUS Out to lunch", "`Out to lunch'"},
      {"/st  two blanks ", "` two blanks '"},  // the blank after the command word is the only one taken
      {"/STATUS", "`'"},
      {"/STATUS ", "`'"},
      {"/ST " + fifty, "`" + fifty.substr(0, 38) + "'"},
      {"/ST \x82\xff`4x", "`\x82\xff`4x'"},
  };
  for (const auto& [line, status] : cases) {
    SCOPED_TRACE(line);
    door->pub.own().record.status_fg = 31;
    door->pub.own().record.status_bg = 1;
    door->pub.clear_publish_request();
    parse(line);
    EXPECT_EQ(door->pub.own().record.status, status);
    EXPECT_LE(door->pub.own().record.status.size(), 40u);
    EXPECT_EQ(door->pub.own().record.status_fg, 11);
    EXPECT_EQ(door->pub.own().record.status_bg, 0);
    EXPECT_EQ(door->ed.line(), "");
    EXPECT_FALSE(door->cmd.advance);
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_TRUE(door->pub.own().dirty);
    EXPECT_TRUE(door->pub.publish_requested());
  }
}

TEST_F(Personal, StatusTextDuringAFlashShowsWhenTheFlashEnds) {
  door->pub.own().record.status = "`old'";
  door->pub.own().record.status_fg = 5;
  start_status_flash(chat_parts(*door));
  ASSERT_TRUE(door->pub.flash().on);
  const NodeEntry flashing = door->pub.own();
  parse("/STATUS back soon");
  EXPECT_TRUE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, flashing.record.status);
  EXPECT_EQ(door->pub.own().record.status_fg, flashing.record.status_fg);
  EXPECT_EQ(door->pub.own().record.status_bg, flashing.record.status_bg);
  io.clock += 3;
  end_status_flash_if_due(*door);
  EXPECT_FALSE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status, "`back soon'");
  EXPECT_EQ(door->pub.own().record.status_fg, 11);
  EXPECT_EQ(door->pub.own().record.status_bg, 0);
}

TEST_F(Personal, ScriptModeCommands) {
  // "/ASCII" forces off before the toggle and "/ALPHA" forces on: the
  // other way round from what the names suggest.
  const std::vector<std::pair<std::string, bool>> steps = {
      {"/script", true}, {"/AA", false},    {"/ascii", true}, {"/ASCII", true},
      {"/Alpha", false}, {"/ALPHA", false}, {"/aa x", true},  {"/ALPHA", false},
  };
  for (const auto& [line, on] : steps) {
    SCOPED_TRACE(line);
    parse(line);
    EXPECT_EQ(door->ed.script_mode(), on);
    EXPECT_EQ(door->ed.line(), on ? "\xff" "Script Text enabled" : "\xff" "Script Text disabled");
    EXPECT_TRUE(door->cmd.advance);  // the notice is committed as a line
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_EQ(visible_form(door->pub.own().record.name, door->pub.own_node(), door->ed.line()),
              "");  // and only the sender sees it
  }
}

TEST_F(Personal, ScriptTable) {
  // One byte for each capital, A to M on the first row and N to Z on the second, looked up by the
  // letter's distance from A.
  const std::string expected =
      "\x92\xe1\x80\xeb\xee\x9f\x47\x48\xad\xf5\x4b\x9c\x4d"
      "\xef\xe9\x50\x51\xe2\x24\xc2\x9a\x56\x57\x25\x9d\xf2";
  for (char c = 'A'; c <= 'Z'; ++c) {
    SCOPED_TRACE(std::string(1, c));
    // Compared as unsigned bytes, because a plain char above 127 may be negative.
    EXPECT_EQ(script_byte(c), static_cast<uint8_t>(expected[static_cast<size_t>(c - 'A')]));
  }
  // Anything but a capital passes unchanged.
  for (char c : {'a', 'z', '0', ' ', '@', '[', '\xff', '\x00'}) EXPECT_EQ(script_byte(c), static_cast<uint8_t>(c));
}

TEST_F(Personal, TextColour) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"/COL 15", 15}, {"/col 1", 1},    {"/Colour 12", 12}, {"/COLOR  3", 3},
      {"/COL 07", 7},  {"/COL 0", 9},    {"/COL 16", 9},     {"/COL -1", 9},
      {"/COL abc", 9}, {"/COL", 9},      {"/COL 1a", 9},     {"/COL 99999999999999999999", 9},
  };
  for (const auto& [line, colour] : cases) {
    SCOPED_TRACE(line);
    door->pub.own().record.text_colour = 9;
    door->pub.own().record.repaint = false;
    door->st.redraw_due = false;
    parse(line);
    EXPECT_EQ(door->pub.own().record.text_colour, colour);
    EXPECT_TRUE(clears(next_turn()));  // redrawn even when nothing changed
    EXPECT_EQ(door->ed.line(), "");
    EXPECT_FALSE(door->cmd.advance);
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_EQ(door->pub.own().record.repaint, notice_edition);
  }
}

TEST_F(Personal, MemorisedText) {
  const std::string long_text(95, 'm');
  struct Step {
    std::string line, memorised, notice;
  };
  const std::vector<Step> steps = {
      {"/MEM", "", "\xff" "Stored: "},
      {"/mem x", "x", "\xff" "Stored: x"},  // one character at the end of the line
      {"/mem hello there", "hello there", "\xff" "Stored: hello there"},
      {"/MEM", "hello there", "\xff" "Stored: hello there"},  // without text: the earlier one again
      {"/MEM ", "hello there", "\xff" "Stored: hello there"},
      {"/rem  two", " two", "\xff" "Stored:  two"},
      {"/MEMORIZE " + long_text, long_text, "\xff" "Stored: " + long_text.substr(0, 71)},
      {"/REMEMBER \xff\x01", "\xff\x01", "\xff" "Stored: \xff\x01"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    parse(s.line);
    EXPECT_EQ(door->cmd.memorised, s.memorised);
    EXPECT_EQ(door->ed.line(), s.notice);
    EXPECT_LE(door->ed.line().size(), 80u);
    EXPECT_TRUE(door->cmd.advance);
    EXPECT_TRUE(door->cmd.redraw_request);
  }
}

TEST_F(Personal, MemorisedTextKeepsAtMostAHundredCharacters) {
  door->ed.set_line("/MEM " + std::string(150, 'q'));
  WordScanner words(door->ed.line());
  words.next();
  memorise_text(chat_parts(*door), words);
  EXPECT_EQ(door->cmd.memorised, std::string(100, 'q'));
}

// Whatever a caller types, the parser keeps every field within its size.
TEST_F(Personal, AnyLineKeepsTheFieldsInRange) {
  const std::string alphabet = "/ _-#0123456789VSTMCOLAEHRWQXZvstmcolh\xff\x01\x82`'";
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    const size_t n = rng() % 101;
    // Mostly command words, so that the arguments are exercised.
    static const char* const words[] = {"/V", "/ST", "/COL", "/MEM", "/SCRIPT", "/R", "/HELP", "/C", "/Q", "/WHO", "/O", "/CALL", "-", "#"};
    if (rng() % 4) line = words[rng() % (sizeof words / sizeof *words)];
    while (line.size() < n) line.push_back(alphabet[rng() % alphabet.size()]);
    SCOPED_TRACE(line);
    door->subscreen.reset();
    door->st.redraw_due = false;
    door->st.quit = false;
    parse(line);
    ASSERT_LE(door->pub.own().record.status.size(), 40u);
    ASSERT_LE(door->cmd.memorised.size(), 100u);
    ASSERT_LE(door->ed.line().size(), 100u);
    ASSERT_GE(door->pub.own().record.text_colour, 1);
    ASSERT_LE(door->pub.own().record.text_colour, 15);
    ASSERT_GE(door->pub.window_count(), 1);
    ASSERT_LE(door->pub.window_count(), 10);
    (void)visible_form(door->pub.own().record.name, door->pub.own_node(), line);
  }
}

}  // namespace
