// Runs a part of a test as an ordinary user, so that file modes bind the
// door as they bind a BBS account; root ignores them. Under root the
// effective ids become nobody's until the guard ends; under any other user
// nothing changes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace support {

class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() != 0) return;
    dropped_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~Unprivileged() {
    if (!dropped_) return;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  // False when the modes would not bind (root that could not drop its ids).
  bool binds() const { return dropped_ || ::geteuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool dropped_ = false;
};

// Opens a test's directory to every user, so that the ordinary user can
// reach the files the test made in it.
inline void open_to_all(const std::filesystem::path& p) {
  std::filesystem::permissions(p, std::filesystem::perms::all);
}

}  // namespace support
