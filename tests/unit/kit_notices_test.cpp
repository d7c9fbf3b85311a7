// The system link's change notices of the watched file, as the kit relies on
// them: a wait that found none leaves a later one for the next wait, which
// then returns at once with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kit/sys/io.h"
#include "tempdir.h"

namespace {

// A pub file watched by the system link; another node writes it.
class ChangeNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("VELDONDB.ASE", std::string(10840, '\0'));
    ASSERT_TRUE(io->watch_file(path));
  }
  void write_at(off_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  support::TempDir tmp;
  const std::string path = tmp.dir() + "VELDONDB.ASE";
  std::unique_ptr<kit::Io> io = kit::make_posix_io("veldon-test");
};

TEST_F(ChangeNotices, AWaitThatFoundNoneLeavesALaterNoticeForTheNextWait) {
  kit::Input quiet;
  io->wait(quiet, 0, false);
  EXPECT_TRUE(quiet.notices_quiet);
  EXPECT_FALSE(quiet.watched_file_changed);

  // Another node writes after that look; nobody takes its notice.
  write_at(5 * 1084, "BOB");
  kit::Input next;
  io->wait(next, 30.0, false);  // returns at once with the notice
  EXPECT_TRUE(next.watched_file_changed) << "the later notice was lost";
  EXPECT_FALSE(next.notices_quiet);

  // Once taken, the next look finds none again.
  kit::Input after;
  io->wait(after, 0, false);
  EXPECT_TRUE(after.notices_quiet);
  EXPECT_FALSE(after.watched_file_changed);
}

TEST_F(ChangeNotices, AWaitThatFindsANoticeIsNotQuiet) {
  write_at(0, "ANN");
  kit::Input in;
  io->wait(in, 0, false);
  EXPECT_TRUE(in.watched_file_changed);
  EXPECT_FALSE(in.notices_quiet);
}

}  // namespace
