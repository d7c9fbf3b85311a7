// Start-up, main loop and endings of the door, run through the in-memory kit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "door/door.h"
#include "core/pub.h"
#include "support.h"

using namespace veldon;

// One descriptor whose close() reports EIO (as NFS may at the last close of
// a written file); the descriptor is released all the same, as Linux does.
namespace {
int g_close_fails_for = -1;
}

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
  const int r = real(fd);
  if (fd >= 0 && fd == g_close_fails_for) {
    g_close_fails_for = -1;
    errno = EIO;
    return -1;
  }
  return r;
}

namespace {

class Startup : public support::DoorTest {};

TEST_F(Startup, RemoteCallerIsInThePubWhileTheDoorRunsAndLeavesItInactive) {
  install();
  door_sys(3, 45, "ann smith");
  io.answer(" ");  // the title screen's key
  NodeRecord seen;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !seen.active) {
      seen = record(3);
      t.type("\x11");  // Ctrl-Q
    }
  };
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(seen.active, 1);
  EXPECT_EQ(seen.name, "ANN SMITH");
  EXPECT_EQ(seen.status, chatting_text == std::string("`VeLDoN'") ? "`VeLDoN'" : "`Chatting in the Pub'");
  EXPECT_EQ(seen.time_left, "45");
  EXPECT_EQ(seen.current_line, 1);
  EXPECT_GE(seen.sequence, 2);
  const NodeRecord after = record(3);
  EXPECT_EQ(after.active, 0);
  EXPECT_EQ(after.name, "ANN SMITH");  // the own fields, not another node's
  for (int n = 0; n < 10; ++n)
    if (n != 3) {
      EXPECT_EQ(record(n).active, 0) << n;
    }
  // The statistics are on the local screen only.
  EXPECT_NE(local_text().find("Tries      Hits         Writes"), std::string::npos);
  EXPECT_EQ(caller_text().find("Tries"), std::string::npos);
}

TEST_F(Startup, MissingPubDatabaseShowsTheMessageAndEndsWithCodeZero) {
  install();
  std::filesystem::remove(dir.dir() + "VELDONDB.ASE");
  door_sys(2);
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  const std::string sent = caller_text();
  EXPECT_NE(sent.find("Whoops! Can't Find the VELDONDB.ASE file in\r\n"), std::string::npos);
  // Line 1 of VELDON.CFG is empty: the current directory.
  EXPECT_NE(sent.find("your DATA Directry: \r\n"), std::string::npos);
  EXPECT_NE(sent.find("Directory containing this file (usually C:\\VeLDoN\\) \r\n"), std::string::npos);
  EXPECT_FALSE(exists("VELDONDB.ASE"));  // never created
  EXPECT_NE(local_text().find("       0          0          0"), std::string::npos);
  EXPECT_GE(io.clock, 1000.0 + 3 + 5);  // the 3-second and the 5-second waits
}

TEST_F(Startup, PubDatabaseOfTheWrongSizeIsRefusedUntouched) {
  install();
  // A file of the other edition.
  const std::string odd(veldon::record_size == 1084 ? 10850 : 10840, '\0');
  write("VELDONDB.ASE", odd);
  door_sys(2);
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_NE(caller_text().find("is " + std::to_string(odd.size()) + " bytes long"), std::string::npos);
  EXPECT_NE(caller_text().find(std::to_string(veldon::record_size * 10) + " bytes"), std::string::npos);
  EXPECT_EQ(read("VELDONDB.ASE"), odd);
}

TEST_F(Startup, NodeNumberOutsideTheTableIsRefusedBeforeAnythingIsOpened) {
  install();
  door_sys(12);
  const std::string before = read("VELDONDB.ASE");
  EXPECT_EQ(run(), kit::kExitBadNode);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
  ASSERT_EQ(io.reports.size(), 1u);
  const std::string line = io.reports[0];
  EXPECT_NE(line.find("node 12"), std::string::npos) << line;
  EXPECT_NE(line.find("0 to 9"), std::string::npos) << line;
  EXPECT_LE(line.size(), 79u);  // never wraps
  // Once to the caller, once on the local screen.
  auto count = [&line](const std::string& text) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(caller_text()), 1);
  EXPECT_EQ(count(local_text()), 1);
}

