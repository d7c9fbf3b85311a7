// A pub built alone for its tests: a pub file in a temporary directory
// (the working directory while the test runs) and a host that stands for
// the kit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/pub.h"
#include "tempdir.h"

namespace support {

struct Failed {
  std::string line;
};

// The file watch as the test sets it, the minutes left, and an end that
// throws the line it was given.
class FakeHost : public veldon::PubHost {
 public:
  bool notice = true;      // a notice of another writer waits
  bool unwatched = false;  // no watch: every cycle reads the file
  int minutes = 60;
  std::vector<std::string> watched;
  int reads = 0;
  bool writing = false;
  int writes_framed = 0;

  bool file_unchanged() override { return !unwatched && !notice; }
  void file_read() override {
    notice = false;
    ++reads;
  }
  void writing_file() override { writing = true; }
  void wrote_file() override {
    if (writing) ++writes_framed;
    writing = false;
  }
  void watch(const std::string& path) override { watched.push_back(path); }
  int minutes_left() override { return minutes; }

 protected:
  void end(const std::string& line) override { throw Failed{line}; }
};

// An empty pub of this edition; the pub is on node 2 as "OWN", not open.
class PubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(in_dir.ok);
    dir.write("VELDONDB.ASE", std::string(static_cast<size_t>(10 * veldon::record_size), '\0'));
    pub.set_own_node(2);
    pub.reset();
    pub.own().record.name = "OWN";
  }
  void TearDown() override {
    for (int fd : node_locks)
      if (fd >= 0) ::close(fd);
  }

  std::string path() const { return dir.dir() + "VELDONDB.ASE"; }
  // Node n's record as the file holds it.
  veldon::NodeRecord record(int n) const {
    std::ifstream in(path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = static_cast<size_t>(n) * veldon::record_size;
    if (all.size() < at + veldon::record_size) return {};
    return veldon::decode_record(reinterpret_cast<const uint8_t*>(all.data()) + at);
  }
  // Another node's write: its bytes, its lock while its door runs (door_runs
  // false: a killed door), the notice.
  void put_record(int n, const veldon::NodeRecord& r, bool door_runs = true) {
    veldon::RecordBytes bytes;
    veldon::encode_record(r, bytes.data());
    const int fd = ::open(path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(n) * veldon::record_size),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    host.notice = true;
    hold_node_lock(n, r.active && door_runs);
  }
  void hold_node_lock(int n, bool held) {
    int& fd = node_locks[static_cast<size_t>(n)];
    if (!held) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    if (fd >= 0) return;
    fd = ::open(path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(n) * veldon::record_size;
    fl.l_len = veldon::record_size;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  }
  // The line a step ended the door with; empty when it did not.
  static std::string failure(const std::function<void()>& step) {
    try {
      step();
    } catch (const Failed& f) {
      return f.line;
    }
    return "";
  }

  TempDir dir;
  InDir in_dir{dir.path};
  FakeHost host;
  veldon::Pub pub{host};
  std::array<int, veldon::kNodes> node_locks{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace support
