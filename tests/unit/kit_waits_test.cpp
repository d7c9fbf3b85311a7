// The system link's wait between passes on real descriptors: what ends it,
// what it reads, and what it leaves alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "kit/sys/io.h"
#include "tempdir.h"
#include "unprivileged.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A wait of this long that ends sooner ended on what it waited for; one
// that runs out failed the test without hanging it.
constexpr double kLong = 5.0;

// A caller on a serial line (a pseudo-terminal the "BBS" opened before the
// door started) and a watched pub file.
class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    line = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    io = kit::make_posix_io("veldon-test");
    kit::LinkSpec link;
    link.kind = kit::LinkKind::serial;
    link.fd = line;
    ASSERT_EQ(io->open_caller(link), "");
    tmp.write("VELDONDB.ASE", std::string(10840, '\0'));
    ASSERT_TRUE(io->watch_file(path));
  }
  void TearDown() override {
    io.reset();
    if (line >= 0) ::close(line);
    if (master >= 0) ::close(master);
  }
  void type(const std::string& keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  void write_pub(off_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // A wait, and how long it took.
  double wait(kit::Input& in, double timeout) {
    const auto t0 = std::chrono::steady_clock::now();
    io->wait(in, timeout, false);
    return seconds_since(t0);
  }

  int master = -1, line = -1;
  support::TempDir tmp;
  const std::string path = tmp.dir() + "VELDONDB.ASE";
  std::unique_ptr<kit::Io> io;
};

TEST_F(Waits, AKeyOrAChangeEndsAWaitAtOnceAndEachIsTakenOnce) {
  kit::Input first;
  wait(first, 0);  // nothing yet
  EXPECT_EQ(first.caller, "");

  type("a");
  kit::Input key;
  EXPECT_LT(wait(key, kLong), kLong) << "a key did not end the wait";
  EXPECT_EQ(key.caller, "a");
  EXPECT_FALSE(key.watched_file_changed);

  write_pub(3 * 1084, "BOB");
  kit::Input change;
  EXPECT_LT(wait(change, kLong), kLong) << "another node's change did not end the wait";
  EXPECT_TRUE(change.watched_file_changed);
  EXPECT_EQ(change.caller, "") << "the key was read twice";

  kit::Input quiet;
  EXPECT_GE(wait(quiet, 0.05), 0.04) << "a wait with nothing new ended early";
  EXPECT_EQ(quiet.caller, "");
  EXPECT_FALSE(quiet.watched_file_changed);
  EXPECT_TRUE(quiet.notices_quiet);
}

TEST_F(Waits, AFullKeyQueueLeavesTheLinkUnreadUntilThereIsRoom) {
  // The first key before the link was ever waited on, the second after.
  for (const std::string key : {"x", "y"}) {
    SCOPED_TRACE(key);
    type(key);
    kit::Input full;
    full.caller_room = 0;
    EXPECT_GE(wait(full, 0.05), 0.04) << "a key ended a wait that may not read it";
    EXPECT_EQ(full.caller, "");
    kit::Input room;
    room.caller_room = 10;
    EXPECT_LT(wait(room, kLong), kLong);
    EXPECT_EQ(room.caller, key);
  }
}

TEST_F(Waits, AWatchMadeAnewAfterOneFailedStillEndsTheWait) {
  kit::Input before;
  wait(before, 0);
  // A pub file the door may not read cannot be watched: the change notices
  // are closed, and the next watch opens them again, likely under the same
  // descriptor number.
  tmp.write("LOCKED.ASE", "");
  const std::string locked = tmp.dir() + "LOCKED.ASE";
  ::chmod(locked.c_str(), 0);
  support::open_to_all(tmp.path);
  {
    support::Unprivileged nobody;
    if (!nobody.binds()) GTEST_SKIP() << "file modes do not bind here";
    EXPECT_FALSE(io->watch_file(locked));
  }
  ASSERT_TRUE(io->watch_file(path));
  write_pub(0, "ANN");
  kit::Input change;
  EXPECT_LT(wait(change, kLong), kLong) << "the new watch's notice did not end the wait";
  EXPECT_TRUE(change.watched_file_changed);
}

TEST_F(Waits, AHungUpLineEndsTheWaitAsTheCallerGone) {
  ::close(master);
  master = -1;
  kit::Input in;
  EXPECT_LT(wait(in, kLong), kLong);
  EXPECT_TRUE(in.caller_gone);
}

// A door stopped and continued (job control, a tracer attaching) sleeps on:
// the stop is no reason for a pass.
TEST_F(Waits, AStopAndAContinueDoNotEndTheWait) {
  kit::Input first;
  wait(first, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kit::Input in;
    const double took = wait(in, 1.0);
    ::_exit(took >= 0.9 ? 0 : 1);
  }
  ::usleep(200000);
  ::kill(child, SIGSTOP);
  ::usleep(100000);
  ::kill(child, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the continued wait returned early";
}

// Standard input redirected from a plain file (a test, a script): it cannot
// be waited on like a terminal, and is read all the same.
TEST(WaitsOnStdio, ACallerReadFromAPlainFileIsRead) {
  support::TempDir tmp;
  tmp.write("keys", "hello");
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  const int file = ::open((tmp.dir() + "keys").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 0), 0);
  ::close(file);
  {
    auto io = kit::make_posix_io("veldon-test");
    kit::LinkSpec link;
    link.kind = kit::LinkKind::stdio;
    ASSERT_EQ(io->open_caller(link), "");
    kit::Input in;
    const auto t0 = std::chrono::steady_clock::now();
    io->wait(in, kLong, false);
    EXPECT_LT(seconds_since(t0), kLong);
    EXPECT_EQ(in.caller, "hello");
    kit::Input end;
    io->wait(end, kLong, false);
    EXPECT_TRUE(end.caller_gone) << "the end of the file did not end the caller";
  }
  ::dup2(saved, 0);
  ::close(saved);
}

}  // namespace
