// The seat socket's client: the relay's lines, the one request, the wait of
// at most five seconds in all, and the watch on a seat held.
#include "pubdb/seat_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fake_seat_relay.h"
#include "tempdir.h"

using namespace veldon;
using support::FakeSeatRelay;
using support::TempDir;

namespace {

TEST(SeatLine, TheRelaysLines) {
  using K = SeatLine::Kind;
  struct Case {
    std::string line;
    K kind;
    int seat;
    std::string text;
  } cases[] = {
      {"SEAT 3", K::seat, 3, ""},
      {"SEAT 0", K::seat, 0, ""},
      {"SEAT 9", K::seat, 9, ""},
      {"FULL", K::full, -1, ""},
      {"LOST", K::lost, -1, ""},
      {"FAIL the seat servers are unreachable", K::fail, -1, "the seat servers are unreachable"},
      {"FAIL", K::fail, -1, ""},
      {"FAIL NODES is not ANY\x1b[2J\x07", K::fail, -1, "NODES is not ANY.[2J."},
      {"FAIL " + std::string(250, 'x'), K::fail, -1, std::string(200, 'x')},
      {"SEAT 10", K::unknown, -1, ""},
      {"SEAT -1", K::unknown, -1, ""},
      {"SEAT 03", K::unknown, -1, ""},
      {"SEAT 3 ", K::unknown, -1, ""},
      {"SEAT 3\r", K::unknown, -1, ""},
      {"SEAT", K::unknown, -1, ""},
      {"SEAT x", K::unknown, -1, ""},
      {"seat 3", K::unknown, -1, ""},
      {"FULL ", K::unknown, -1, ""},
      {"FAILED", K::unknown, -1, ""},
      {"LOST 3", K::unknown, -1, ""},
      {"", K::unknown, -1, ""},
  };
  for (const auto& c : cases) {
    const SeatLine l = parse_seat_line(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    EXPECT_EQ(l.seat, c.seat) << c.line;
    EXPECT_EQ(l.text, c.text) << c.line;
  }
}

TEST(SeatSocket, BesideTheDatabasesRealPath) {
  TempDir dir;
  const std::string data = dir.dir() + "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  std::ofstream(data + "/VELDONDB.ASE") << "x";
  ASSERT_EQ(::symlink("data", (dir.dir() + "link").c_str()), 0);
  char* real = ::realpath(data.c_str(), nullptr);
  const std::string expected = std::string(real) + "/VELDONDB.ASE.seats";
  std::free(real);
  EXPECT_EQ(seat_socket_path(dir.dir() + "link/VELDONDB.ASE"), expected);
  EXPECT_EQ(seat_socket_path(dir.dir() + "link/../data/./VELDONDB.ASE"), expected);
  EXPECT_EQ(seat_socket_path(dir.dir() + "link/MISSING.ASE"), "");
}

class Ask : public ::testing::Test {
 protected:
  std::string path() const { return dir.dir() + "VELDONDB.ASE.seats"; }
  TempDir dir;
  SeatConnection seat;
};

using AK = SeatAnswer::Kind;

struct AnswerCase {
  const char* reply;  // sent in one piece after the request
  SeatKind kind;
  AK answer;
  int seat;
  const char* text;
};

TEST_F(Ask, OneRequestOneAnswer) {
  const AnswerCase cases[] = {
      {"SEAT 3\n", SeatKind::caller, AK::seat, 3, ""},
      {"SEAT 9\n", SeatKind::caller, AK::seat, 9, ""},
      {"SEAT 0\n", SeatKind::sysop, AK::seat, 0, ""},
      {"FULL\n", SeatKind::caller, AK::full, -1, ""},
      {"FULL\n", SeatKind::sysop, AK::full, -1, ""},
      {"FAIL the seat servers are unreachable\n", SeatKind::caller, AK::fail, -1, "the seat servers are unreachable"},
      // Seat 0 is the sysop's alone, and the sysop's only seat.
      {"SEAT 0\n", SeatKind::caller, AK::bad, -1, "SEAT 0"},
      {"SEAT 4\n", SeatKind::sysop, AK::bad, -1, "SEAT 4"},
      {"LOST\n", SeatKind::caller, AK::bad, -1, "LOST"},
      {"HELLO\x1b\n", SeatKind::caller, AK::bad, -1, "HELLO."},
      {"SEAT 12\n", SeatKind::caller, AK::bad, -1, "SEAT 12"},
      {"", SeatKind::caller, AK::closed, -1, ""},
  };
  for (const auto& c : cases) {
    FakeSeatRelay relay(path(), [&](FakeSeatRelay& r, int) {
      r.send(c.reply);
      if (c.answer == AK::closed) r.close_connection();
    });
    const SeatAnswer a = seat.ask(path(), 2, c.kind);
    EXPECT_EQ(a.kind, c.answer) << c.reply;
    EXPECT_EQ(a.seat, c.seat) << c.reply;
    EXPECT_EQ(a.text, c.text) << c.reply;
    EXPECT_EQ(relay.request(), c.kind == SeatKind::sysop ? "SEAT 2 sysop\n" : "SEAT 2 caller\n");
    // Only a seat keeps the connection: it is what holds the seat.
    EXPECT_EQ(seat.is_open(), c.answer == AK::seat) << c.reply;
    if (c.answer != AK::seat && c.answer != AK::closed) {
      EXPECT_TRUE(relay.wait_door_closed(1)) << c.reply;
    }
    seat.close();
  }
}

TEST_F(Ask, AnyBbsNodeNumberIsAsked) {
  for (const int node : {0, 12, 255, 2147483647}) {
    FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) { r.send("SEAT 5\n"); });
    EXPECT_EQ(seat.ask(path(), node, SeatKind::caller).seat, 5);
    EXPECT_EQ(relay.request(), "SEAT " + std::to_string(node) + " caller\n");
    seat.close();
  }
}

