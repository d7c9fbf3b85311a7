// "/INVITE" and "/CALL": the categories of the report, the invitation line
// written byte for byte, and node-file directories that refuse it.
#include <gtest/gtest.h>

#include <filesystem>

#include "bbs/invitations.h"
#include "bbs_files.h"
#include "descriptors.h"
#include "chat/commands.h"
#include "door/door.h"
#include "support.h"
#include "unprivileged.h"

using namespace veldon;
namespace fs = std::filesystem;

namespace {

constexpr bool ra = bbs_integration == BbsIntegration::remoteaccess;

// The invitation exactly as RemoteAccess is to show it, colour codes and all.
std::string invitation_from(const std::string& name) {
  return "\x0b[0E" + name + "\x0b[0A is inviting you into the \x0b[81VeLDoN\x0b[0A Pub for a \x0b[0E" "CHAT\x0b[0F\r\n";
}

class Invitations : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    if constexpr (!ra) GTEST_SKIP() << "invitations exist in the RemoteAccess builds only";
    start_chat(1, 1);
    fs::create_directory(dir.path / "nodes");
    fs::create_directory(dir.path / "bbs");
    door->cfg.node_file_dir = dir.dir() + "nodes/";
    door->cfg.bbs_dir = dir.dir() + "bbs/";
    // Nodes 2, 3 and 6 have callers elsewhere on the BBS; 3 is also in the pub.
    write("bbs/USERON.BBS", support::useron_file({{"ONE"},
                                                  {"BETTY", "Bets"},
                                                  {"CARL"},
                                                  support::ra_nobody(),
                                                  {"", "", 1},  // a line but no name
                                                  {"FRANCESCA FERNANDEZ"}}));
    other_node(3, support::active_record(1, "CARL IN PUB", {"hi"}, 14));
    other_node(4, support::active_record(1, "TWELVE CHARS", {"hi"}, 14));
  }
  std::string invite(const std::string& line) {
    for (auto& e : fs::directory_iterator(dir.path / "nodes")) fs::remove_all(e.path());
    door->ed = EditorState{};
    door->ed.input = line;
    parse_line(*door);
    return door->ed.input;
  }
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path / "nodes")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Invitations, ReportByCategory) {
  struct Case {
    std::string line, report;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"/INVITE 3 2 7", "ANN SMITH is inviting BETTY into the PUB", {"NODE2.RA"}},
      {"/invite 2 6", "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB", {"NODE2.RA", "NODE6.RA"}},
      {"/CALL 3", "CARL IN PUB is already in the PUB", {}},
      {"/CALL 4", "TWELVE CHARS are already in the PUB", {}},  // 12 characters: plural
      {"/CALL 3 4", "CARL IN PUB, TWELVE CHARS are already in the PUB", {}},
      {"/INVITE 7 8", "Nodes: 7, 8 are Empty", {}},
      {"/INVITE 7", "Node: 7 is Empty", {}},
      {"/INVITE 5", "Node: 5 is Empty", {}},  // a line byte but no name
      {"/INVITE 9 5 7", "Nodes: 9, 5, 7 are Empty", {}},
      // Categories only rise: lower ones drop out of the list.
      {"/INVITE 7 3 2 4 8", "ANN SMITH is inviting BETTY into the PUB", {"NODE2.RA"}},
      {"/INVITE 2 3 7", "ANN SMITH is inviting BETTY into the PUB", {"NODE2.RA"}},
      {"/INVITE 7 3", "CARL IN PUB is already in the PUB", {}},
      // Words that are no node number are skipped.
      {"/CALL two 2x 0 10 -2 2", "ANN SMITH is inviting BETTY into the PUB", {"NODE2.RA"}},
      // Nothing to report: the line stays as typed.
      {"/INVITE", "/INVITE", {}},
      {"/INVITE x 0 10", "/INVITE x 0 10", {}},
      {"/CALL 1", "ANN SMITH is already in the PUB", {}},  // the own node is in the pub
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(invite(c.line), c.report);
    EXPECT_EQ(written(), c.files);
    EXPECT_TRUE(door->ed.redraw_request);
    EXPECT_TRUE(door->ed.advance);  // the report is committed as the caller's line
  }
}

TEST_F(Invitations, TheNameOptionInvitesByHandle) {
  door->cfg.name_option = true;
  EXPECT_EQ(invite("/INVITE 2"), "ANN SMITH is inviting Bets into the PUB");
}

TEST_F(Invitations, WritesTheInvitationByteForByte) {
  invite("/INVITE 2 6");
  EXPECT_EQ(read("nodes/NODE2.RA"), invitation_from("ANN SMITH"));
  EXPECT_EQ(read("nodes/NODE6.RA"), invitation_from("ANN SMITH"));
  EXPECT_EQ(invitation_line("X"), invitation_from("X"));
}

