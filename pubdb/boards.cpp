#include "pubdb/boards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace veldon {

namespace {

// Ten names of 60 bytes and their line ends, with room to spare.
constexpr size_t kReadCap = 4096;

}  // namespace

BoardNames parse_boards(std::string_view text) {
  BoardNames names;
  size_t n = 0;
  while (n < names.size() && !text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    names[n++] = std::string(line.substr(0, kBoardNameCap));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

void BoardsFile::follow(const std::string& db_path) {
  char real[PATH_MAX];
  path_ = std::string(::realpath(db_path.c_str(), real) ? real : db_path) + kBoardsSuffix;
  seen_ = false;
  size_ = -1;
}

bool BoardsFile::refresh() {
  if (path_.empty()) return false;
  struct stat st;
  BoardNames now;
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (seen_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ && st.st_mtim.tv_sec == mtime_ &&
        st.st_mtim.tv_nsec == mtime_ns_)
      return false;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;  // looked at again at the next refresh
    std::string text(kReadCap, '\0');
    size_t got = 0;
    for (ssize_t r; got < text.size() && (r = ::read(fd, text.data() + got, text.size() - got)) > 0;)
      got += static_cast<size_t>(r);
    ::close(fd);
    text.resize(got);
    now = parse_boards(text);
    seen_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim.tv_sec;
    mtime_ns_ = st.st_mtim.tv_nsec;
  } else {
    seen_ = false;
  }
  if (now == names_) return false;
  names_ = now;
  return true;
}

}  // namespace veldon