TEST_F(Ask, AnAnswerInPiecesIsOneLine) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) {
    r.send("SE");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r.send("AT 7");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r.send("\n");
  });
  const SeatAnswer a = seat.ask(path(), 1, SeatKind::caller);
  EXPECT_EQ(a.kind, AK::seat);
  EXPECT_EQ(a.seat, 7);
}

TEST_F(Ask, ALineLongerThan256BytesIsNoAnswer) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) { r.send("FAIL " + std::string(300, 'x') + "\n"); });
  const SeatAnswer a = seat.ask(path(), 1, SeatKind::caller);
  EXPECT_EQ(a.kind, AK::bad);
  EXPECT_EQ(a.text.substr(0, 10), "FAIL xxxxx");
  EXPECT_FALSE(seat.is_open());
  // 256 bytes with no line end yet: no line can come of them.
  FakeSeatRelay endless(path(), [](FakeSeatRelay& r, int) {
    r.send(std::string(256, 'z'));
    r.wait_go();
  });
  const SeatAnswer b = seat.ask(path(), 1, SeatKind::caller);
  endless.go = true;
  EXPECT_EQ(b.kind, AK::bad);
  EXPECT_EQ(b.text.substr(0, 3), "zzz");
  // 255 bytes and the "\n" are still a line.
  FakeSeatRelay relay2(path(), [](FakeSeatRelay& r, int) { r.send("FAIL " + std::string(250, 'x') + "\n"); });
  EXPECT_EQ(seat.ask(path(), 1, SeatKind::caller).kind, AK::fail);
}

TEST_F(Ask, NoSocketOrNobodyListeningIsNoRelay) {
  SeatAnswer a = seat.ask(path(), 1, SeatKind::caller);
  EXPECT_EQ(a.kind, AK::no_relay);
  EXPECT_EQ(a.error, ENOENT);
  {
    // A socket file left behind by a relay that has gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  a = seat.ask(path(), 1, SeatKind::caller);
  EXPECT_EQ(a.kind, AK::no_relay);
  EXPECT_EQ(a.error, ECONNREFUSED);
  ::unlink(path().c_str());
  std::ofstream(path()) << "not a socket";
  EXPECT_EQ(seat.ask(path(), 1, SeatKind::caller).kind, AK::no_relay);
  EXPECT_EQ(seat.ask("", 1, SeatKind::caller).kind, AK::no_relay);
}

// The wait is five seconds in all: the bounds are generous on the slow side
// only, and the door never gives up before the five seconds.
double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Ask, ARelayThatNeverAnswersIsGivenFiveSecondsInAll) {
  FakeSeatRelay silent(path(), [](FakeSeatRelay& r, int) { r.wait_go(); });
  SeatAnswer a;
  const double t = seconds_of([&] { a = seat.ask(path(), 1, SeatKind::caller); });
  EXPECT_EQ(a.kind, AK::no_answer);
  EXPECT_FALSE(seat.is_open());
  EXPECT_GE(t, 4.95);
  EXPECT_LT(t, 8.0);
}

