// "/INVITE" and "/CALL": the categories of the report, the invitation line
// written byte for byte, and node-file directories that refuse it.
// Builds: veldon-ra veldon-ra-notice
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bbs/invitations.h"
#include "bbs_files.h"
#include "descriptors.h"
#include "chat/commands.h"
#include "door/door.h"
#include "small_fs.h"
#include "support.h"
#include "unprivileged.h"

using namespace veldon;
namespace fs = std::filesystem;

namespace {


// The invitation exactly as RemoteAccess is to show it, colour codes and all.
std::string invitation_from(const std::string& name) {
  return "\x0b[0E" + name + "\x0b[0A is inviting you into the \x0b[81VeLDoN\x0b[0A Pub for a \x0b[0E" "CHAT\x0b[0F\r\n";
}

class Invitations : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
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
    door->ed = LineEditor{};
    door->cmd = CommandState{};
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    return door->ed.line();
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
    EXPECT_TRUE(door->cmd.redraw_request);
    EXPECT_TRUE(door->cmd.advance);  // the report is committed as the caller's line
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
  door->ed.set_line("/INVITE 2");
  parse_line(chat_parts(*door));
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
  door->ed.set_line("/INVITE 2 6");
  parse_line(chat_parts(*door));
  EXPECT_EQ(door->ed.line(), "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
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
    door->ed.set_line("/INVITE 2 6");
    parse_line(chat_parts(*door));
    EXPECT_EQ(door->ed.line(), "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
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

// The node-file directory as the sysop's guide sets it up (root:bbs 2775:
// every node's user may write there), on a small file system of its own.
class NodeFilesOnTheirOwnDisk : public Invitations {
 protected:
  void SetUp() override {
    Invitations::SetUp();
    if (IsSkipped()) return;
    small = std::make_unique<support::SmallFs>(dir.path / "small", 64 * 1024);
    if (!small->mounted()) GTEST_SKIP() << small->why();
    nodes = dir.path / "small" / "nodes";
    fs::create_directory(nodes);
    ASSERT_EQ(::chown(nodes.c_str(), 0, kBbsGroup), 0);
    ASSERT_EQ(::chmod(nodes.c_str(), 02775), 0);
    door->cfg.node_file_dir = nodes.string() + "/";
    support::open_to_all(dir.path);
  }
  void TearDown() override {
    small.reset();
    Invitations::TearDown();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(nodes)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string invite_as_a_node_user(const std::string& line) {
    support::Unprivileged user;
    if (!user.binds()) return "file modes do not bind this user";
    door->ed = LineEditor{};
    door->cmd = CommandState{};
    door->ed.set_line(line);
    parse_line(chat_parts(*door));
    return door->ed.line();
  }
  static constexpr gid_t kBbsGroup = 65534;  // the group of the node users the tests run as
  std::unique_ptr<support::SmallFs> small;
  fs::path nodes;
};

// Another member of the group plants names aimed at files the door's user
// may write: a symbolic link at the pub database, a second (hard) link of a
// file of that disk under another spelling. The invitation replaces the
// entries; what they pointed to is not touched.
TEST_F(NodeFilesOnTheirOwnDisk, PlantedLinksAreReplacedNotFollowed) {
  const fs::path pub = dir.path / "VELDONDB.ASE";
  ASSERT_EQ(::chown(pub.c_str(), 0, kBbsGroup), 0);
  fs::permissions(pub, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write);
  const std::string pub_before = read("VELDONDB.ASE");
  const fs::path other = dir.path / "small" / "other.dat";
  write("small/other.dat", "a file of the node users, not a message\r\n");
  ASSERT_EQ(::chown(other.c_str(), 0, kBbsGroup), 0);
  ASSERT_EQ(::chmod(other.c_str(), 0660), 0);
  fs::create_symlink(pub, nodes / "NODE2.RA");
  fs::create_hard_link(other, nodes / "node6.ra");
  ASSERT_EQ(invite_as_a_node_user("/INVITE 2 6"), "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
  EXPECT_TRUE(read("VELDONDB.ASE") == pub_before) << "the pub database was written";
  EXPECT_EQ(read("small/other.dat"), "a file of the node users, not a message\r\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"NODE2.RA", "node6.ra"}));  // nothing else left there
  for (const char* name : {"NODE2.RA", "node6.ra"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(nodes / name));
    EXPECT_EQ(read("small/nodes/" + std::string(name)), invitation_from("ANN SMITH"));
    struct stat st;
    ASSERT_EQ(::stat((nodes / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_gid, kBbsGroup);  // the directory's group, for RemoteAccess and the other nodes
    EXPECT_TRUE(st.st_mode & S_IRGRP);
  }
  EXPECT_TRUE(io.reports.empty());
}

// No room for the line: the node's earlier message stays whole, no empty
// file is left, and the sysop is told (the inviter's report is as always).
TEST_F(NodeFilesOnTheirOwnDisk, AFullDiskLeavesNoEmptyNodeFileAndTellsTheSysop) {
  write("small/nodes/NODE6.RA", "an earlier message\r\n");
  ASSERT_EQ(::chmod((nodes / "NODE6.RA").c_str(), 0664), 0);
  small->fill("filler");
  ASSERT_EQ(invite_as_a_node_user("/INVITE 2 6"), "ANN SMITH is inviting BETTY, FRANCESCA FERNANDEZ into the PUB");
  EXPECT_EQ(entries(), (std::vector<std::string>{"NODE6.RA"}));
  EXPECT_EQ(read("small/nodes/NODE6.RA"), "an earlier message\r\n");
  // One line each, of at most 79 columns: a long path keeps its end.
  ASSERT_EQ(io.reports.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const std::string& line = io.reports[static_cast<size_t>(k)];
    const std::string tail = std::string("/small/nodes/NODE") + (k ? "6" : "2") + ".RA cannot be written: No space left on device";
    EXPECT_EQ(line.rfind("File ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail);
    EXPECT_LE(line.size(), 79u);
  }
  EXPECT_NE(local_text().find("NODE6.RA cannot be written: No space left on device"), std::string::npos);
  // Room again: the next invitation goes out.
  fs::remove(dir.path / "small" / "filler");
  ASSERT_EQ(invite_as_a_node_user("/INVITE 6"), "ANN SMITH is inviting FRANCESCA FERNANDEZ into the PUB");
  EXPECT_EQ(read("small/nodes/NODE6.RA"), invitation_from("ANN SMITH"));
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
    door->ed = LineEditor{};
    door->cmd = CommandState{};
    door->ed.set_line("/INVITE 2");
    parse_line(chat_parts(*door));
  }
  EXPECT_EQ(support::open_descriptors(), before);
}

}  // namespace
