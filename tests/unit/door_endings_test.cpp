// What the caller's screen and the local screen show once the door has
// ended: the exit handler clears both for its statistics, and the ending's
// text must still stand on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "door/door.h"
#include "kit/term/screen.h"
#include "pubdb/pubdb.h"
#include "support.h"

using namespace veldon;

namespace {

struct EndingCase {
  const char* name;
  std::function<void(kit::TestIo&)> end;  // run once the door is in the chat
  const char* caller;  // on the caller's screen at the end ("" none)
  const char* local;   // on the local screen at the end ("" none)
};

class Screens : public support::DoorTest {
 protected:
  // The caller's screen as a terminal shows it after every byte sent.
  std::vector<std::string> caller_rows() const {
    kit::Screen s;
    s.feed(io.sent);
    std::vector<std::string> rows;
    for (int r = 1; r <= kit::Screen::kDrawRows; ++r) rows.push_back(s.row_utf8(r));
    return rows;
  }
  std::vector<std::string> local_rows() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= kit::Screen::kDrawRows; ++r) rows.push_back(kit->local_screen().row_utf8(r));
    return rows;
  }
  static bool shows(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  static int row_of(const std::vector<std::string>& rows, const std::string& text) {
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r].find(text) != std::string::npos) return static_cast<int>(r) + 1;
    return 0;
  }
  static std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
  }
};

class EndingScreens : public Screens, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingScreens, TheEndingsTextStandsOnBothScreensAfterTheExitHandler) {
  const EndingCase& c = GetParam();
  install();
  write("VELDON.CTL", "BBSTYPE DOORSYS\r\nSTATUS ON\r\n");
  door_sys(2, c.name == std::string("time up") ? 1 : 60);
  io.answer(" ");
  bool ended = false;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !ended) {
      ended = true;
      c.end(t);
    }
  };
  EXPECT_EQ(run(), kit::kExitOk);
  ASSERT_TRUE(ended);
  const auto caller = caller_rows();
  const auto local = local_rows();
  if (*c.caller) {
    EXPECT_TRUE(shows(caller, c.caller)) << joined(caller);
  }
  if (*c.local) {
    EXPECT_TRUE(shows(local, c.local)) << joined(local);
    // Under the statistics: the top row scrolls away as the console is
    // given back.
    EXPECT_GT(row_of(local, c.local), row_of(local, "    Tries      Hits         Writes")) << joined(local);
  }
  // The statistics are still drawn under it.
  EXPECT_TRUE(shows(local, "The following information is for debugging purposes of Beta")) << joined(local);
  // The chat is gone: the clear still ran (on a link still there).
  if (*c.caller) {
    EXPECT_FALSE(shows(caller, "( ANN SMITH )")) << joined(caller);
  }
  EXPECT_FALSE(shows(local, "( ANN SMITH )")) << joined(local);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, EndingScreens,
    ::testing::Values(
        EndingCase{"sigterm", [](kit::TestIo& t) { t.pending_signal = kit::Signal::terminate; },
                   "The door is being stopped, returning you to the BBS.",
                   "The door was stopped by the system, returning to BBS."},
        EndingCase{"sigint", [](kit::TestIo& t) { t.pending_signal = kit::Signal::interrupt; },
                   "The door is being stopped, returning you to the BBS.",
                   "The door was stopped by the system, returning to BBS."},
        // A remote caller's hang-up is the carrier's loss.
        EndingCase{"sighup", [](kit::TestIo& t) { t.pending_signal = kit::Signal::hangup; }, "",
                   "Carrier Dropped, returning to BBS."},
        EndingCase{"carrier", [](kit::TestIo& t) { t.carrier = false; }, "", "Carrier Dropped, returning to BBS."},
        EndingCase{"f10", [](kit::TestIo& t) { t.type_local("\x1b[21~"); },
                   "The SYSOP has terminated the game and is returning you to the BBS!",
                   "The SYSOP has terminated the game and is returning you to the BBS!"},
        EndingCase{"time up", [](kit::TestIo& t) { t.clock += 61; }, "Sorry, your time is up! Returning you to the BBS.",
                   "Time limit reached, returning to BBS."}),
    [](const ::testing::TestParamInfo<EndingCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// A local logon has no carrier to lose: SIGHUP is the terminal's hang-up,
// told apart from SIGTERM on the local screen.
struct LocalSignalCase {
  kit::Signal signal;
  const char* local;
};

class LocalSignalScreens : public Screens, public ::testing::WithParamInterface<LocalSignalCase> {};

TEST_P(LocalSignalScreens, TheLocalScreenNamesTheSignal) {
  const LocalSignalCase& c = GetParam();
  install();
  write("VELDON.CTL", "BBSTYPE LOCAL\r\n");
  io.type("\r\r");  // the sysop's name and the node question's default
  io.answer(" ");
  bool ended = false;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !ended) {
      ended = true;
      t.pending_signal = c.signal;
    }
  };
  EXPECT_EQ(run({"/N5"}), kit::kExitOk);
  ASSERT_TRUE(ended);
  const auto local = local_rows();
  EXPECT_TRUE(shows(local, c.local)) << joined(local);
  EXPECT_GT(row_of(local, c.local), row_of(local, "    Tries      Hits         Writes")) << joined(local);
}

INSTANTIATE_TEST_SUITE_P(Local, LocalSignalScreens,
                         ::testing::Values(LocalSignalCase{kit::Signal::hangup, "Hang-up signal, returning to BBS."},
                                           LocalSignalCase{kit::Signal::terminate,
                                                           "The door was stopped by the system, returning to BBS."}));

// A door refused at the pub's open: the caller reads the refusal on the
// screen the door leaves, and the sysop under the statistics.
struct RefusalCase {
  const char* name;
  bool relay;  // another board's relay holds the node, else another door
  const char* line;
};

class RefusalScreens : public Screens, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalScreens, TheRefusalStandsOnTheCallersScreenAndTheLocalOne) {
  const RefusalCase& c = GetParam();
  install();
  door_sys(6);
  int fd = -1;
  if (c.relay) {
    fd = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(take_board_mark(fd, 6), NodeLock::free);
    ASSERT_EQ(take_node_lock(fd, 6, record_size), NodeLock::free);
  } else {
    hold_node_lock(6, true);
  }
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitNodeTaken);
  const auto caller = caller_rows();
  const auto local = local_rows();
  EXPECT_TRUE(shows(caller, c.line)) << joined(caller);
  EXPECT_TRUE(shows(local, c.line)) << joined(local);
  // Once, under the statistics.
  int times = 0;
  for (const std::string& r : local) times += r.find(c.line) != std::string::npos;
  EXPECT_EQ(times, 1) << joined(local);
  EXPECT_TRUE(shows(local, "    Tries      Hits         Writes")) << joined(local);
  if (fd >= 0) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Open, RefusalScreens,
    ::testing::Values(
        RefusalCase{"another_board", true, "Refused: node 6 of the pub belongs to another board. Returning to the BBS."},
        RefusalCase{"another_door", false, "Another door is running on node 6 of the pub. Returning to the BBS."}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

}  // namespace
