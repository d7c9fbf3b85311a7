// The who's-online screen: RemoteAccess's list from USERON.BBS and
// PCBoard's from USERNET.XXX, each with its own rules for the pub's callers.
#include <gtest/gtest.h>

#include <filesystem>

#include "bbs/whos_online.h"
#include "bbs_files.h"
#include "door/door.h"
#include "support.h"

using namespace veldon;
using support::PcbNode;
using support::RaNode;

namespace {

constexpr bool ra = bbs_integration == BbsIntegration::remoteaccess;
constexpr bool pcb = bbs_integration == BbsIntegration::pcboard;

class WhosOnline : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    if constexpr (!ra && !pcb) GTEST_SKIP() << "this build has no who's-online screen";
    start_chat(3, 1);
    std::filesystem::create_directory(dir.path / "bbs");
    door->cfg.bbs_dir = dir.dir() + "bbs/";
  }
  void in_pub(int n, const std::string& name) { other_node(n, support::active_record(1, name, {"hi"}, 14)); }
  // Draws the screen and returns its rows 1 to 24.
  std::vector<std::string> draw() {
    door->st.state = kWhosOnline;
    door->st.subscreen_drawn = false;
    subscreen_turn(*door);
    std::vector<std::string> rows;
    for (int r = 1; r <= 24; ++r) rows.push_back(kit->local_screen().row_bytes(r));
    return rows;
  }
  // The rows of the list: those holding text from column 15 on, after the title.
  static std::vector<std::string> listed(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& r : rows)
      if (r.find("Node: ") == 15 || r.find("Local:") == 14) out.push_back(r);
    return out;
  }
  static std::string at(const std::string& row, int col, size_t len) { return row.substr(col - 1, len); }
  uint8_t attr(int col, const std::string& needle) {
    for (int r = 1; r <= 24; ++r)
      if (kit->local_screen().row_bytes(r).find(needle) != std::string::npos) return kit->local_screen().at(col, r).attr;
    return 0xff;
  }
  static constexpr const char* kBanner = "VeLDoN Pub Chat";
};

TEST_F(WhosOnline, RemoteAccessList) {
  if constexpr (!ra) GTEST_SKIP();
  write("bbs/USERON.BBS", support::useron_file({
                              {"ANN", "", 1, 2},                   // 1: reading messages
                              {"BOB", "", 1, 0, 8},                // 2: do not disturb
                              {"THREE", "", 1, 3},                 // 3: the own node, in the pub
                              support::ra_nobody(),                // 4: in the pub, no entry
                              {"EVE", "", 1, 255, 0, "VELDON"},    // 5: in the door, not in the pub
                              {"FRED", "Freddy", 1, 24},           // 6
                              {"GUS", "", 0, 1},                   // 7: line 0
                              {"H\x1b[5mX", "", 1, 255, 0, "\x07" "bell"},  // 8: control bytes
                              {"IVY", "", 1, 0, 8},                // 9: do not disturb, but in the pub
                          }));
  in_pub(0, "SYSOP");
  in_pub(4, "DEE");
  in_pub(9, "IVY PUB");
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 9u);
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"Local:     SYSOP", "", kBanner},
      {"Node: 1", "ANN", "Reading/posting messages"},
      {"Node: 2", "BOB", "Blocking his ears"},
      {"Node: 3", "THREE", kBanner},
      {"Node: 4", "DEE", kBanner},
      {"Node: 5", "EVE", kBanner},
      {"Node: 6", "FRED", "Browsing (in a menu)"},
      {"Node: 8", "H.[5mX", ".bell"},
      {"Node: 9", "IVY", kBanner},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [label, name, tail] = want[i];
    SCOPED_TRACE(rows[i]);
    if (i == 0) {
      EXPECT_EQ(at(rows[i], 15, label.size()), label);
    } else {
      EXPECT_EQ(at(rows[i], 16, label.size() + 1), label + " ");
      EXPECT_EQ(at(rows[i], 26, name.size() + 1), name + " ");
    }
    EXPECT_EQ(at(rows[i], 49, tail.size() + 1), tail + " ");
  }
  // Colours: labels light blue, names white (the local name yellow), states cyan, "Blocking" grey.
  EXPECT_EQ(attr(15, "Local:"), 9);
  EXPECT_EQ(attr(26, "Local:"), 14);
  EXPECT_EQ(attr(16, "ANN"), 9);
  EXPECT_EQ(attr(26, "ANN"), 15);
  EXPECT_EQ(attr(49, "Reading/posting"), 11);
  EXPECT_EQ(attr(49, "Blocking his ears"), 7);
  EXPECT_EQ(attr(49, "EVE"), 1);  // the banner's blue V
  // Not a control byte of the file reached the caller.
  EXPECT_EQ(caller_text().find("\x1b[5m"), std::string::npos);
  EXPECT_EQ(caller_text().find('\x07'), std::string::npos);
}

