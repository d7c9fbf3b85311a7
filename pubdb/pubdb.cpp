#include "pubdb/pubdb.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fileutil.h"

namespace veldon {

PubDb::~PubDb() {
  if (fd_ >= 0) ::close(fd_);
}

PubDb::Open PubDb::open(const std::string& dir) {
  path_ = kit::resolve_path(dir + kPubDbName);
  found_size_ = -1;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    errno_ = errno;
    return Open::missing;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno_ = errno;
    ::close(fd);
    return Open::missing;
  }
  found_size_ = static_cast<long>(st.st_size);
  if (found_size_ != kPubDbSize) {
    ::close(fd);
    return Open::wrong_size;
  }
  fd_ = fd;
  pos_ = 0;
  return Open::ok;
}

bool PubDb::read(RecordBytes& buf) {
  for (;;) {
    const ssize_t r = ::pread(fd_, buf.data(), buf.size(), pos_);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(buf.size())) {
      errno_ = r < 0 ? errno : EIO;
      return false;
    }
    pos_ += record_size;
    return true;
  }
}

bool PubDb::read_all(FileBytes& buf) {
  for (;;) {
    const ssize_t r = ::pread(fd_, buf.data(), buf.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(buf.size())) {
      errno_ = r < 0 ? errno : EIO;
      return false;
    }
    return true;
  }
}

bool PubDb::write(const RecordBytes& buf) {
  for (;;) {
    const ssize_t w = ::pwrite(fd_, buf.data(), buf.size(), pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w != static_cast<ssize_t>(buf.size())) {
      errno_ = w < 0 ? errno : EIO;
      return false;
    }
    pos_ += record_size;
    return true;
  }
}

bool PubDb::close() {
  if (fd_ < 0) return true;
  const int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) {
    errno_ = errno;
    return false;
  }
  return true;
}

}  // namespace veldon
