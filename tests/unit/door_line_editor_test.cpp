// The line editor on its own: keys in, what they did out.
#include <gtest/gtest.h>

#include <string>

#include "chat/line_editor.h"

using namespace veldon;
using Request = LineEditor::Request;

namespace {

// What the keys did, put together as the loop would see it.
struct Fed {
  std::string echo;  // typed characters as typed, each rub-out as '<'
  int commits = 0;
  Request last_request = Request::kNone;
};

Fed feed(LineEditor& e, const std::string& keys, bool raw = false) {
  Fed f;
  for (char c : keys) {
    const LineEditor::Step s = e.feed(static_cast<uint8_t>(c), raw);
    if (s.typed) f.echo += s.shown;
    f.echo += std::string(s.rub_outs, '<');
    f.commits += s.committed;
    if (s.request != Request::kNone) f.last_request = s.request;
  }
  return f;
}

TEST(LineEditor, Keys) {
  struct Case {
    std::string keys, line, word, echo;
    int cursor_col, commits;
    Request request;
  };
  const std::string a70(70, 'a'), a77(77, 'a'), c74(74, 'c'), x78(78, 'x');
  const Case cases[] = {
      {"hi", "hi", "hi", "hi", 3, 0, Request::kNone},
      {"abc d\b\b", "abc", "", "abc d<<", 4, 0, Request::kNone},
      {"ab\b\b\b\b", "", "", "ab<<", 1, 0, Request::kNone},  // more rub-outs asked than characters
      {"a\x0c" "b\x07" "c", "a b c", "c", "a b c", 6, 0, Request::kNone},
      {"abc\x1b", "", "", "abc<<<", 1, 0, Request::kNone},  // Escape erases the line
      {"\x1b", "", "", "", 1, 0, Request::kQuit},           // and on an empty line quits
      {"\x11", "", "", "", 1, 0, Request::kQuit},
      {"\x18", "", "", "", 1, 0, Request::kQuit},
      {"x\x17", "x", "x", "x", 2, 0, Request::kWhosOnline},
      {"\x0f", "", "", "", 1, 0, Request::kNodeMessages},
      {"\n", "", "", "", 1, 0, Request::kFlash},
      {"one\r", "one", "", "one", 4, 1, Request::kNone},
      // The word in progress leaves the line at the margin: its 7 characters
      // are rubbed out and stay in the word.
      {a70 + " bcdefgh", a70 + " ", "bcdefgh", a70 + " bcdefgh<<<<<<<", 79, 1, Request::kNone},
      // A blank as the 78th character ends the line; after an earlier blank
      // its echo is rubbed out.
      {a77 + " ", a77 + " ", "", a77 + " ", 79, 1, Request::kNone},
      {"ab " + c74 + " ", "ab " + c74 + " ", "", "ab " + c74 + " <", 79, 1, Request::kNone},
      // A word that fills the whole line stays on it.
      {x78, x78, "", x78, 79, 1, Request::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    LineEditor e;
    const Fed f = feed(e, c.keys);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.word(), c.word);
    EXPECT_EQ(f.echo, c.echo);
    EXPECT_EQ(e.cursor_col(), c.cursor_col);
    EXPECT_EQ(f.commits, c.commits);
    EXPECT_EQ(f.last_request, c.request);
  }
}

TEST(LineEditor, TheNextLineStartsWithTheCarriedWord) {
  LineEditor e;
  feed(e, std::string(70, 'a') + " bcdefgh");
  e.begin_commit();
  EXPECT_EQ(e.start_next_line(), "bcdefgh");
  EXPECT_EQ(e.cursor_col(), 8);
  feed(e, "i");
  EXPECT_EQ(e.line(), "bcdefghi");

  LineEditor whole;  // a line of one word carries nothing
  feed(whole, std::string(78, 'x'));
  whole.begin_commit();
  EXPECT_EQ(whole.start_next_line(), "");
  EXPECT_EQ(whole.cursor_col(), 1);
}

// Capitals become their look-alikes in script mode, but not when they come
// raw, as the last byte of an escape sequence; neither do Ctrl-L and Ctrl-G.
TEST(LineEditor, ScriptModeAndRawKeys) {
  LineEditor e;
  e.set_script_mode(true);
  feed(e, "HELLO sax Z9");
  EXPECT_EQ(e.line(), "H\xee\x9c\x9c\xe9 sax \xf2" "9");
  LineEditor raw;
  raw.set_script_mode(true);
  const Fed f = feed(raw, "A\x0c", true);
  EXPECT_EQ(raw.line(), "A\x0c");
  EXPECT_EQ(f.echo, "A\x0c");
}

}  // namespace