TEST_F(Invitations, AnEarlierMessageIsReplacedInAFileOfAnyCase) {
  write("nodes/node2.ra", "an older message that is longer than the invitation line, by far, really it is\r\n");
  door->ed.input = "/INVITE 2";
  parse_line(*door);
  EXPECT_EQ(written(), (std::vector<std::string>{"node2.ra"}));
  EXPECT_EQ(read("nodes/node2.ra"), invitation_from("ANN SMITH"));
}

TEST_F(Invitations, WithoutUseronTheSenderAloneIsTold) {
  fs::remove(dir.path / "bbs" / "USERON.BBS");
  EXPECT_EQ(invite("/INVITE 2"), "\xff" "Unable to open RemoteAccess file USERON.BBS");
  EXPECT_TRUE(written().empty());
}

TEST_F(Invitations, ANodeFileThatCannotBeWrittenIsDroppedSilently) {
  // A directory in the file's place, and a node-file directory that is not there.
  fs::remove(dir.path / "nodes" / "NODE2.RA");
  fs::create_directory(dir.path / "nodes" / "NODE2.RA");
  door->ed.input = "/INVITE 2 6";
  parse_line(*door);
  EXPECT_EQ(door->ed.input, "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
  EXPECT_TRUE(fs::is_directory(dir.path / "nodes" / "NODE2.RA"));
  EXPECT_EQ(read("nodes/NODE6.RA"), invitation_from("ANN SMITH"));
  door->cfg.node_file_dir = dir.dir() + "missing/";
  EXPECT_EQ(invite("/INVITE 2"), "ANN SMITH is inviting BETTY into the PUB");
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST_F(Invitations, ANodeFileDirectoryOrFileTheDoorMayNotWrite) {
  const std::string earlier = "an earlier message\r\n";
  write("nodes/NODE6.RA", earlier);
  fs::permissions(dir.path / "nodes" / "NODE6.RA", fs::perms::owner_read | fs::perms::group_read |
                                                       fs::perms::others_read);
  support::open_to_all(dir.path);
  const auto read_only = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path / "nodes", read_only);
  {
    support::Unprivileged user;
    if (!user.binds()) GTEST_SKIP() << "file modes do not bind this user";
    door->ed.input = "/INVITE 2 6";
    parse_line(*door);
    EXPECT_EQ(door->ed.input, "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
  }
  EXPECT_EQ(written(), (std::vector<std::string>{"NODE6.RA"}));
  EXPECT_EQ(read("nodes/NODE6.RA"), earlier);
}

TEST_F(Invitations, TheReportIsCommittedAsTheCallersLine) {
  type_keys("/invite 2 3\r");
  EXPECT_EQ(record(1).lines[0], "ANN SMITH is inviting BETTY into the PUB");
  EXPECT_EQ(read("nodes/NODE2.RA"), invitation_from("ANN SMITH"));
  type_keys("/call 3\r");
  EXPECT_EQ(record(1).lines[1], "CARL IN PUB is already in the PUB");
}

TEST_F(Invitations, ALongListIsCutToItsCapacity) {
  // Nine names of 35 characters are far more than the list holds.
  std::vector<support::RaNode> nodes;
  for (int n = 1; n <= 9; ++n) nodes.push_back({std::string(35, static_cast<char>('A' + n))});
  write("bbs/USERON.BBS", support::useron_file(nodes));
  const std::string report = invite("/INVITE 2 5 6 7 8 9");
  EXPECT_EQ(report.size(), 100u);
  EXPECT_EQ(report.rfind("ANN SMITH is inviting " + std::string(35, 'C') + ", " + std::string(35, 'F'), 0), 0u);
  EXPECT_EQ(written().size(), 6u);  // every one of them is invited all the same
}

}  // namespace

namespace {

// Each invitation opens USERON.BBS and a node file: a thousand of them,
// written or refused, leave as many descriptors open as before.
TEST_F(Invitations, AThousandInvitationsLeaveNoDescriptorOpen) {
  invite("/INVITE 2");  // anything opened once for good is open before counting
  const int before = support::open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    // Written to nodes 2 and 6; 3 is in the pub, 5 has nobody.
    const bool both = i % 2;
    ASSERT_EQ(invite(both ? "/INVITE 2 6" : "/CALL 3 5 2"),
              std::string("ANN SMITH is inviting BETTY") + (both ? ", FRANCESCA FERNANDEZ" : "") + " into the PUB")
        << i;
    ASSERT_EQ(written().size(), both ? 2u : 1u);
  }
  EXPECT_EQ(support::open_descriptors(), before);
  // A node file that cannot be created (a directory in its place).
  fs::remove(dir.path / "nodes" / "NODE2.RA");
  fs::create_directory(dir.path / "nodes" / "NODE2.RA");
  for (int i = 0; i < 1000; ++i) {
    door->ed = EditorState{};
    door->ed.input = "/INVITE 2";
    parse_line(*door);
  }
  EXPECT_EQ(support::open_descriptors(), before);
}

}  // namespace