class NodeSwitch : public support::DoorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NodeSwitch, OutsideTheTableIsRefusedHoweverLargeItsNumber) {
  install();
  door_sys(2);
  const std::string before = read("VELDONDB.ASE");
  EXPECT_EQ(run({GetParam()}), kit::kExitBadNode);
  EXPECT_NE(caller_text().find("nodes 0 to 9 only"), std::string::npos);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
}

INSTANTIATE_TEST_SUITE_P(Switches, NodeSwitch,
                         ::testing::Values("/N10", "/N99999999999", "/N-99999999999", "/N$FFFFFFFFF"));

// The ends of the node range, from the drop file and from /N: nodes 0 and 9
// run and write their own record; -1 and 10 are refused.
struct NodeCase {
  int drop_node;
  const char* arg;  // "" for none
  int node;         // -1: refused
};

class NodeRange : public support::DoorTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeRange, BothEndsRunAndTheNumbersBeyondThemAreRefused) {
  const NodeCase& c = GetParam();
  install();
  door_sys(c.drop_node);
  const std::string before = read("VELDONDB.ASE");
  std::vector<std::string> args;
  if (*c.arg) args.push_back(c.arg);
  if (c.node < 0) {
    EXPECT_EQ(run(args), kit::kExitBadNode);
    EXPECT_NE(caller_text().find("nodes 0 to 9 only"), std::string::npos);
    EXPECT_EQ(read("VELDONDB.ASE"), before);
    return;
  }
  io.answer(" ");
  NodeRecord seen;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !seen.active) {
      seen = record(c.node);
      t.type("\x11");
    }
  };
  EXPECT_EQ(run(args), kit::kExitOk);
  EXPECT_EQ(door->pub.own_node(), c.node);
  EXPECT_EQ(seen.active, 1);
  EXPECT_EQ(seen.name, "ANN SMITH");
  for (int n = 0; n < 10; ++n)
    if (n != c.node) {
      EXPECT_EQ(record(n).sequence, 0) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, NodeRange,
                         ::testing::Values(NodeCase{0, "", 0}, NodeCase{9, "", 9}, NodeCase{4, "/N0", 0},
                                           NodeCase{4, "/N9", 9}, NodeCase{-1, "", -1}, NodeCase{10, "", -1},
                                           NodeCase{4, "/N-1", -1}, NodeCase{4, "/N10", -1}));

TEST_F(Startup, TitleFileThatFailsItsCheckEndsTheDoorBeforeTheDatabase) {
  install();
  write("VTITLE.ANS", "tampered\r\n");
  door_sys(4);
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_NE(caller_text().find("W A R N I N G !"), std::string::npos);
  EXPECT_NE(caller_text().find(std::string(35, ' ') + "V E L D O N"), std::string::npos);
  EXPECT_EQ(record(4).active, 0);
  EXPECT_EQ(record(4).sequence, 0);  // never written
}

struct NodeAnswer {
  const char* typed;
  int node;
};

class NodeQuestion : public support::DoorTest, public ::testing::WithParamInterface<NodeAnswer> {};

TEST_P(NodeQuestion, OnlyAnAnswerBeginningWithDGivesNodeZero) {
  install();
  write("VELDON.CTL", "BBSTYPE LOCAL\r\n");
  // Local logon: the sysop's name, then the node question, then the title key.
  io.type(std::string("\r") + GetParam().typed + "\r");
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run({"/N5"}), kit::kExitOk);
  EXPECT_EQ(door->pub.own_node(), GetParam().node);
  EXPECT_EQ(record(GetParam().node).name, "SYSOP VELDON");
}

