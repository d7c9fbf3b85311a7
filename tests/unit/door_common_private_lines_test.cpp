// Whispers, backstabs and hidden lines as the receiving node sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/private_lines.h"
#include "core/scanner.h"
#include "chat/line_editor.h"
#include "door/door.h"
#include "support.h"

using namespace veldon;

namespace {

class PrivateLines : public support::DoorTest {
 protected:
  // The receiving caller: this node and its display name.
  std::string seen_by(int node, const std::string& name, const std::string& line) {
    door->pub.set_own_node(node);
    door->pub.own().record.name = name;
    return visible_form(door->pub.own().record.name, door->pub.own_node(), line);
  }
};

struct Case {
  std::string line;
  int node;
  std::string name;
  std::string shown;
};

TEST_F(PrivateLines, VisibleForms) {
  const std::string hundred = "-4 " + std::string(97, 'x');
  const std::vector<Case> cases = {
      // Whispers reach the caller named, in any case, or the node's number.
      {"-bob hi there", 4, "Bob", "<Ssh> hi there"},
      {"-bob hi there", 4, "bob", "<Ssh> hi there"},
      {"-BoB hi there", 6, "BOB", "<Ssh> hi there"},
      {"-bob hi there", 4, "ANN", ""},
      {"-4 hi", 4, "ANN", "<Ssh> hi"},
      {"-4 hi", 3, "ANN", ""},
      {"-0 hi", 0, "SYSOP", "<Ssh> hi"},
      {"-bob   hi  there ", 4, "BOB", "<Ssh>   hi  there "},  // blanks after the first one are kept
      {"   -bob hi", 4, "BOB", "<Ssh> hi"},
      {hundred, 4, "BOB", "<Ssh> " + std::string(97, 'x')},
      // The whole word must match: no prefixes, no trimming.
      {"-bobby hi", 4, "BOB", ""},
      {"-bo hi", 4, "BOB", ""},
      {"-04 hi", 4, "BOB", ""},
      {"-- hi", 4, "BOB", ""},
      {"-ann smith hi", 5, "ANN SMITH", ""},  // a two-word name is reached by number only
      {"-5 hi", 5, "ANN SMITH", "<Ssh> hi"},
      // Only ASCII letters are folded.
      {"-j\x82rg hi", 4, "J\x82RG", "<Ssh> hi"},
      {"-j\x82rg hi", 4, "J\x90RG", ""},
      // A marker word with no text after it is shown to nobody.
      {"-bob", 4, "BOB", ""},
      {"-bob    ", 4, "BOB", ""},
      {"-bob", 4, "ANN", ""},
      {"#bob", 4, "ANN", ""},
      {"#bob   ", 4, "ANN", ""},
      // Backstabs reach everybody but the caller named; the name is shown as typed.
      {"#Bob is late", 4, "BOB", ""},
      {"#Bob is late", 5, "ANN", "<BackStab Bob> is late"},
      {"#4 is late", 4, "ANN", ""},
      {"#4  is late", 5, "ANN", "<BackStab 4>  is late"},
      {"# x", 5, "ANN", "<BackStab > x"},
      // Commands, actions and the sender's own notices are hidden.
      {"/hug bob", 4, "BOB", ""},
      {"/Q", 4, "BOB", ""},
      {"  /x", 4, "BOB", ""},
      {"\xff" "Stored: hello", 4, "BOB", ""},
      {"\xff", 4, "BOB", ""},
      // Lines with no word at all.
      {"", 4, "BOB", ""},
      {"   ", 4, "BOB", ""},
      // Everything else is shown unchanged.
      {"hello world", 4, "BOB", "hello world"},
      {"  two  blanks ", 4, "BOB", "  two  blanks "},
      {"x/Q", 4, "BOB", "x/Q"},
      {"a-bob hi", 4, "BOB", "a-bob hi"},
      {"\x01\x82 bytes", 4, "BOB", "\x01\x82 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\" on node " + std::to_string(c.node) + " of " + c.name);
    EXPECT_EQ(seen_by(c.node, c.name, c.line), c.shown);
  }
}

TEST_F(PrivateLines, DependsOnTheReceiversCurrentName) {
  EXPECT_EQ(seen_by(4, "BOB", "-carl hi"), "");
  EXPECT_EQ(seen_by(4, "CARL", "-carl hi"), "<Ssh> hi");
}

TEST_F(PrivateLines, ScansFromTheStartWhateverThePositionWas) {
  door->pub.set_own_node(4);
  door->pub.own().record.name = "BOB";
  WordScanner other("some words of another line");
  other.next();
  EXPECT_EQ(visible_form(door->pub.own().record.name, door->pub.own_node(), "-bob hi"), "<Ssh> hi");
  EXPECT_EQ(visible_form(door->pub.own().record.name, door->pub.own_node(), "-bob hi"), "<Ssh> hi");
}

// Nodes 0 and 9, the ends of the range, by number; 10 is a name.
TEST_F(PrivateLines, NodeNumbersAtBothEndsOfTheRange) {
  const std::vector<Case> cases = {
      {"-0 hi", 0, "ANN", "<Ssh> hi"},  {"-0 hi", 1, "ANN", ""},         {"-9 hi", 9, "ANN", "<Ssh> hi"},
      {"-9 hi", 8, "ANN", ""},          {"-10 hi", 1, "ANN", ""},        {"-10 hi", 9, "ANN", ""},
      {"#0 late", 0, "ANN", ""},        {"#0 late", 9, "ANN", "<BackStab 0> late"},
      {"#9 late", 9, "ANN", ""},        {"#9 late", 0, "ANN", "<BackStab 9> late"},
  };
  for (const Case& c : cases) EXPECT_EQ(seen_by(c.node, c.name, c.line), c.shown) << c.line << " on node " << c.node;
}

}  // namespace

namespace {

// Windows are drawn between the words of a line the parser is reading (an
// action that redraws): the filter scans on its own.
TEST_F(PrivateLines, TheFilterLeavesTheParsersScanWhereItWas) {
  door->ed.set_line("/HUG bob and more");
  WordScanner words(door->ed.line());
  ASSERT_EQ(words.next(), "/HUG");
  for (const char* line : {"-bob hi there", "#7 stab", "plain words"})
    (void)visible_form(door->pub.own().record.name, door->pub.own_node(), line);
  EXPECT_EQ(words.next(), "bob");
}

}  // namespace
