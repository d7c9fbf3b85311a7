// NODEOFFSET: a pub shared with other boards. BBS node n takes pub node
// n + k; what the BBS owns keeps the BBS's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <memory>

#include "door/door.h"
#include "fake_seat_relay.h"
#include "pubdb/seat_client.h"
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
      if (door->chatting() && !taken) {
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

// The node number in the BBS's drop file, the offset, and the pub node expected from their sum.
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

// Node 5 with offset 4 reaches 9, the last pub node, and node 0 is shifted like any other. An
// offset of 0 leaves the number as it is.
INSTANTIATE_TEST_SUITE_P(Offsets, NodeOffsets,
                         ::testing::Values(OffsetCase{2, 4, 6}, OffsetCase{1, 0, 1}, OffsetCase{5, 4, 9},
                                           OffsetCase{0, 4, 4}, OffsetCase{3, 0, 3}));

TEST_F(NodeOffset, APubNodeBeyondNineIsRefusedLikeANodeOutOfRange) {
  install();
  offset(4);
  door_sys(6);
  // The whole file is compared before and after, so a refused door may not have changed a single
  // record.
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
  // BBS node 2 with offset 4 is pub node 6, so that is the one the relay has to hold.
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
  // No offset is set here, so BBS node 6 is pub node 6. The exit code is the same as for a relay;
  // only the message tells the two apart.
  hold_node_lock(6, true);  // a door, no relay's mark
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitNodeTaken);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_NE(io.reports[0].find("Another door is running on node 6 of the pub"), std::string::npos) << io.reports[0];
  EXPECT_EQ(io.reports[0].find("another board"), std::string::npos);
}

class Semaphore : public NodeOffset, public ::testing::WithParamInterface<const char*> {};