TEST_F(Ask, ARelayThatTricklesBytesIsStillGivenFiveSecondsInAll) {
  FakeSeatRelay trickle(path(), [](FakeSeatRelay& r, int) {
    for (int i = 0; i < 40 && !r.go; ++i) {
      r.send("S");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  SeatAnswer a;
  const double t = seconds_of([&] { a = seat.ask(path(), 1, SeatKind::caller); });
  trickle.go = true;
  EXPECT_EQ(a.kind, AK::no_answer);
  EXPECT_GE(t, 4.95);
  EXPECT_LT(t, 8.0);
}

TEST_F(Ask, ARelayThatNeverAcceptsIsGivenFiveSecondsInAll) {
  // Its backlog taken by another connection: the next connect is refused
  // for now, and tried again until the time is up.
  FakeSeatRelay stuck(path(), nullptr, false);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path().copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  SeatAnswer a;
  const double t = seconds_of([&] { a = seat.ask(path(), 1, SeatKind::caller); });
  EXPECT_EQ(a.kind, AK::no_answer);
  EXPECT_GE(t, 4.95);
  EXPECT_LT(t, 8.0);
  for (int fd : queued) ::close(fd);
}

TEST_F(Ask, TheWatchOnASeatHeld) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) {
    r.send("SEAT 4\n");
    r.wait_go();
    r.send("HELLO\nLOST\n");
  });
  ASSERT_EQ(seat.ask(path(), 1, SeatKind::caller).seat, 4);
  std::vector<std::string> unknown;
  EXPECT_EQ(seat.watch(&unknown), SeatConnection::Watch::held);
  EXPECT_EQ(seat.watch(&unknown), SeatConnection::Watch::held);
  EXPECT_TRUE(unknown.empty());
  EXPECT_FALSE(relay.door_closed());
  relay.go = true;
  SeatConnection::Watch w = SeatConnection::Watch::held;
  for (int i = 0; i < 500 && w == SeatConnection::Watch::held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w = seat.watch(&unknown);
  }
  EXPECT_EQ(w, SeatConnection::Watch::lost);
  EXPECT_EQ(unknown, std::vector<std::string>{"HELLO"});
  seat.close();
  EXPECT_TRUE(relay.wait_door_closed());
}

TEST_F(Ask, LostSentWithTheSeatIsSeenAtTheFirstLook) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) { r.send("SEAT 4\nLOST\n"); });
  ASSERT_EQ(seat.ask(path(), 1, SeatKind::caller).seat, 4);
  EXPECT_EQ(seat.watch(), SeatConnection::Watch::lost);
}

TEST_F(Ask, TheRelaysEndClosedIsSeen) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) {
    r.send("SEAT 4\n");
    r.wait_go();
    r.close_connection();
  });
  ASSERT_EQ(seat.ask(path(), 1, SeatKind::caller).seat, 4);
  EXPECT_EQ(seat.watch(), SeatConnection::Watch::held);
  relay.go = true;
  SeatConnection::Watch w = SeatConnection::Watch::held;
  for (int i = 0; i < 500 && w == SeatConnection::Watch::held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w = seat.watch();
  }
  EXPECT_EQ(w, SeatConnection::Watch::closed);
}

TEST_F(Ask, AnOverlongLineWhileSeatedIsToldOnceAndSkipped) {
  FakeSeatRelay relay(path(), [](FakeSeatRelay& r, int) {
    r.send("SEAT 4\n");
    r.send(std::string(1200, 'y'));
    r.send(std::string(300, 'L') + "OST\n");  // the end of that line, not a LOST
    r.send("LOST\n");
  });
  ASSERT_EQ(seat.ask(path(), 1, SeatKind::caller).seat, 4);
  std::vector<std::string> unknown;
  SeatConnection::Watch w = SeatConnection::Watch::held;
  for (int i = 0; i < 500 && w == SeatConnection::Watch::held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w = seat.watch(&unknown);
  }
  EXPECT_EQ(w, SeatConnection::Watch::lost);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].substr(0, 4), "yyyy");
}

}  // namespace
