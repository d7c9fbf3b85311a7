// The word scanner and the underscore-quoted argument: the same in every
// build, so they run once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/scanner.h"

using namespace veldon;

namespace {

// --- word scanner ---

struct ScanCase {
  std::string text;
  std::vector<std::pair<std::string, std::string>> words;  // token and the text left after each call
};

TEST(Scan, ScannerTakesBlankSeparatedWordsFromWhereTheLastStopped) {
  const std::string long_word(120, 'w');
  const std::vector<ScanCase> cases = {
      {"ab cd", {{"ab", "cd"}, {"cd", ""}, {"", ""}}},
      // Leading blanks skipped, the one blank after a word consumed, further ones skipped next time.
      {"  ab   cd  ", {{"ab", "  cd  "}, {"cd", " "}, {"", ""}, {"", ""}}},
      {"", {{"", ""}}},
      {"    ", {{"", ""}}},
      // Only the blank separates: tabs, control characters and bytes above 127 are word characters.
      {"a\tb \x01\xff\x82 x", {{"a\tb", "\x01\xff\x82 x"}, {"\x01\xff\x82", "x"}, {"x", ""}}},
      // A word longer than a token holds is cut, and the scan still passes all of it.
      {long_word + " z", {{long_word.substr(0, 100), "z"}, {"z", ""}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    WordScanner s(c.text);
    for (const auto& [token, rest] : c.words) {
      EXPECT_EQ(s.next(), token);
      EXPECT_EQ(s.token(), token);
      EXPECT_EQ(s.rest(), rest);
    }
  }
}

struct QuotedCase {
  std::string line;
  int words_before;          // words scanned before the underscore word
  std::string argument;      // the token quoted_argument leaves
  std::string next;          // the word scanned after it
};

TEST(Scan, UnderscoreQuotedArgumentRunsToTheNextUnderscoreOrTheEnd) {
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
    WordScanner s(c.line);
    for (int i = 0; i < c.words_before; ++i) s.next();
    ASSERT_EQ(s.next().substr(0, 1), "_");
    s.quoted_argument();
    EXPECT_EQ(s.token(), c.argument);
    EXPECT_EQ(s.next(), c.next);
  }
}

TEST(Scan, QuotedArgumentWithoutAnUnderscoreWordChangesNothing) {
  WordScanner s("/hug bob");
  s.next();
  s.next();
  s.quoted_argument();
  EXPECT_EQ(s.token(), "bob");
  EXPECT_EQ(s.rest(), "");
  EXPECT_FALSE(s.more());
}

// The scanner keeps its own copy: the line it was made from may change.
TEST(Scan, TheScannedTextIsItsOwn) {
  std::string line = "/hug bob";
  WordScanner s(line);
  EXPECT_EQ(s.next(), "/hug");
  line = "x";
  EXPECT_EQ(s.next(), "bob");
}

}  // namespace