// BBS node 2 runs as pub node 6, and a semaphore is written under each number in turn. Only the
// one with the BBS's number may end the door.
TEST_P(Semaphore, TheExitSemaphoreKeepsTheBbsNodeNumber) {
  if constexpr (!has_ten_second_tasks) GTEST_SKIP() << "RemoteAccess builds only";
  const std::string sem = GetParam();
  install();
  offset(4);
  door_sys(2);
  write(sem, "");
  io.answer(" ");
  // Ends the run at 1060 if the semaphore does not. A clock below 1016 therefore means the file
  // was obeyed, and one that reached 1060 means it was ignored.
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

// NODEOFFSET ANY: the seat the relay gives is the pub node; the BBS's own
// files keep the BBS's node.
namespace {

using support::FakeSeatRelay;

constexpr const char* kFull = "The pub is full: all its seats are taken. Returning to the BBS.";
constexpr const char* kNoSeat = "No seat in the pub can be had now. Returning to the BBS.";
constexpr const char* kLost =
    "Your seat in the pub was lost while this board was cut off from the network. Returning to the BBS.";

class SeatAtEntry : public NodeOffset {
 protected:
  void any() { write("VELDON.CTL", "BBSTYPE DOORSYS\r\nNODEOFFSET ANY\r\n"); }
  std::string socket() const { return seat_socket_path(dir.dir() + "VELDONDB.ASE"); }
  static FakeSeatRelay::Script answer(const std::string& line) {
    return [line](FakeSeatRelay& r, int) { r.send(line); };
  }
  // The window bar of the own window, row 1 of the caller's screen as the
  // local screen mirrors it, while the door chats.
  std::string own_bar;
  std::array<NodeRecord, 10> chat_and_quit_seeing_bar() {
    std::array<NodeRecord, 10> seen{};
    bool taken = false;
    io.answer(" ");
    io.on_wait = [&](kit::TestIo& t) {
      if (door->chatting() && !taken) {
        taken = true;
        for (int n = 0; n < 10; ++n) seen[static_cast<size_t>(n)] = record(n);
        own_bar = kit->local_screen().row_utf8(1);
        t.type("\x11");
      }
    };
    EXPECT_EQ(run(), kit::kExitOk);
    return seen;
  }
};

TEST_F(SeatAtEntry, TheSeatGivenIsThePubNode) {
  install();
  any();
  door_sys(2);
  FakeSeatRelay relay(socket(), answer("SEAT 7\n"));
  const auto seen = chat_and_quit_seeing_bar();
  EXPECT_EQ(relay.request(), "SEAT 2 caller\n");
  for (int n = 0; n < 10; ++n) EXPECT_EQ(seen[static_cast<size_t>(n)].active, n == 7 ? 1 : 0) << "node " << n;
  EXPECT_EQ(seen[7].name, "ANN SMITH");
  EXPECT_EQ(record(7).active, 0);
  // The window's digit is the seat's.
  EXPECT_NE(own_bar.find("( ANN SMITH )"), std::string::npos) << own_bar;
  EXPECT_EQ(own_bar.substr(own_bar.size() - 4), "7─") << own_bar;
  // The door let the seat go as it ended.
  EXPECT_TRUE(relay.wait_door_closed());
}

class AnyBbsNode : public SeatAtEntry, public ::testing::WithParamInterface<int> {};

TEST_P(AnyBbsNode, IsAccepted) {
  const int bbs = GetParam();
  install();
  any();
  door_sys(bbs);
  FakeSeatRelay relay(socket(), answer("SEAT 3\n"));
  const auto seen = chat_and_quit();
  EXPECT_EQ(relay.request(), "SEAT " + std::to_string(bbs) + " caller\n");
  EXPECT_EQ(seen[3].active, 1);
  EXPECT_EQ(seen[3].name, "ANN SMITH");
  EXPECT_TRUE(io.reports.empty()) << io.reports[0];
}

INSTANTIATE_TEST_SUITE_P(Nodes, AnyBbsNode, ::testing::Values(0, 3, 12, 250));

TEST_F(SeatAtEntry, AFullPubIsRefusedAsATakenNode) {
  install();
  any();
  door_sys(2);
  const std::string before = read("VELDONDB.ASE");
  FakeSeatRelay relay(socket(), answer("FULL\n"));
  EXPECT_EQ(run(), kit::kExitNodeTaken);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_EQ(io.reports[0], kFull);
  EXPECT_NE(caller_text().find(std::string(kFull) + "\r\n"), std::string::npos);
  EXPECT_TRUE(relay.wait_door_closed());
}

struct NoSeatCase {
  const char* name;
  const char* reply;  // nullptr: no socket at all; "": closed at once
  const char* sysop;  // the sysop's line, after "No seat: "; %s is the socket's path
};

class NoSeat : public SeatAtEntry, public ::testing::WithParamInterface<NoSeatCase> {};

TEST_P(NoSeat, IsAStartUpErrorSayingWhichAndTakesNoNode) {
  const NoSeatCase& c = GetParam();
  install();
  any();
  door_sys(2);
  const std::string before = read("VELDONDB.ASE");
  std::unique_ptr<FakeSeatRelay> relay;
  if (c.reply)
    relay = std::make_unique<FakeSeatRelay>(socket(), [&c](FakeSeatRelay& r, int) {
      if (*c.reply) {
        r.send(c.reply);
      } else {
        r.close_connection();
      }
    });
  EXPECT_EQ(run(), kit::kExitStartup);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_EQ(io.reports.size(), 2u);
  EXPECT_EQ(io.reports[0], kNoSeat);
  std::string sysop = c.sysop;
  if (const size_t at = sysop.find("%s"); at != std::string::npos) sysop.replace(at, 2, socket());
  EXPECT_EQ(io.reports[1], "No seat: " + sysop);
  EXPECT_NE(caller_text().find(std::string(kNoSeat) + "\r\n"), std::string::npos);
  // The sysop's line is not the caller's.
  EXPECT_EQ(caller_text().find("No seat:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NoSeat,
    ::testing::Values(
        NoSeatCase{"NoSocket", nullptr,
                   "veldon-relay is not running for this pub (seat socket %s: No such file or directory)"},
        NoSeatCase{"Fail", "FAIL the seat servers are unreachable\n",
                   "veldon-relay cannot claim one now: the seat servers are unreachable"},
        NoSeatCase{"FailGuarded", "FAIL NODES is not ANY\x1b[2J\n", "veldon-relay cannot claim one now: NODES is not ANY.[2J"},
        NoSeatCase{"Closed", "", "veldon-relay closed %s without an answer"},
        NoSeatCase{"SeatZeroForACaller", "SEAT 0\n",
                   "veldon-relay answered \"SEAT 0\" on %s, which is no seat for a caller"},
        NoSeatCase{"Garbage", "HELLO\n", "veldon-relay answered \"HELLO\" on %s, which is no seat for a caller"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeatAtEntry, ASocketLeftByARelayThatEndedIsNoRelay) {
  install();
  any();
  door_sys(2);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_EQ(run(), kit::kExitStartup);
  ASSERT_EQ(io.reports.size(), 2u);
  EXPECT_EQ(io.reports[1], "No seat: veldon-relay is not running for this pub (seat socket " + socket() +
                               ": Connection refused)");
}

TEST_F(SeatAtEntry, TheSocketIsBesideThePubThatLine1OfTheConfigurationNames) {
  install();
  any();
  door_sys(2);
  // VELDON names this directory; its VELDON.CFG puts the pub in pub/.
  const std::string pub = dir.dir() + "pub/";
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  for (const char* f : {"VELDONDB.ASE", "VTITLE.ANS", "VTITLE.ASC"})
    ASSERT_EQ(::rename((dir.dir() + f).c_str(), (pub + f).c_str()), 0);
  write("VELDON.CFG", pub + "\r\n\r\n\r\n1\r\n0\r\nOFF\r\n");
  write("VELDONDB.ASE.seats", "");  // a plain file where no socket belongs
  FakeSeatRelay relay(seat_socket_path(pub + "VELDONDB.ASE"), answer("SEAT 5\n"));
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(relay.request(), "SEAT 2 caller\n");
  EXPECT_TRUE(io.reports.empty()) << io.reports[0];
  const std::string all = read("pub/VELDONDB.ASE");
  ASSERT_EQ(all.size(), static_cast<size_t>(10 * record_size));
  EXPECT_EQ(decode_record(reinterpret_cast<const uint8_t*>(all.data()) + 5 * record_size).name, "ANN SMITH");
}

TEST_F(SeatAtEntry, WithoutThePubDatabaseThereIsNoSocketToAsk) {
  install();
  any();
  door_sys(2);
  ::unlink((dir.dir() + "VELDONDB.ASE").c_str());
  EXPECT_EQ(run(), kit::kExitStartup);
  ASSERT_EQ(io.reports.size(), 3u);
  EXPECT_EQ(io.reports[0], kNoSeat);
  EXPECT_EQ(io.reports[1], "No seat: the pub database " + dir.dir() +
                               "VELDONDB.ASE cannot be found (No such file or directory), so neither can its seat socket");
  EXPECT_EQ(io.reports[2].rfind("Data directory " + dir.dir(), 0), 0u) << io.reports[2];
  EXPECT_FALSE(exists("VELDONDB.ASE"));
}

TEST_F(SeatAtEntry, ASocketPathTooLongForASocketSaysSo) {
  install();
  any();
  door_sys(2);
  // A data directory whose real path is deeper than a socket's address can
  // name (its name in VELDON.CFG is a link).
  std::string pub = dir.dir();
  while (pub.size() < 120) {
    pub += "deeper/";
    ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  }
  ASSERT_EQ(::rename((dir.dir() + "VELDONDB.ASE").c_str(), (pub + "VELDONDB.ASE").c_str()), 0);
  ASSERT_EQ(::symlink(pub.c_str(), (dir.dir() + "pub").c_str()), 0);
  write("VELDON.CFG", dir.dir() + "pub/\r\n\r\n\r\n1\r\n0\r\nOFF\r\n");
  EXPECT_EQ(run(), kit::kExitStartup);
  ASSERT_EQ(io.reports.size(), 2u);
  EXPECT_EQ(io.reports[1], "No seat: the seat socket " + pub + "VELDONDB.ASE.seats cannot be reached: File name too long");
}

TEST_F(SeatAtEntry, TheSysopsLocalLogonOnNodeZeroAsksForSeatZero) {
  install();
  write("VELDON.CTL", "BBSTYPE LOCAL\r\nNODEOFFSET ANY\r\n");
  FakeSeatRelay relay(socket(), answer("SEAT 0\n"));
  io.type("\rD\r");
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run({"/N5"}), kit::kExitOk);
  EXPECT_EQ(relay.request(), "SEAT 0 sysop\n");
  EXPECT_EQ(record(0).name, "SYSOP VELDON");
}

TEST_F(SeatAtEntry, ALocalLogonOnItsNodeIsACaller) {
  install();
  write("VELDON.CTL", "BBSTYPE LOCAL\r\nNODEOFFSET ANY\r\n");
  FakeSeatRelay relay(socket(), answer("SEAT 8\n"));
  io.type("\rB\r");
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run({"/N5"}), kit::kExitOk);
  EXPECT_EQ(relay.request(), "SEAT 5 caller\n");
  EXPECT_EQ(record(8).name, "SYSOP VELDON");
}

struct LossCase {
  const char* name;
  bool lost;  // LOST, else the relay's end closed
};

class SeatLoss : public SeatAtEntry, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SeatLoss, EndsTheDoorWithItsLineAndTheRecordInactive) {
  install();
  any();
  door_sys(2);
  const bool lost = GetParam().lost;
  FakeSeatRelay relay(socket(), [lost](FakeSeatRelay& r, int) {
    r.send("SEAT 6\n");
    r.wait_go();
    if (lost) {
      r.send("LOST\n");
    } else {
      r.close_connection();
    }
    r.acted = true;
  });
  int active_in_chat = -1;
  io.answer(" ");
  io.on_wait = [&](kit::TestIo&) {
    if (door->chatting() && !relay.go) {
      active_in_chat = record(6).active;
      relay.go = true;
      relay.wait_acted();
    }
  };
  stop_at(1000.0 + 600);
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(active_in_chat, 1);
  EXPECT_LT(io.clock, 1000.0 + 300);  // ended by the loss, not the stop
  EXPECT_EQ(record(6).active, 0);
  ASSERT_FALSE(io.reports.empty());
  EXPECT_EQ(io.reports[0], kLost);
  // After the door's last clear the caller still reads it.
  const std::string sent = caller_text();
  const size_t clear = sent.rfind("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_NE(sent.find(kLost, clear), std::string::npos);
}

TEST_F(SeatAtEntry, ASeatLostBeforeTheChatIsNeverWrittenTo) {
  install();
  any();
  door_sys(2);
  const std::string before = read("VELDONDB.ASE");
  FakeSeatRelay relay(socket(), answer("SEAT 6\nLOST\n"));
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_FALSE(io.reports.empty());
  EXPECT_EQ(io.reports[0], kLost);
  EXPECT_NE(caller_text().find(kLost), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, SeatLoss, ::testing::Values(LossCase{"Lost", true}, LossCase{"RelayGone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class SeatSemaphore : public SeatAtEntry, public ::testing::WithParamInterface<const char*> {};

TEST_P(SeatSemaphore, TheExitSemaphoreKeepsTheBbsNodeNumber) {
  if constexpr (!has_ten_second_tasks) GTEST_SKIP() << "RemoteAccess builds only";
  const std::string sem = GetParam();
  install();
  any();
  door_sys(2);
  FakeSeatRelay relay(socket(), answer("SEAT 6\n"));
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

INSTANTIATE_TEST_SUITE_P(Files, SeatSemaphore, ::testing::Values("RAXIT2.SEM", "RAXIT6.SEM"));

}  // namespace
