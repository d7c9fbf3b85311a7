// The who's-online screen of the RemoteAccess builds: the list from
// USERON.BBS, with its own rules for the pub's callers.
// Builds: veldon-ra veldon-ra-notice
#include <fcntl.h>
#include <unistd.h>

#include "pubdb/pubdb.h"
#include "whos_online_fixture.h"

using namespace veldon;
using support::PcbNode;
using support::RaNode;
using whos_online_test::WhosOnline;

namespace {

TEST_F(WhosOnline, RemoteAccessList) {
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

// Names and status texts of the BBS's file, and names of the pub, get the
// transfer-sequence guard of status texts as well as the control-byte
// filter: a caller's handle cannot start a transfer in another's terminal.
TEST_F(WhosOnline, NamesAndStatusTextsAreGuarded) {
  write("bbs/USERON.BBS", support::useron_file({
                              {"**EMSI_REQA77E", "", 1, 2},          // 1: a name
                              {"ANN", "", 1, 255, 0, "**EMSI_INQ"},  // 2: a status description
                              {"rz\r**\x18" "B0", "", 1, 2},          // 3: ZModem's start
                              {"BOB", "", 1, 2},                     // 4: left alone
                          }));
  in_pub(0, "x**EMSIx");
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 5u);
  // A name runs to column 48, where the status column begins.
  EXPECT_EQ(at(rows[0], 26, 23), "Messing around with EMS");
  EXPECT_EQ(at(rows[1], 26, 23), "Messing around with EMS");
  EXPECT_EQ(at(rows[2], 49, 26), "Messing around with EMSI! ");
  // The control-byte filter already breaks ZModem's start apart.
  EXPECT_EQ(at(rows[3], 26, 9), "rz.**.B0 ");
  EXPECT_EQ(at(rows[4], 26, 4), "BOB ");
  EXPECT_EQ(caller_text().find("**EMSI"), std::string::npos);
  EXPECT_EQ(caller_text().find("rz\r"), std::string::npos);
}

TEST_F(WhosOnline, RemoteAccessNameOptionListsHandles) {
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
  in_pub(0, "SYSOP");
  const auto rows = draw();
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  EXPECT_NE(text.find("Local:     SYSOP"), std::string::npos);
  EXPECT_NE(text.find("Can not find Remote Access' file USERON.BBS Inform Sysop"), std::string::npos);
  EXPECT_NE(text.find("Check the 3rd Line in VELDON.CFG, Current path is:"), std::string::npos);
  EXPECT_NE(text.find(dir.dir() + "bbs/  The default is normally C:\\RA\\"), std::string::npos);
  EXPECT_EQ(text.find("Node: "), std::string::npos);
  EXPECT_EQ(door->pub.own().record.status, "`Checking Who's In the Pub'");
  io.type(" ");
  subscreen_turn(*door);
  EXPECT_EQ(door->pub.own().record.status, chatting_text);
  EXPECT_TRUE(clears(next_turn()));  // back through the redraw
}

// A caller another board's relay holds a node for: his board after the banner.
TEST_F(WhosOnline, AnotherBoardsCallerIsShownWithHisBoard) {
  write("bbs/USERON.BBS", support::useron_file({support::ra_nobody(), support::ra_nobody(), {"THREE", "", 1, 3}}));
  write("VELDONDB.ASE.boards", "\r\n\r\n\r\n\r\nbeta\x1b[5m board\r\n\r\n\r\n\r\n\r\n\r\n");
  const int relay = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(take_board_mark(relay, 4), NodeLock::free);
  ASSERT_EQ(take_node_lock(relay, 4, record_size), NodeLock::free);
  put_record(4, support::active_record(1, "DEE", {"hi"}, 14), false);
  kit->door_idle(0, true);
  poll_and_refresh(*door);
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(at(rows[1], 16, 7), "Node: 4");
  EXPECT_EQ(at(rows[1], 49, 15), kBanner);
  EXPECT_NE(rows[1].find(std::string(kBanner) + "  beta"), std::string::npos) << rows[1];
  EXPECT_EQ(caller_text().find("\x1b[5m"), std::string::npos);
  ::close(relay);
}

// A door seated by its relay knows the pub node of its own BBS node only: a
// caller on another BBS node is in the pub wherever the relay seated him,
// so the list cannot tell, and the seat that BBS node plus the own offset
// names is somebody else's.
class SeatedWhosOnline : public WhosOnline {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_seated(3, 7);
    std::filesystem::create_directory(dir.path / "bbs");
    door->cfg.bbs_dir = dir.dir() + "bbs/";
  }
};

TEST_F(SeatedWhosOnline, OnlyTheOwnBbsNodeIsShownInThePub) {
  write("bbs/USERON.BBS", support::useron_file({
                              support::ra_nobody(),   // 1
                              {"BOB", "", 1, 2},      // 2: reading messages, not in the pub
                              {"ANN", "", 1, 3},      // 3: the own node, on seat 7
                              {"DEE", "", 1, 2},      // 4: reading messages
                          }));
  in_pub(6, "ZED");  // BBS node 2 plus the own offset of 4
  in_pub(8, "YAN");  // BBS node 4 plus it
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(at(rows[0], 16, 7), "Node: 2");
  EXPECT_EQ(at(rows[0], 49, 24), "Reading/posting messages");
  EXPECT_EQ(at(rows[1], 16, 7), "Node: 3");
  EXPECT_EQ(at(rows[1], 49, 15), kBanner);
  EXPECT_EQ(at(rows[2], 16, 7), "Node: 4");
  EXPECT_EQ(at(rows[2], 49, 24), "Reading/posting messages");
}

}  // namespace
