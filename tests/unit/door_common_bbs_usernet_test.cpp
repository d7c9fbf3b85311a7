// The USERNET.XXX reader: name cleaning, the hyphen cut, validity and the
// status table, and files that PCBoard is in the middle of writing.
#include <gtest/gtest.h>

#include "bbs/usernet.h"
#include "bbs_files.h"
#include "tempdir.h"

using namespace veldon;
using support::PcbNode;

namespace {

// Goes through the raw bytes of an entry, so the functions under test see the layout they would
// get from the file.
UsernetEntry entry_of(const PcbNode& n) { return support::as_entry<UsernetEntry>(support::usernet_entry(n)); }

TEST(Usernet, CleaningKeepsWordCharactersAndTheLastCharacter) {
  // Zeros are dropped first, then all but the last remaining character are filtered, and that one
  // stays whatever it is. So code 7 would become a letter inside a name but is kept at the end.
  // The literal before "B" is split because B is a hex digit and would otherwise be read as part
  // of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ALPHA BETA   ", "ALPHABETA "},  // one blank survives at the end
      {"     ", " "},
      {std::string("\0\0\0", 3), ""},
      {std::string("AB\0\0 ", 5), "AB "},  // zeros go first, then the last character stays
      {"O'Neil_99 x", "O'Neil_99x"},
      {"A-B.C,D!E", "ABCDE"},
      {"\x01\x02\x1a" "Z", "ABZZ"},  // codes 1 to 26 become letters
      {"A\x1b\x7f\x80\xff" "B", "AB"},  // codes 27 and up that are no word characters go
      {"AB\x07", "AB\x07"},  // the last character is never examined
      {"AB-", "AB-"},
      {"", ""},
      {std::string(40, 'Q'), std::string(35, 'Q')},  // at most 35 characters
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(usernet_clean_name(in), out) << "name \"" << in << "\"";
}

TEST(Usernet, DisplayNameIsCutBeforeTheFirstHyphen) {
  struct Case {
    PcbNode node;
    std::string name, display;
  };
  // The cut must look at the name before cleaning, which removes the hyphen: "ALPHA-SYSOP" cleans
  // to "ALPHASYSOP " but displays as "ALPHA". A name that starts with the hyphen displays as
  // nothing. The third value of a node fills up the name field; with zeros instead of blanks no
  // blank is left at the end.
  const std::vector<Case> cases = {
      {{'A', "ALPHA BETA"}, "ALPHABETA ", "ALPHABETA "},
      {{'A', "ALPHA-SYSOP"}, "ALPHASYSOP ", "ALPHA"},
      {{'A', "GAMMA DELTA", '\0'}, "GAMMADELTA", "GAMMADELTA"},
      {{'A', "-SYSOP"}, "SYSOP ", ""},
      {{'A', "BOB-"}, "BOB ", "BOB"},
      // A control byte left at the end shows as a dot.
      {{'A', std::string("ZED\x1b", 4), '\0'}, "ZED\x1b", "ZED."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node.name);
    const UsernetEntry e = entry_of(c.node);
    EXPECT_EQ(usernet_entry_name(e), c.name);
    EXPECT_EQ(usernet_display_name(e), c.display);
  }
}

TEST(Usernet, ValidityNeedsANameAndAStatusFromAToY) {
  // Validity does not follow the status table: F is accepted though its text is "Unknown", while Z
  // has a text and is refused. "@" and "[" are the codes just outside the capital letters.
  const std::vector<std::pair<PcbNode, bool>> cases = {
      {{'A', "ANN"}, true},          {{'Y', "ANN"}, true},
      {{'F', "ANN"}, true},          {{'Z', "ANN"}, false},
      {{'a', "ANN"}, false},         {{'@', "ANN"}, false},
      {{'[', "ANN"}, false},         {{'\0', "ANN"}, false},
      {{'A', "", '\0'}, false},      {{'A', "", ' '}, true},  // blanks clean to one blank
  };
  for (const auto& [n, valid] : cases)
    EXPECT_EQ(usernet_entry_valid(entry_of(n)), valid) << "status " << int(n.status) << " name " << n.name;
}

TEST(Usernet, StatusTable) {
  const std::vector<std::pair<char, std::string>> cases = {
      {'A', "Available for chat"},   {'B', "Out of code in DOS"},     {'C', "Chatting with Sysop"},
      {'D', "In a door/external utility"}, {'E', "Entering a message"}, {'G', "Chatting with Group"},
      {'H', "Handling Mail"},        {'L', "Logoff pending"},         {'M', "Message"},
      {'N', "Running Event"},        {'O', "Logging In"},             {'P', "Paging Sysop"},
      {'R', "Recycle BBS"},          {'S', "Answering Script"},       {'T', "Transferring a File"},
      {'U', "Unavailable for Chat"}, {'W', "Wait/Drop to DOS"},       {'X', "Drop to DOS now"},
      {'Y', "No Caller Online"},     {'Z', "Node is Offline or Offline is pending"},
      {'F', "Unknown"}, {'I', "Unknown"}, {'J', "Unknown"}, {'K', "Unknown"}, {'Q', "Unknown"},
      {'V', "Unknown"}, {'a', "Unknown"}, {'1', "Unknown"},
  };
  // The text is looked up without asking for validity, and small letters are not folded to
  // capitals.
  for (const auto& [status, text] : cases) EXPECT_EQ(usernet_status_text(static_cast<uint8_t>(status)), text);
}

TEST(Usernet, ReadsWholeEntriesOnlyFromAFileFoundIgnoringCase) {
  support::TempDir dir;
  UsernetFile f;
  EXPECT_FALSE(usernet_open(f, dir.dir()));
  std::string bytes = support::usernet_file({{'A', "ANN"}, {'Z', "OFF"}, {'T', "CY-SYSOP"}});
  // The fourth entry is cut short, as if still being written, so index 3 must fail although the
  // file holds some of its bytes.
  bytes += support::usernet_entry({'A', "DEE"}).substr(0, 188);
  dir.write("UserNet.xxx", bytes);
  ASSERT_TRUE(usernet_open(f, dir.dir()));
  // A successful read leaves the entry in the file object, where the name and status calls below
  // find it.
  EXPECT_TRUE(usernet_read_entry(f, 0));
  EXPECT_EQ(usernet_display_name(f), "ANN ");
  EXPECT_EQ(usernet_status_text(f), "Available for chat");
  // False does not mean the end of the file: this entry is complete but off line, and the next
  // index still reads. A caller that stopped here would miss the nodes after it.
  EXPECT_FALSE(usernet_read_entry(f, 1));
  EXPECT_TRUE(usernet_read_entry(f, 2));
  EXPECT_EQ(usernet_display_name(f), "CY");
  EXPECT_EQ(usernet_status_text(f), "Transferring a File");
  EXPECT_FALSE(usernet_read_entry(f, 3));
  EXPECT_FALSE(usernet_read_entry(f, 9));
  usernet_close(f);
  // Index 0 was readable before, so only the closing can make it fail now.
  EXPECT_FALSE(usernet_read_entry(f, 0));
}

}  // namespace