INSTANTIATE_TEST_SUITE_P(Answers, NodeQuestion,
                         ::testing::Values(NodeAnswer{"D", 0}, NodeAnswer{"dos", 0}, NodeAnswer{"B", 5},
                                           NodeAnswer{"", 5}, NodeAnswer{"xD", 5}));

TEST_F(Startup, RemoteCallerIsNeverAskedTheNodeQuestion) {
  install();
  door_sys(6);
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(caller_text().find("LOCALLY"), std::string::npos);
  EXPECT_EQ(door->pub.own_node(), 6);
}

TEST_F(Startup, NoMinutesLeftRunsExactlyOnePass) {
  install();
  door_sys(1, 0);
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(door->pub.stats().tries, 10);  // one polling cycle
  EXPECT_EQ(record(1).active, 0);
}

class Endings : public support::DoorTest, public ::testing::WithParamInterface<kit::Signal> {};

TEST_P(Endings, LeaveTheRecordInactive) {
  install();
  door_sys(7);
  io.answer(" ");
  bool was_active = false;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !was_active) {
      was_active = record(7).active == 1;
      t.pending_signal = GetParam();
    }
  };
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_TRUE(was_active);
  EXPECT_EQ(record(7).active, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Endings,
                         ::testing::Values(kit::Signal::hangup, kit::Signal::terminate, kit::Signal::interrupt));

TEST_F(Startup, CarrierLossEndsTheDoorWithItsMessage) {
  install();
  door_sys(2);
  io.answer(" ");
  // What the local screen shows as the exit handler chain begins (it then
  // clears the screen for the statistics).
  std::string local_at_end;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && t.carrier) {
      t.carrier = false;
      auto chain = kit->door_exit_handler;
      kit->door_exit_handler = [this, chain, &local_at_end] {
        local_at_end = local_text();
        chain();
      };
    }
  };
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_EQ(record(2).active, 0);
  EXPECT_EQ(caller_text().find("Carrier Dropped"), std::string::npos);
  EXPECT_NE(local_at_end.find("\nCarrier Dropped, returning to BBS.\n"), std::string::npos) << local_at_end;
  EXPECT_NE(io.flushed.size(), 0u);
}

class TimeRunsOut : public support::DoorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TimeRunsOut, EndsTheDoorWithOrWithoutTheStatusLine) {
  const bool status_line = GetParam();
  install();
  if (!status_line) write("VELDON.CTL", "BBSTYPE DOORSYS\r\nSTATUS OFF\r\n");
  door_sys(2, 1);
  io.answer(" ");
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_GE(io.clock, 1060.0 + 5);  // a minute, then the exit handler's pause
  EXPECT_LT(io.clock, 1060.0 + 7);
  EXPECT_EQ(record(2).active, 0);
  // The kit's own time limit is on with the status line; without it the
  // chat's main loop ends the door.
  EXPECT_EQ(caller_text().find("your time is up") != std::string::npos, status_line);
}

INSTANTIATE_TEST_SUITE_P(StatusLine, TimeRunsOut, ::testing::Bool());

TEST_F(Startup, ExitSemaphoreEndsTheRemoteAccessBuildsAfterTenSeconds) {
  install();
  door_sys(3);
  write("RAXIT3.SEM", "");
  io.answer(" ");
  stop_at(1000.0 + 100);
  EXPECT_EQ(run(), kit::kExitOk);
  EXPECT_TRUE(exists("RAXIT3.SEM"));  // left where it is
  // Ten seconds after the database was opened, then the exit handler's pause.
  if constexpr (has_ten_second_tasks) {
    EXPECT_GE(io.clock, 1000.0 + 10 + 5);
    EXPECT_LT(io.clock, 1000.0 + 11 + 5);
  } else {
    EXPECT_GE(io.clock, 1000.0 + 100);
  }
}

// The door's descriptor of the open pub database; -1 when it is not open.
int pub_descriptor(const std::string& path) {
  const std::string want = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == want) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// The descriptor of the open pub database, read-only from now on: reads go
