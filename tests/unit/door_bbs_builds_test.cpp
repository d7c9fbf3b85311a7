// What each of the four builds offers: the who's-online and node-message
// screens, invitations, the exit semaphore and the caller's display name.
#include <gtest/gtest.h>

#include <filesystem>

#include "bbs/display_name.h"
#include "chat/commands.h"
#include "chat/editor.h"
#include "bbs_files.h"
#include "door/door.h"
#include "support.h"

using namespace veldon;

namespace {

// The integration is fixed at compile time, so one test binary covers one build. Expectations
// below choose their value by ra, pcb or notice_edition; when ra and pcb are both false, the build
// talks to neither board.
constexpr bool ra = bbs_integration == BbsIntegration::remoteaccess;
constexpr bool pcb = bbs_integration == BbsIntegration::pcboard;

class Builds : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1);
    std::filesystem::create_directory(dir.path / "nodes");
    std::filesystem::create_directory(dir.path / "bbs");
    door->cfg.node_file_dir = dir.dir() + "nodes/";
    door->cfg.bbs_dir = dir.dir() + "bbs/";
    write("bbs/USERON.BBS", support::useron_file({{"ONE"}, {"TWO"}, {"THREE"}, {"FOUR"}, {"FIVE"}}));
    write("bbs/USERNET.XXX", support::usernet_file({{'A', "ONE"}, {'A', "TWO"}, {'A', "THREE"}, {'A', "FIVE"}}));
  }
  void back_to_chat() {
    door->subscreen.reset();
    door->st.redraw_due = false;
    door->pub.set_own_status("`before'");
    door->ed = LineEditor{};
    door->cmd = CommandState{};
  }
  size_t node_files() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path / "nodes")) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Builds, CommandsOpenOnlyTheScreensOfTheBuild) {
  struct Case {
    std::string line;
    bool in_build;
    std::string shown;  // on the screen's next turn
    std::string status;
  };
  const std::string who = "Node: 1";
  const std::string messages = "No Internode Messages";
  const std::vector<Case> cases = {
      {"/W", ra || pcb, who, "`Checking Who's In the Pub'"},
      {"/who", ra || pcb, who, "`Checking Who's In the Pub'"},
      {"/O", ra, messages, "`Checking Online Messages'"},
      {"/M", ra, messages, "`Checking Online Messages'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    back_to_chat();
    door->ed.set_line(c.line);
    parse_line(chat_parts(*door));
    if (c.in_build) {
      EXPECT_EQ(door->pub.own().record.status, c.status);
      EXPECT_EQ((std::pair<int, int>(door->pub.own().record.status_fg, door->pub.own().record.status_bg)),
                (std::pair<int, int>(11, 0)));
      EXPECT_EQ(door->ed.line(), "");
      EXPECT_FALSE(door->cmd.advance);
      const std::string sent = next_turn();
      EXPECT_TRUE(clears(sent));
      EXPECT_NE(sent.find(c.shown), std::string::npos) << sent;
    } else {
      // Looked up as an action: none matches, so the line is committed as typed.
      EXPECT_EQ(door->pub.own().record.status, "`before'");
      EXPECT_EQ(door->ed.line(), c.line);
      EXPECT_TRUE(door->cmd.advance);
      EXPECT_FALSE(clears(next_turn()));
    }
  }
}

TEST_F(Builds, InvitationsExistInTheRemoteAccessBuildsOnly) {
  for (const std::string line : {"/CALL 5", "/invite 5"}) {
    SCOPED_TRACE(line);
    back_to_chat();
    std::filesystem::remove(dir.path / "nodes" / "NODE5.RA");
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    if constexpr (ra) {
      EXPECT_EQ(door->ed.line(), "ANN SMITH is inviting FIVE into the PUB");
      EXPECT_TRUE(exists("nodes/NODE5.RA"));
    } else {
      EXPECT_EQ(door->ed.line(), line);
      EXPECT_EQ(node_files(), 0u);
    }
  }
}

TEST_F(Builds, CtrlWAndCtrlOOpenTheScreensOrAreDropped) {
  for (const char key : {'\x17', '\x0f'}) {
    SCOPED_TRACE(int(key));
    const bool who = key == '\x17';
    back_to_chat();
    const size_t sent = io.sent.size();
    io.type(std::string(1, key));
    key_step(chat_parts(*door));
    const bool opens = who ? (ra || pcb) : ra;
    EXPECT_EQ(door->ed.line(), "");
    EXPECT_EQ(door->pub.own().record.status,
              opens ? (who ? "`Checking Who's In the Pub'" : "`Checking Online Messages'") : "`before'");
    if (!opens) {
      EXPECT_EQ(io.sent.substr(sent), "");  // nothing echoed
    }
    const std::string next = next_turn();
    EXPECT_EQ(clears(next), opens);
    if (opens) {
      EXPECT_NE(next.find(who ? "Node: 1" : "No Internode Messages"), std::string::npos) << next;
    }
  }
}

TEST_F(Builds, TheStatesOfTheBuildReturnThroughTheRedraw) {
  for (const std::string line : {"/W", "/O"}) {
    SCOPED_TRACE(line);
    const bool has = line == "/W" ? (ra || pcb) : ra;
    if (!has) continue;
    back_to_chat();
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    const std::string status = door->pub.own().record.status;
    EXPECT_TRUE(clears(next_turn()));
    // Drawn, waiting for a key: nothing more is sent, the status stays.
    EXPECT_EQ(next_turn(), "");
    EXPECT_EQ(door->pub.own().record.status, status);
    io.type("x");
    EXPECT_EQ(next_turn(), "");
    EXPECT_EQ(door->pub.own().record.status, notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'");
    // Back through the redraw of the whole chat screen, once.
    EXPECT_TRUE(clears(next_turn()));
    EXPECT_FALSE(clears(next_turn()));
  }
}

TEST_F(Builds, TenSecondTasksOnlyWithRemoteAccess) {
  write("nodes/RAXit3.1", "");
  write("nodes/NODE3.RA", "hello\r\n");
  door->st.exit_test_second = kit->second_of_minute();
  io.clock += 10;
  ten_second_tasks(*door);
  EXPECT_EQ(door->st.quit, ra);
  EXPECT_EQ(door->pub.flash().on, notice_edition);
  // The semaphore and the message stay where they are.
  EXPECT_TRUE(exists("nodes/RAXit3.1"));
  EXPECT_TRUE(exists("nodes/NODE3.RA"));
  EXPECT_EQ(node_files(), 2u);
}

TEST_F(Builds, WithoutRemoteAccessTheNodeFileDirectoryIsNeverTouched) {
  if constexpr (ra) GTEST_SKIP() << "the RemoteAccess builds use the directory";
  write("nodes/NODE3.RA", "for node three\r\n");
  write("nodes/RAXit3.1", "");
  const auto before = std::filesystem::last_write_time(dir.path / "nodes");
  door->st.redraw_due = false;
  type_keys("/O\r/M\r\x0f/INVITE 4 5\r/CALL 5\r");
  io.clock += 25;
  type_keys("x\r");
  EXPECT_FALSE(door->st.quit);
  EXPECT_FALSE(clears(next_turn()));  // no screen opened
  EXPECT_EQ(node_files(), 2u);
  EXPECT_EQ(read("nodes/NODE3.RA"), "for node three\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(dir.path / "nodes"), before);
  // The commands went out as lines, looked up as actions that do not exist.
  EXPECT_EQ(record(3).lines[0], "/O");
  EXPECT_EQ(record(3).lines[2], "/INVITE 4 5");
}

TEST_F(Builds, TheNoticeEditionDropsWaitingKeysAsItEnds) {
  io.type("abc");
  chat_exit_handler(*door);
  // Collects whatever the exit handler left in the key queue.
  std::string left;
  while (kit->door_key_waiting()) left.push_back(static_cast<char>(kit->door_read_key()));
  EXPECT_EQ(left, notice_edition ? "" : "abc");
}

// One row holds the expected name for each integration; veldon applies when there is neither
// board.
struct NameCase {
  int node;
  bool option;
  std::string first, last;
  std::string veldon, remoteaccess, pcboard;
};

TEST_F(Builds, DisplayName) {
  write("bbs/USERON.BBS", support::useron_file({{"RA NAME ONE", "Handle1"},
                                                {"A VERY LONG RA NAME", "A VERY LONG HANDLE"},
                                                {"RA NAME THREE", ""},
                                                support::ra_nobody()}));
  write("bbs/USERNET.XXX", support::usernet_file({{'A', "PCB ONE"}, {'T', "PCB LONGER NAME"}, {'A', "-X"},
                                                  {'Z', "OFFLINE"}}));
  const std::vector<NameCase> cases = {
      {1, false, "ANN", "SMITH", "ANN SMITH", "RA NAME ONE", "ANN SMITH"},
      {1, true, "ANN", "SMITH", "ANN SMITH", "Handle1", "PCBONE "},
      {2, false, "ANN", "SMITH", "ANN SMITH", "A VERY LONG ", "ANN SMITH"},
      {2, true, "ANN", "SMITH", "ANN SMITH", "A VERY LONG ", "PCBLONGERNAM"},
      // An empty handle or a name of hyphenated words only: the drop file's name.
      {3, true, "ANN", "SMITH", "ANN SMITH", "ANN SMITH", "ANN SMITH"},
      {3, false, "ANN", "SMITH", "ANN SMITH", "RA NAME THRE", "ANN SMITH"},
      // No valid entry: the drop file's name.
      {4, true, "ANN", "SMITH", "ANN SMITH", "ANN SMITH", "ANN SMITH"},
      {9, true, "ANN", "SMITH", "ANN SMITH", "ANN SMITH", "ANN SMITH"},
      // Node 0 has no entry, whatever the file holds for node 1.
      {0, true, "SYSOP", "", "SYSOP", "SYSOP", "SYSOP"},
      {0, false, "MAXIMILIAN", "LONGNAME", "MAXIMILIAN L", "MAXIMILIAN L", "MAXIMILIAN L"},
      {5, false, "MAXIMILIAN", "LONGNAME", "MAXIMILIAN L", "MAXIMILIAN L", "MAXIMILIAN L"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE("node " + std::to_string(c.node) + (c.option ? " option on" : " option off"));
    door->pub.set_own_node(c.node);
    door->cfg.name_option = c.option;
    kit->door_user_first_name = c.first;
    kit->door_user_last_name = c.last;
    EXPECT_EQ(display_name(*kit, door->cfg, door->bbs_node()), ra ? c.remoteaccess : pcb ? c.pcboard : c.veldon);
  }
  // Without the files every build keeps the drop file's name.
  std::filesystem::remove(dir.path / "bbs" / "USERON.BBS");
  std::filesystem::remove(dir.path / "bbs" / "USERNET.XXX");
  door->pub.set_own_node(1);
  door->cfg.name_option = true;
  kit->door_user_first_name = "ANN";
  kit->door_user_last_name = "";
  EXPECT_EQ(display_name(*kit, door->cfg, door->bbs_node()), "ANN");
}

}  // namespace
