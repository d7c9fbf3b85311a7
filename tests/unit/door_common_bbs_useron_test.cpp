// The USERON.BBS reader: entries, validity, the status table, the name
// option, and files that RemoteAccess is in the middle of writing.
#include <gtest/gtest.h>

#include "bbs/useron.h"
#include "bbs_files.h"
#include "tempdir.h"

using namespace veldon;
using support::RaNode;

namespace {

UseronEntry entry_of(const RaNode& n) { return support::as_entry<UseronEntry>(support::useron_entry(n)); }

TEST(Useron, StatusTable) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Browsing (in a menu)"},        {1, "Uploading/downloading"},
      {2, "Reading/posting messages"},    {3, "In a door/external utility"},
      {4, "Chatting with sysop"},         {5, "Answering questionnaire"},
      {6, "RTC"},                         {7, "**New user logging on**"},
      // Five values read as 0 does.
      {8, "Browsing (in a menu)"},        {24, "Browsing (in a menu)"},
      {46, "Browsing (in a menu)"},       {176, "Browsing (in a menu)"},
      {230, "Browsing (in a menu)"},
      // Everything else outside the table.
      {9, "Browsing the BBS Menus"},      {23, "Browsing the BBS Menus"},
      {25, "Browsing the BBS Menus"},     {47, "Browsing the BBS Menus"},
      {231, "Browsing the BBS Menus"},    {254, "Browsing the BBS Menus"},
  };
  for (const auto& [status, text] : cases) {
    RaNode n{"ANN", "", 1, static_cast<uint8_t>(status), 0, "OWN WORDS"};
    EXPECT_EQ(useron_status_text(entry_of(n)), text) << "status " << status;
  }
}

TEST(Useron, Status255ShowsTheEntrysOwnDescriptionCutToTen) {
  const std::vector<std::pair<RaNode, std::string>> cases = {
      {{"ANN", "", 1, 255, 0, "VELDON"}, "VELDON"},
      {{"ANN", "", 1, 255, 0, ""}, ""},
      {{"ANN", "", 1, 255, 0, "Playing\x07\x1b"}, "Playing.."},
      {{"ANN", "", 1, 255, 0, "\x82t\xe9 caf\x82"}, "\x82t\xe9 caf\x82"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(useron_status_text(entry_of(n)), text);
  // A length byte above the capacity of 10.
  std::string bytes = support::useron_entry({"ANN", "", 1, 255, 0, "0123456789"});
  bytes[103] = static_cast<char>(200);
  EXPECT_EQ(useron_status_text(support::as_entry<UseronEntry>(bytes)), "0123456789");
}

TEST(Useron, ValidityNamesAndDoNotDisturb) {
  struct Case {
    RaNode node;
    bool valid;
    std::string name, handle;  // entry name with the option off and on
    bool dnd;
  };
  const std::vector<Case> cases = {
      {{"ANN SMITH", "Annie", 1, 0, 0, ""}, true, "ANN SMITH", "Annie", false},
      {{"ANN SMITH", "Annie", 0, 0, 0, ""}, false, "ANN SMITH", "Annie", false},  // line 0
      {{"", "Annie", 3, 0, 0, ""}, false, "", "Annie", false},  // validity asks for the name field
      {{"ANN", "", 255, 0, 8, ""}, true, "ANN", "", true},
      {{"ANN", "", 1, 0, 0xf7, ""}, true, "ANN", "", false},  // every bit but 3
      {{"ANN", "", 1, 0, 0x0c, ""}, true, "ANN", "", true},
      // Control bytes never reach a terminal; bytes above 127 are the BBS's code page.
      {{"A\x1b[2JB\r\n", "\x01\xff\x8e", 1, 0, 0, ""}, true, "A.[2JB..", ".\xff\x8e", false},
      {{std::string(35, 'N'), std::string(35, 'H'), 1, 0, 0, ""}, true, std::string(35, 'N'),
       std::string(35, 'H'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node.name);
    const UseronEntry e = entry_of(c.node);
    EXPECT_EQ(useron_entry_valid(e), c.valid);
    EXPECT_EQ(useron_entry_name(e, false), c.name);
    EXPECT_EQ(useron_entry_name(e, true), c.handle);
    EXPECT_EQ(useron_do_not_disturb(e), c.dnd);
  }
  // A length byte above 35: the name is cut to the field.
  RaNode long_name{std::string(35, 'L'), "", 1, 0, 0, ""};
  long_name.name_length = 250;
  EXPECT_EQ(useron_entry_name(entry_of(long_name), false), std::string(35, 'L'));
}

class UseronFileTest : public ::testing::Test {
 protected:
  support::TempDir dir;
};

TEST_F(UseronFileTest, ReadsWholeEntriesOnly) {
  std::string bytes = support::useron_file({{"ONE", "", 1, 2, 0, ""}, support::ra_nobody(), {"THREE", "", 1, 6, 0, ""}});
  bytes += support::useron_entry({"FOUR", "", 1, 0, 0, ""}).substr(0, 100);  // being written
  dir.write("USERON.BBS", bytes);
  UseronFile f;
  ASSERT_TRUE(useron_open(f, dir.dir(), false));
  EXPECT_TRUE(useron_read_entry(f, 0));
  EXPECT_EQ(useron_entry_name(f), "ONE");
  EXPECT_EQ(useron_status_text(f), "Reading/posting messages");
  EXPECT_FALSE(useron_read_entry(f, 1));
  EXPECT_TRUE(useron_read_entry(f, 2));
  EXPECT_EQ(useron_entry_name(f), "THREE");
  EXPECT_EQ(useron_status_text(f), "RTC");
  EXPECT_FALSE(useron_read_entry(f, 3));  // the partial last entry
  EXPECT_FALSE(useron_read_entry(f, 8));
  EXPECT_FALSE(useron_read_entry(f, -1));
  useron_close(f);
  EXPECT_FALSE(useron_read_entry(f, 0));
}

TEST_F(UseronFileTest, FoundWhateverTheCaseOfItsName) {
  dir.write("useron.bbs", support::useron_file({{"ANN", "", 1, 0, 0, ""}}));
  UseronFile f;
  ASSERT_TRUE(useron_open(f, dir.dir(), true));
  EXPECT_TRUE(useron_read_entry(f, 0));
}

TEST_F(UseronFileTest, OpenFailsWithoutTheFile) {
  UseronFile f;
  EXPECT_FALSE(useron_open(f, dir.dir(), false));
  EXPECT_FALSE(useron_read_entry(f, 0));
  dir.write("USERON.BBS", support::useron_file({{"ANN", "", 1, 0, 0, ""}}));
  // The directory text is a prefix: without its slash the name runs on.
  EXPECT_FALSE(useron_open(f, dir.path.string(), false));
  EXPECT_TRUE(useron_open(f, dir.dir(), false));
  // An empty file holds no entries.
  dir.write("USERON.BBS", "");
  EXPECT_TRUE(useron_open(f, dir.dir(), false));
  EXPECT_FALSE(useron_read_entry(f, 0));
}

}  // namespace
