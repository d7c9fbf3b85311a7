// A temporary directory for a test, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace support {

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/veldon-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory with a trailing '/', as the door's directories are given.
  std::string dir() const { return path.string() + "/"; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
  }

  std::filesystem::path path;
};

// Makes a directory the working directory for its lifetime (the kit finds
// its control and drop files there) and goes back to the old one after.
struct InDir {
  explicit InDir(const std::filesystem::path& dir) {
    std::error_code ec;
    old = std::filesystem::current_path(ec);
    ok = !ec && ::chdir(dir.c_str()) == 0;
  }
  ~InDir() {
    if (ok) (void)::chdir(old.c_str());
  }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

  std::filesystem::path old;
  bool ok = false;
};

}  // namespace support
