// The line editor: typing, wrapping at the margin, committing, the control keys.
#include <gtest/gtest.h>

#include "chat/editor.h"
#include "screen/chat_screen.h"
#include "support.h"

using namespace veldon;

namespace {

class Editor : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1);
  }
  const std::string& slot(int k) { return door->pub.own().record.lines[static_cast<size_t>(k - 1)]; }
  int line() { return door->pub.own().record.current_line; }
  size_t mark() { return io.sent.size(); }
};

TEST_F(Editor, TypedKeysAreEchoedAndPublishedOneByOne) {
  type_keys("h");
  EXPECT_EQ(slot(1), "h");
  EXPECT_EQ(record(3).lines[0], "h");
  const uint16_t seq = record(3).sequence;
  const size_t m = mark();
  type_keys("i");
  EXPECT_EQ(io.sent.substr(m).find('i') != std::string::npos, true);
  EXPECT_EQ(record(3).lines[0], "hi");
  EXPECT_GT(record(3).sequence, seq);
  EXPECT_EQ(door->ed.cursor_col(), 3);
  EXPECT_EQ(kit->local_screen().row_utf8(2), "hi");
}

// In script mode typed capitals go out, to the caller's echo and to the
// record, as their look-alikes; small letters and the rest as typed.
TEST_F(Editor, ScriptModeCapitalsAreEchoedAndPublishedAsLookAlikes) {
  type_keys("/script\r");
  ASSERT_TRUE(door->ed.script_mode());
  const size_t m = mark();
  type_keys("HELLO sax Z9");
  // H, epsilon, pound, pound, theta; $ for S, % for X, >= for Z.
  const std::string expected = "H\xee\x9c\x9c\xe9 sax \xf2" "9";
  EXPECT_EQ(slot(line()), expected);
  EXPECT_EQ(record(3).lines[static_cast<size_t>(line() - 1)], expected);
  std::string echoed;  // the caller's bytes without the control sequences
  const std::string sent = io.sent.substr(m);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b') {
      while (i < sent.size() && !(sent[i] >= '@' && sent[i] <= '~' && sent[i] != '[')) ++i;
      continue;
    }
    if (static_cast<unsigned char>(sent[i]) >= 32) echoed += sent[i];
  }
  EXPECT_NE(echoed.find(expected), std::string::npos);
  type_keys("\r/alpha\rSAX");  // off again (typed small: capitals would change)
  EXPECT_EQ(slot(line()), "SAX");
}

TEST_F(Editor, EnterCommitsAndMovesToTheNextSlot) {
  type_keys("one\rtwo");
  EXPECT_EQ(slot(1), "one");
  EXPECT_EQ(slot(2), "two");
  EXPECT_EQ(line(), 2);
  EXPECT_EQ(kit->local_screen().row_utf8(2), "one");
  EXPECT_EQ(kit->local_screen().row_utf8(3), "two");
  // Enter on an empty line commits an empty line and advances.
  type_keys("\r\r");
  EXPECT_EQ(slot(2), "two");
  EXPECT_EQ(slot(3), "");
  EXPECT_EQ(line(), 4);
  EXPECT_EQ(slot(4), " ");  // an empty current slot holds one blank
}

TEST_F(Editor, SeventyEightCharactersWithoutABlankAreOneLine) {
  const std::string word(78, 'x');
  type_keys(word);
  EXPECT_EQ(slot(1), word);
  EXPECT_EQ(line(), 2);
  type_keys("y");
  EXPECT_EQ(slot(2), "y");
}

TEST_F(Editor, TheWordInProgressMovesOnAtTheMargin) {
  const std::string first(70, 'a');
  const size_t m0 = mark();
  type_keys(first + " bcdefgh");  // the h is the 78th character
  EXPECT_EQ(slot(1), first + " ");
  EXPECT_EQ(slot(2), "bcdefgh");
  EXPECT_EQ(line(), 2);
  EXPECT_EQ(door->ed.cursor_col(), 8);
  // The carried word was erased from the row it left.
  std::string erase;
  for (int i = 0; i < 7; ++i) erase += "\b \b";
  EXPECT_NE(io.sent.substr(m0).find("h" + erase), std::string::npos);
  EXPECT_EQ(kit->local_screen().row_utf8(3), "bcdefgh");
}

TEST_F(Editor, ABlankAsTheSeventyEighthCharacterEndsTheLine) {
  const std::string text(77, 'a');
  type_keys(text + " ");
  EXPECT_EQ(slot(1), text + " ");
  EXPECT_EQ(line(), 2);
  EXPECT_EQ(door->ed.line(), "");
}

TEST_F(Editor, BackspaceOverABlankDoesNotBringBackThePreviousWord) {
  type_keys("abc d\b\b");
  EXPECT_EQ(door->ed.line(), "abc");
  EXPECT_EQ(door->ed.word(), "");
  type_keys("\b\b\b\b\b");  // more backspaces than characters
  EXPECT_EQ(door->ed.line(), "");
  EXPECT_EQ(slot(1), " ");
}

