// NODEOFFSET: a pub shared with other boards. BBS node n takes pub node
// n + k; what the BBS owns keeps the BBS's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "door/door.h"
#include "pubdb/pubdb.h"
#include "support.h"

using namespace veldon;

namespace {

class NodeOffset : public support::DoorTest {
 protected:
  void offset(int k) { write("VELDON.CTL", "BBSTYPE DOORSYS\r\nNODEOFFSET " + std::to_string(k) + "\r\n"); }
  // Runs the door to the chat screen and out again; the records as they
  // stood in the chat.
  std::array<NodeRecord, 10> chat_and_quit() {
    std::array<NodeRecord, 10> seen{};
    bool taken = false;
    io.answer(" ");
    io.on_wait = [&](kit::TestIo& t) {
      if (door->st.state == kChat && !taken) {
        taken = true;
        for (int n = 0; n < 10; ++n) seen[static_cast<size_t>(n)] = record(n);
        t.type("\x11");
      }
    };
    EXPECT_EQ(run(), kit::kExitOk);
    return seen;
  }
  // A relay holding pub node n for another board, as veldon-relay does.
  int relay_holds(int n) {
    const int fd = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(take_board_mark(fd, n), NodeLock::free);
    EXPECT_EQ(take_node_lock(fd, n, record_size), NodeLock::free);
    return fd;
  }
};

struct OffsetCase {
  int bbs, k, pub;
};

class NodeOffsets : public NodeOffset, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(NodeOffsets, BbsNodeNTakesPubNodeNPlusK) {
  const OffsetCase& c = GetParam();
  install();
  offset(c.k);
  door_sys(c.bbs);
  const auto seen = chat_and_quit();
  EXPECT_EQ(door->pub.own_node(), c.pub);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(seen[static_cast<size_t>(n)].active, n == c.pub ? 1 : 0) << "node " << n;
  EXPECT_EQ(seen[static_cast<size_t>(c.pub)].name, "ANN SMITH");
  EXPECT_EQ(record(c.pub).active, 0);  // and left inactive
}

INSTANTIATE_TEST_SUITE_P(Offsets, NodeOffsets,
                         ::testing::Values(OffsetCase{2, 4, 6}, OffsetCase{1, 0, 1}, OffsetCase{5, 4, 9},
                                           OffsetCase{0, 4, 4}, OffsetCase{3, 0, 3}));

TEST_F(NodeOffset, APubNodeBeyondNineIsRefusedLikeANodeOutOfRange) {
  install();
  offset(4);
  door_sys(6);
  const std::string before = read("VELDONDB.ASE");
  EXPECT_EQ(run(), kit::kExitBadNode);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_EQ(io.reports[0], "Pub node 10 (node 6 + NODEOFFSET 4) is beyond the pub's nodes 0 to 9.");
  EXPECT_LE(io.reports[0].size(), 79u);
  EXPECT_NE(caller_text().find(io.reports[0]), std::string::npos);
}

TEST_F(NodeOffset, ANodeARelayHoldsForAnotherBoardIsRefusedSayingSo) {
  install();
  offset(4);
  door_sys(2);
  const int relay = relay_holds(6);
  const std::string before = read("VELDONDB.ASE");
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitNodeTaken);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_NE(io.reports[0].find("node 6 of the pub belongs to another board"), std::string::npos) << io.reports[0];
  EXPECT_NE(caller_text().find("node 6 of the pub belongs to another board"), std::string::npos);
  ::close(relay);
}

TEST_F(NodeOffset, ANodeAnotherDoorHoldsIsStillAnotherDoor) {
  install();
  door_sys(6);
  hold_node_lock(6, true);  // a door, no relay's mark
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitNodeTaken);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_NE(io.reports[0].find("Another door is running on node 6 of the pub"), std::string::npos) << io.reports[0];
  EXPECT_EQ(io.reports[0].find("another board"), std::string::npos);
}

class Semaphore : public NodeOffset, public ::testing::WithParamInterface<const char*> {};

TEST_P(Semaphore, TheExitSemaphoreKeepsTheBbsNodeNumber) {
  if constexpr (!has_ten_second_tasks) GTEST_SKIP() << "RemoteAccess builds only";
  const std::string sem = GetParam();
  install();
  offset(4);
  door_sys(2);
  write(sem, "");
  io.answer(" ");
  stop_at(1000.0 + 60);
  EXPECT_EQ(run(), kit::kExitOk);
  if (sem == "RAXIT2.SEM") {
    EXPECT_LT(io.clock, 1000.0 + 11 + 5);  // ended by it
  } else {
    EXPECT_GE(io.clock, 1000.0 + 60);  // pub node 6 means nothing to the BBS
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Semaphore, ::testing::Values("RAXIT2.SEM", "RAXIT6.SEM"));

}  // namespace
