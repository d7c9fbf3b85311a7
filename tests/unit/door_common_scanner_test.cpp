// The word scanner and the underscore-quoted argument: the same in every
// build, so they run once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/scanner.h"
#include "door/door.h"
#include "support.h"

using namespace veldon;

namespace {

class Scan : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    door = std::make_unique<Door>(*kit);
    door->st.own_node = 2;
    init_door_state(*door);
  }
};

// --- word scanner ---

struct ScanCase {
  std::string text;
  size_t start;
  std::vector<std::pair<std::string, size_t>> words;  // token and position after each call
};

TEST_F(Scan, ScannerTakesBlankSeparatedWordsFromTheSharedPosition) {
  const std::string long_word(120, 'w');
  const std::vector<ScanCase> cases = {
      {"ab cd", 1, {{"ab", 4}, {"cd", 6}, {"", 6}}},
      // Leading blanks skipped, the one blank after a word consumed, further ones skipped next time.
      {"  ab   cd  ", 1, {{"ab", 6}, {"cd", 11}, {"", 12}, {"", 12}}},
      {"", 1, {{"", 1}}},
      {"    ", 1, {{"", 5}}},
      {"ab cd", 4, {{"cd", 6}}},
      {"ab cd", 9, {{"", 9}}},  // past the end: nothing, the position stays
      {"ab cd", 0, {{"ab", 4}}},  // a position of 0 counts as the first character
      // Only the blank separates: tabs, control characters and bytes above 127 are word characters.
      {"a\tb \x01\xff\x82 x", 1, {{"a\tb", 5}, {"\x01\xff\x82", 9}, {"x", 10}}},
      // A word longer than a token holds is cut, and the scan still passes all of it.
      {long_word + " z", 1, {{long_word.substr(0, 100), 122}, {"z", 123}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" from " + std::to_string(c.start));
    door->scan.pos = c.start;
    for (const auto& [token, pos] : c.words) {
      EXPECT_EQ(next_word(*door, c.text), token);
      EXPECT_EQ(door->scan.token, token);
      EXPECT_EQ(door->scan.pos, pos);
    }
  }
}

TEST_F(Scan, ScannerPositionIsSharedAcrossTexts) {
  door->scan.pos = 1;
  EXPECT_EQ(next_word(*door, "abc def"), "abc");
  EXPECT_EQ(next_word(*door, "123456789"), "56789");
  // Its own previous token as the text.
  door->scan.pos = 1;
  next_word(*door, "xy zw");
  door->scan.pos = 1;
  EXPECT_EQ(next_word(*door, door->scan.token), "xy");
}

struct QuotedCase {
  std::string line;
  int words_before;          // words scanned before the underscore word
  std::string argument;      // the token quoted_argument leaves
  std::string next;          // the word scanned after it
};

TEST_F(Scan, UnderscoreQuotedArgumentRunsToTheNextUnderscoreOrTheEnd) {
  const std::vector<QuotedCase> cases = {
      {"/hug _John Smith_ hello", 1, "John Smith", "hello"},
      {"/hug _Bob_", 1, "Bob", ""},
      {"/hug _John Smith", 1, "John Smith", ""},  // no closing underscore: the rest of the line
      {"/hug _John  Smith  ", 1, "John  Smith  ", ""},
      {"/hug _", 1, "", ""},
      {"/hug __ x", 1, "", "x"},
      {"/hug _a_b_ c", 1, "a", "b_"},  // the first underscore after the opening one closes
      {"/slap  x  _Big Al_   done", 2, "Big Al", "done"},
      {"_x y_z", 0, "x y", "z"},
  };
  for (const QuotedCase& c : cases) {
    SCOPED_TRACE(c.line);
    door->ed.set_line(c.line);
    door->scan.pos = 1;
    for (int i = 0; i < c.words_before; ++i) next_word(*door, c.line);
    ASSERT_EQ(next_word(*door, c.line).substr(0, 1), "_");
    quoted_argument(*door);
    EXPECT_EQ(door->scan.token, c.argument);
    EXPECT_EQ(next_word(*door, c.line), c.next);
  }
}

TEST_F(Scan, QuotedArgumentWithoutAnUnderscoreWordChangesNothing) {
  door->ed.set_line("/hug bob");
  door->scan.pos = 1;
  next_word(*door, door->ed.line());
  next_word(*door, door->ed.line());
  quoted_argument(*door);
  EXPECT_EQ(door->scan.token, "bob");
  EXPECT_EQ(door->scan.pos, 9u);
}

}  // namespace