// on, writes fail as on a disk that went read-only.
void make_pub_read_only(const std::string& path) {
  const int fd = pub_descriptor(path);
  ASSERT_GE(fd, 0) << "the pub database is not open";
  const int ro = ::open(std::filesystem::canonical(path).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  ASSERT_EQ(::dup2(ro, fd), fd);
  ::close(ro);
}

// The error line names the file and the system's error, stays on the local
// screen under the statistics and is reported once.
// A long line wraps onto the next row; it is read as one.
std::string local_lines(const kit::Kit& k) {
  std::string out;
  for (int r = 1; r <= 24; ++r) {
    const std::string row = k.local_screen().row_bytes(r);
    const size_t end = row.find_last_not_of(' ');
    out += row.substr(0, end == std::string::npos ? 0 : end + 1);
    if (row.back() == ' ') out += "\n";
  }
  return out;
}

void expect_error_line(const kit::Kit& k, const std::vector<std::string>& reports, const std::string& path,
                       const std::string& system_error) {
  ASSERT_EQ(reports.size(), 1u);
  const std::string& line = reports[0];
  EXPECT_NE(line.find(path), std::string::npos) << line;
  EXPECT_NE(line.find(system_error), std::string::npos) << line;
  const std::string local = local_lines(k);
  const size_t stats = local.find("    Tries      Hits         Writes");
  ASSERT_NE(stats, std::string::npos);
  EXPECT_NE(local.find(line, stats), std::string::npos) << local;
}

class PubSizeChange : public support::DoorTest, public ::testing::WithParamInterface<long> {};

// Cut or grown under the running door: the database error at the next
// polling cycle, and the exit handler leaves the file as it found it.
TEST_P(PubSizeChange, IsTheDatabaseErrorAndNothingIsWrittenAfterIt) {
  install();
  door_sys(5);
  io.answer(" ");
  const long size = GetParam();
  bool changed = false;
  io.on_wait = [&](kit::TestIo&) {
    if (door->chatting() && !changed) {
      changed = true;
      std::filesystem::resize_file(dir.dir() + "VELDONDB.ASE", static_cast<uintmax_t>(size));
    }
  };
  EXPECT_EQ(run(), kit::kExitPubDb);
  expect_error_line(*kit, io.reports, "VELDONDB.ASE", "its size changed to " + std::to_string(size) + " bytes");
  EXPECT_EQ(caller_text().find("VELDONDB.ASE"), std::string::npos);  // the sysop's, not the caller's
  EXPECT_EQ(std::filesystem::file_size(dir.dir() + "VELDONDB.ASE"), static_cast<uintmax_t>(size));
  if (size >= 6 * record_size) {
    EXPECT_EQ(record(5).active, 1);  // not written inactive into it
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PubSizeChange,
                         ::testing::Values(100L, 3252L, 6L * record_size + 10, 10L * record_size + 1,
                                           20L * record_size));

TEST_F(Startup, PubDatabaseThatMayNotBeWrittenIsTheDatabaseError) {
  install();
  door_sys(5);
  io.answer(" ");
  namespace fs = std::filesystem;
  fs::permissions(dir.dir() + "VELDONDB.ASE", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = read("VELDONDB.ASE");
  // Root may write any file: the door then runs with the file rights of
  // nobody, who may read the node directory but not write the pub.
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::permissions(dir.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    ::setfsuid(65534);
  }
  const int code = run();
  if (root) ::setfsuid(0);
  EXPECT_EQ(code, kit::kExitPubDb);
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_NE(io.reports[0].find("VELDONDB.ASE cannot be opened for writing: " + std::string(std::strerror(EACCES))),
            std::string::npos)
      << io.reports[0];
  EXPECT_EQ(caller_text().find("Can't Find"), std::string::npos);
  EXPECT_EQ(read("VELDONDB.ASE"), before);
}

// The exit handler's last write is the one that leaves the record inactive:
// when it fails, the door says so once and ends with the database's code,
// also when the ending itself came from the kit (a signal) or the write that
// published the caller's last key failed first.
struct FinalWriteCase {
  const char* keys;
  kit::Signal signal;
  const char* what;
};

class FailingFinalWrite : public support::DoorTest, public ::testing::WithParamInterface<FinalWriteCase> {};

TEST_P(FailingFinalWrite, IsAnIoErrorTooToldOnce) {
  const FinalWriteCase& c = GetParam();
  install();
  door_sys(5);
  io.answer(" ");
  bool done = false;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !done) {
      done = true;
      make_pub_read_only(dir.dir() + "VELDONDB.ASE");
      t.type(c.keys);
      t.pending_signal = c.signal;
    }
  };
  EXPECT_EQ(run(), kit::kExitPubDb);
  expect_error_line(*kit, io.reports, "VELDONDB.ASE: ", std::string(c.what) + ": " + std::strerror(EBADF));
  EXPECT_EQ(record(5).active, 1);  // what the line warns of
  EXPECT_EQ(caller_text().find("VELDONDB.ASE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Endings, FailingFinalWrite,
                         ::testing::Values(FinalWriteCase{"", kit::Signal::terminate,
                                                          "writing the own record inactive failed"},
                                           // Ctrl-Q: the publish of its key fails first.
                                           FinalWriteCase{"\x11", kit::Signal::none, "failed"}));

// The record went out inactive, but the file's close failed: told once, and
// the door ends with the database's code.
TEST_F(Startup, FailingCloseOfThePubDatabaseIsTheDatabaseError) {
  install();
  door_sys(5);
  io.answer(" ");
  bool done = false;
  io.on_wait = [&](kit::TestIo& t) {
    if (door->chatting() && !done) {
      done = true;
      g_close_fails_for = pub_descriptor(dir.dir() + "VELDONDB.ASE");
      t.type("\x11");
    }
  };
  const int code = run();
  const bool armed = g_close_fails_for >= 0;
  g_close_fails_for = -1;
  ASSERT_FALSE(armed) << "the pub database was never closed";
  EXPECT_EQ(code, kit::kExitPubDb);
  expect_error_line(*kit, io.reports, "VELDONDB.ASE: ", std::string("closing the file failed: ") + std::strerror(EIO));
  EXPECT_EQ(record(5).active, 0);  // the write before it went through
}

class ExitHandler : public support::DoorTest {};

// Three counters, each rounded and right-aligned in 8 columns, three blanks
// between them, on the local screen only.
TEST_F(ExitHandler, StatisticsColumns) {
  start_chat(3);
  door->pub.stats().tries = 123456.4;
  door->pub.stats().hits = 678.5;
  door->pub.stats().writes = 9;
  const size_t sent = io.sent.size();
  chat_exit_handler(*door);
  EXPECT_EQ(kit->local_screen().row_utf8(1), "");
  EXPECT_EQ(kit->local_screen().row_utf8(2), " The following information is for debugging purposes of Beta");
  EXPECT_EQ(kit->local_screen().row_utf8(3), "    Tries      Hits         Writes");
  EXPECT_EQ(kit->local_screen().row_utf8(4), std::string("  123456") + "   " + "     679" + "   " + "       9");
  EXPECT_EQ(io.sent.substr(sent), "\x1b[2J\x1b[H");  // the caller gets the cleared screen alone
  EXPECT_GE(io.clock, 1000.0 + 5);             // the 5-second wait
}

// The notice edition drops the keys still waiting as it ends, the caller's
// and the local keyboard's; the other builds leave them.
TEST_F(ExitHandler, NoticeEditionDrainsTheKeys) {
  start_chat(3);
  io.type("abc");
  io.type_local("xy");
  chat_exit_handler(*door);
  EXPECT_EQ(kit->door_key_waiting(), !notice_edition);
}

TEST_F(Startup, ConfigurationColoursReachTheNodeTable) {
  install();
  door_sys(3);
  io.answer(" ");
  type_in_chat("\x11");
  EXPECT_EQ(run(), kit::kExitOk);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(door->pub.nodes()[n].record.text_colour, n + 1);
}

}  // namespace
