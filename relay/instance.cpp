#include "relay/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kit/sys/fileutil.h"

namespace relay {

std::string instance_path(const RelayConfig& c) {
  std::string dir = c.statedir;
  if (dir.empty()) {
    // systemd's StateDirectory=: a list separated by colons.
    const char* sd = std::getenv("STATE_DIRECTORY");
    if (sd && *sd) dir = std::string(sd).substr(0, std::string(sd).find(':'));
  }
  if (dir.empty()) {
    const size_t slash = c.database.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : c.database.substr(0, slash);
  }
  if (dir.back() != '/') dir += '/';
  return dir + "veldon-relay." + c.network + "." + c.board + ".instance";
}

Instance next_instance(const std::string& path, uint64_t wall) {
  // Within 2^53, as the info's JSON keeps it exact.
  constexpr uint64_t kMax = uint64_t{1} << 53;
  uint64_t stored = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno != ENOENT) {
    return {std::nullopt, "instance file " + path + " cannot be read: " + std::strerror(errno) +
                              " (STATEDIR names a directory the relay's user may write)"};
  }
  if (fd >= 0) {
    char buf[64];
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, buf, sizeof buf) : -1;
    ::close(fd);
    std::string text = got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    bool ok = !text.empty() && text.size() <= 16;
    for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
    if (ok) stored = std::strtoull(text.c_str(), nullptr, 10);
    if (!ok || stored >= kMax) {
      return {std::nullopt, "instance file " + path +
                                " does not hold the number of an instance: write the instance that "
                                "`veldon-relay status` shows for this board into it, or delete it once this "
                                "machine's clock is right"};
    }
  }
  const uint64_t next = std::max(wall, stored + 1);
  const int e = kit::replace_file(path, std::to_string(next) + "\n", 0644);
  if (e != 0) {
    return {std::nullopt, "instance file " + path + " cannot be written: " + std::strerror(e) +
                              " (STATEDIR names a directory the relay's user may write)"};
  }
  return {next, {}};
}

}  // namespace relay