TEST_F(WhosOnline, RemoteAccessNameOptionListsHandles) {
  if constexpr (!ra) GTEST_SKIP();
  write("bbs/USERON.BBS", support::useron_file({{"ANN SMITH", "Annie", 1, 1}}));
  door->cfg.name_option = true;
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 2u);  // node 1 and the own node 3, which has no entry
  EXPECT_EQ(at(rows[0], 26, 6), "Annie ");
  EXPECT_EQ(at(rows[0], 49, 22), "Uploading/downloading ");
  EXPECT_EQ(at(rows[1], 16, 7), "Node: 3");
  EXPECT_EQ(at(rows[1], 26, 10), "ANN SMITH ");
}

TEST_F(WhosOnline, RemoteAccessWithoutTheFile) {
  if constexpr (!ra) GTEST_SKIP();
  in_pub(0, "SYSOP");
  const auto rows = draw();
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  EXPECT_NE(text.find("Local:     SYSOP"), std::string::npos);
  EXPECT_NE(text.find("Can not find Remote Access' file USERON.BBS Inform Sysop"), std::string::npos);
  EXPECT_NE(text.find("Check the 3rd Line in VELDON.CFG, Current path is:"), std::string::npos);
  EXPECT_NE(text.find(dir.dir() + "bbs/  The default is normally C:\\RA\\"), std::string::npos);
  EXPECT_EQ(text.find("Node: "), std::string::npos);
  EXPECT_EQ(door->st.state, kWhosOnline);
  io.type(" ");
  subscreen_turn(*door);
  EXPECT_EQ(door->st.state, kRedraw);
}

TEST_F(WhosOnline, PcboardList) {
  if constexpr (!pcb) GTEST_SKIP();
  write("bbs/USERNET.XXX", support::usernet_file({
                               {'A', "ANN SMITH"},  // 1
                               {'F', "BOB-SYSOP"},  // 2: "Unknown"
                               {'D', "THREE"},      // 3: the own node, in the pub
                               {'Z', "DEE"},        // 4: off line, though in the pub
                               {'T', "EVE  X"},     // 5
                               {'a', "FRED"},       // 6: no status code
                           }));
  in_pub(0, "SYSOP");
  in_pub(4, "DEE");
  in_pub(7, "GUS");  // in the pub without an entry: not listed
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(at(rows[0], 15, 17), "Local:     SYSOP ");
  EXPECT_EQ(at(rows[0], 49, 16), std::string(kBanner) + " ");
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"Node: 1", "ANNSMITH ", "Available for chat"},
      {"Node: 2", "BOB", "Unknown"},
      {"Node: 3", "THREE ", std::string(kBanner) + "  3"},
      {"Node: 5", "EVEX ", "Transferring a File"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [label, name, tail] = want[i];
    SCOPED_TRACE(rows[i + 1]);
    EXPECT_EQ(at(rows[i + 1], 16, label.size() + 1), label + " ");
    EXPECT_EQ(at(rows[i + 1], 26, name.size() + 1), name + " ");
    EXPECT_EQ(at(rows[i + 1], 49, tail.size() + 1), tail + " ");
  }
  EXPECT_EQ(attr(49, "Available"), 11);
  EXPECT_EQ(attr(26, "ANNSMITH"), 15);
}

TEST_F(WhosOnline, PcboardWithoutTheFileShowsNoLocalLine) {
  if constexpr (!pcb) GTEST_SKIP();
  in_pub(0, "SYSOP");
  std::string text;
  for (const auto& r : draw()) text += r + "\n";
  EXPECT_EQ(text.find("Local:"), std::string::npos);
  const size_t first = text.find("Can not find PCBoards' file USERNET.XXX Inform Sysop");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("Check the 3rd Line in VELDON.CFG, Current path is:"), first + 81);
  EXPECT_NE(text.find(dir.dir() + "bbs/  The default is normally C:\\PCB\\MAIN\\"), std::string::npos);
}

TEST_F(WhosOnline, TitleThenOneOrTwoEmptyLines) {
  write("bbs/USERON.BBS", support::useron_file({{"ANN"}}));
  write("bbs/USERNET.XXX", support::usernet_file({{'A', "ANN"}}));
  const auto rows = draw();
  size_t first = 0;
  while (first < rows.size() && rows[first].find("Node: 1") == std::string::npos) ++first;
  ASSERT_LT(first, rows.size());
  size_t blank = 0;
  while (blank < first && rows[first - 1 - blank].find_first_not_of(' ') == std::string::npos) ++blank;
  EXPECT_EQ(blank, pcb ? 2u : 1u);
  EXPECT_NE(rows[first - 1 - blank].find("one pub, key by key"), std::string::npos);
}

TEST_F(WhosOnline, AnyKeyEndsTheScreenAndTheListIsDrawnOnce) {
  write("bbs/USERON.BBS", support::useron_file({{"ANN"}}));
  write("bbs/USERNET.XXX", support::usernet_file({{'A', "ANN"}}));
  draw();
  const size_t sent = io.sent.size();
  for (int i = 0; i < 3; ++i) subscreen_turn(*door);
  EXPECT_EQ(io.sent.find("Node: ", sent), std::string::npos);
  io.type("\x1b");
  subscreen_turn(*door);
  EXPECT_EQ(door->st.state, kRedraw);
  EXPECT_FALSE(door->st.subscreen_drawn);
  EXPECT_EQ(door->own().status_text, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");
  EXPECT_EQ(record(3).status, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");  // published
  EXPECT_FALSE(door->st.quit);
}

}  // namespace
