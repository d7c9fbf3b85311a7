// The shipped pub's ACTIONS.DAT read by the door itself: every action loads
// whole, can be reached by its word and its short form, and expands into a
// line that reads well for no, one and two names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "chat/commands.h"
#include "pubdb/record.h"
#include "support.h"

using namespace veldon;

namespace {

std::string sample_file(const std::string& name) {
  std::ifstream in(support::sample_dir() + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A chat line as it shows: the colour codes take no column.
std::string without_codes(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char next = i + 1 < line.size() ? static_cast<char>(std::toupper(line[i + 1])) : 0;
    if (line[i] == '`' && ((next >= '1' && next <= '9') || (next >= 'A' && next <= 'G')))
      ++i;
    else
      out += line[i];
  }
  return out;
}

class SamplePub : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    clear_actions();
  }
  void TearDown() override {
    clear_actions();
    support::DoorTest::TearDown();
  }
  std::string perform(const std::string& typed) {
    door->ed.set_line(typed);
    parse_line(chat_parts(*door));
    return door->ed.line();
  }
};

TEST_F(SamplePub, EveryActionLoadsWholeAndIsReachable) {
  door->cfg.data_dir = support::sample_dir();
  load_actions(*kit, door->cfg);
  EXPECT_TRUE(io.reports.empty());
  const auto& all = action_table().entries();
  const std::string file = sample_file("ACTIONS.DAT");
  ASSERT_GE(all.size(), 40u);
  // Eight lines per action and nothing else: every block was loaded.
  size_t lines = 0;
  for (size_t p = file.find("\r\n"); p != std::string::npos; p = file.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(all.size() * 8, lines);
  std::set<std::string> words;
  for (const Action& a : all) {
    SCOPED_TRACE(a.word);
    EXPECT_FALSE(a.short_form.empty());
    EXPECT_FALSE(a.no_name.empty() || a.one_name.empty() || a.two_names.empty() || a.status.empty());
    EXPECT_TRUE(words.insert(a.word).second && words.insert(a.short_form).second) << "a word used twice";
    // The first match of each word is this entry, so none hides another.
    EXPECT_EQ(find_action(a.word), &a);
    EXPECT_EQ(find_action(a.short_form), &a);
  }
  // The first entry exactly as the file writes it.
  const Action& hug = all.front();
  EXPECT_EQ(hug.word, "/HUG");
  EXPECT_EQ(hug.short_form, "/HG");
  EXPECT_EQ(hug.one_name, "`D* #1 gives #2 a big warm hug.");
  EXPECT_EQ(hug.status, "`Handing out hugs'");
  EXPECT_EQ(hug.status_fg, 13);
  EXPECT_EQ(hug.status_bg, 0);
}

TEST_F(SamplePub, EveryActionReadsWellForNoOneAndTwoNames) {
  door->cfg.data_dir = support::sample_dir();
  load_actions(*kit, door->cfg);
  door->pub.set_own_node(2);
  init_door_state(*door);
  // Display names of the longest length the door makes.
  door->pub.own().record.name = "ANN SMITHSON";
  door->pub.node(4).present = true;
  door->pub.node(4).record.name = "BOB JOHNSTON";
  door->pub.node(7).present = true;
  door->pub.node(7).record.name = "CY YOUNGBERG";
  struct Case {
    bool short_form;
    std::string names;                  // typed after the word
    std::vector<std::string> expected;  // the names the line must show
  };
  const std::vector<Case> cases = {
      {false, "", {}},
      {true, " 4", {"BOB JOHNSTON"}},
      {false, " 4 7", {"BOB JOHNSTON", "CY YOUNGBERG"}},
      {true, " _Dee Dee_ all", {"Dee Dee", "Everyone"}},
  };
  for (const Action& a : action_table().entries()) {
    for (const Case& c : cases) {
      const std::string typed = (c.short_form ? a.short_form : a.word) + c.names;
      SCOPED_TRACE(typed);
      const std::string shown = without_codes(perform(typed));
      EXPECT_EQ(shown.rfind("* ANN SMITHSON ", 0), 0u) << shown;
      EXPECT_EQ(shown.find('#'), std::string::npos) << shown;
      EXPECT_LE(shown.size(), 80u) << "the chat shows 79 columns: " << shown;
      EXPECT_EQ(shown.back(), ' ');
      // A name left empty or glued to a word leaves a blank before a mark.
      for (const char* gap : {" .", " ,", " !", " ?", " :", " '", "  "})
        EXPECT_EQ(shown.find(gap), std::string::npos) << shown;
      for (const std::string& name : c.expected) EXPECT_NE(shown.find(name), std::string::npos) << shown;
      if (c.expected.empty()) {
        EXPECT_EQ(shown.find("BOB"), std::string::npos) << shown;
      }
      EXPECT_EQ(door->pub.own().record.status, a.status);
      EXPECT_EQ(door->pub.own().record.status_fg, a.status_fg);
    }
  }
}

TEST_F(SamplePub, AnActionOfTheSampleReachesAnotherNode) {
  start_chat(3, 1, "Ann Smith");
  write("ACTIONS.DAT", sample_file("ACTIONS.DAT"));
  load_actions(*kit, door->cfg);
  other_node(5, support::active_record(4, "BOB", {"hello"}, 10));
  type_keys("/hg 5\r");
  const NodeRecord r = record(3);
  EXPECT_EQ(r.lines[0], "`D* ANN SMITH gives BOB a big warm hug. ");
  EXPECT_EQ(r.status, "`Handing out hugs'");
  EXPECT_EQ(r.status_fg, 13);
  EXPECT_EQ(r.status_bg, 0);
  type_keys("/CHEERS _Bob Jones_ cy\r");
  EXPECT_EQ(record(3).lines[1], "`E* ANN SMITH clinks glasses with Bob Jones and cy: Cheers! ");
  EXPECT_EQ(record(3).status, "`Cheers!'");
}

}  // namespace
