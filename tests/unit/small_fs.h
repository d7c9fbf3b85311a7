// A small file system of a test's own (tmpfs, a size in bytes), to fill up
// or to keep links away from /tmp's protections. It is mounted in a mount
// namespace of the test process alone, so that it never outlives the test.
// Where the test may not mount (not root, no namespaces), mounted() is false
// and why() says so.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace support {

class SmallFs {
 public:
  SmallFs(const std::filesystem::path& at, size_t bytes) : at_(at) {
    if (::geteuid() != 0) {
      why_ = "a tmpfs of the test's own needs root";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("veldon-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFs() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Writes into a file there until the file system has no room left.
  void fill(const std::string& name) const {
    const std::string path = (at_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    static const char block[4096] = {};
    ::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    while (std::fwrite(block, 1, 1, f) == 1) {
    }
    std::fclose(f);
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace support