// Linux terminals and telnet clients send DEL (127) for Backspace; on the
// caller's link and on the console keyboard alike it erases, never types.
TEST_F(Editor, DelErasesLikeBackspace) {
  const size_t m = mark();
  type_keys("abc\x7f");
  EXPECT_EQ(door->ed.line(), "ab");
  EXPECT_EQ(record(3).lines[0], "ab");
  EXPECT_NE(io.sent.substr(m).find("\b \b"), std::string::npos);
  EXPECT_EQ(io.sent.substr(m).find('\x7f'), std::string::npos);
  EXPECT_EQ(kit->local_screen().row_utf8(2), "ab");
  io.type_local("x\x7f\x7f");
  while (kit->door_key_waiting()) key_step(chat_parts(*door));
  type_keys("");
  EXPECT_EQ(door->ed.line(), "a");
  EXPECT_EQ(record(3).lines[0], "a");
  EXPECT_EQ(kit->local_screen().row_utf8(2), "a");
}

TEST_F(Editor, EscapeErasesTheLineOrEndsTheDoor) {
  type_keys("abc");
  const size_t m = mark();
  type_keys("\x1b");
  EXPECT_FALSE(door->st.quit);
  EXPECT_EQ(door->ed.line(), "");
  if constexpr (!notice_edition) {
    EXPECT_NE(io.sent.substr(m).find("\b \b\b \b\b \b"), std::string::npos);
  }
  type_keys("\x1b");
  EXPECT_TRUE(door->st.quit);
}

TEST_F(Editor, TheEleventhLineScrolls) {
  for (int i = 1; i <= 11; ++i) type_keys("line" + std::to_string(i) + "\r");
  EXPECT_EQ(line(), 10);
  EXPECT_EQ(slot(1), "line3");
  EXPECT_EQ(slot(9), "line11");
}

TEST_F(Editor, ControlKeys) {
  struct Case {
    std::string keys;
    std::string input;
    bool quit;
    std::string status;  // the screen opened names itself; empty: none opens
  };
  const std::string who = has_whos_online ? "`Checking Who's In the Pub'" : "";
  const std::string messages = has_node_messages ? "`Checking Online Messages'" : "";
  const Case cases[] = {
      {"a\x0c" "b\x07" "c", "a b c", false, ""},  // Ctrl-L and Ctrl-G are blanks
      {"\x11", "", true, ""},
      {"\x18", "", true, ""},
      {"\x17", "", false, who},
      {"\x0f", "", false, messages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    door->st.quit = false;
    door->end_subscreen();
    door->st.redraw_due = false;
    door->ed.clear();
    
    io.type(c.keys);
    while (kit->door_key_waiting()) key_step(chat_parts(*door));
    EXPECT_EQ(door->ed.line(), c.input);
    EXPECT_EQ(door->st.quit, c.quit);
    EXPECT_EQ(door->pub.own().record.status, c.status.empty() ? chatting_text : c.status);
    // A screen opened is drawn on the next turn; the chat is not redrawn.
    EXPECT_EQ(clears(next_turn()), !c.status.empty());
  }
}

TEST_F(Editor, CtrlJFlashesTheStatusBar) {
  io.type("\n");
  while (kit->door_key_waiting()) key_step(chat_parts(*door));
  EXPECT_TRUE(door->pub.flash().on);
  EXPECT_EQ(door->pub.own().record.status_fg, 31);
  EXPECT_EQ(door->pub.own().record.status_bg, 1);
  // The chat is drawn whole with the flashing bar.
  EXPECT_TRUE(clears(next_turn()));
}

TEST_F(Editor, ControlBytesAreStoredButNeverEchoedRaw) {
  const size_t m = mark();
  type_keys("a\x0b" "b\x05");  // vertical tab, enquiry
  EXPECT_EQ(slot(1), "a\x0b" "b\x05");
  const std::string echoed = io.sent.substr(m);
  EXPECT_EQ(echoed.find('\x0b'), std::string::npos);
  EXPECT_EQ(echoed.find('\x05'), std::string::npos);
  EXPECT_EQ(kit->local_screen().row_utf8(2), "a.b.");
}

TEST_F(Editor, EscapeSequencesOfCursorKeys) {
  type_keys("x");
  io.type("\x1b[A");  // cursor up, typed as one burst
  while (kit->door_key_waiting()) key_step(chat_parts(*door));
  if constexpr (notice_edition) {
    EXPECT_EQ(door->ed.line(), "xA");  // the sequence counts as its last byte
  } else {
    EXPECT_EQ(door->ed.line(), "[A");  // Escape erased the line, the rest is typed
  }
  EXPECT_FALSE(door->st.quit);
}

TEST_F(Editor, KeyStepLimitSetsHowManyChecksATurnMakes) {
  door->cfg.key_step_limit = 4;
  door->st.key_steps.reset();
  chat_step(chat_parts(*door));  // no keys: four checks
  EXPECT_EQ(door->st.key_steps.count(), 0);
  io.type("a\rb");
  chat_step(chat_parts(*door));  // Enter ends the turn early; the count goes on
  EXPECT_EQ(door->st.key_steps.count(), 2);
  EXPECT_EQ(door->pub.own().record.lines[0], "a");
  chat_step(chat_parts(*door));
  EXPECT_EQ(door->st.key_steps.count(), 0);
  EXPECT_EQ(door->ed.line(), "b");
}

TEST_F(Editor, ResetEmptiesTheOwnWindow) {
  type_keys("one\rtwo");
  reset_own_window(chat_parts(*door));
  EXPECT_EQ(line(), 1);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(slot(k), "");
  EXPECT_EQ(door->ed.line(), "");
  EXPECT_EQ(door->pub.own().record.status, reset_text);
  EXPECT_EQ(door->pub.own().record.repaint, notice_edition);
}

}  // namespace
