#include "pubdb/pubdb.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

// Locks of the open file description (not of the process): they stay while
// the door opens and closes other descriptors of the file, and a second
// open in the same process is refused as a second door would be. Kernels
// without them take the process's locks.
int lock_cmd(int cmd) {
#ifdef F_OFD_SETLK
  if (cmd == F_SETLK) return F_OFD_SETLK;
  if (cmd == F_GETLK) return F_OFD_GETLK;
#endif
  return cmd;
}

int byte_lock(int fd, int cmd, short type, off_t start, off_t len, struct flock& fl) {
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  int r = ::fcntl(fd, lock_cmd(cmd), &fl);
  if (r != 0 && errno == EINVAL && lock_cmd(cmd) != cmd) {
    fl.l_pid = 0;
    r = ::fcntl(fd, cmd, &fl);
  }
  return r;
}

int range_lock(int fd, int cmd, short type, int node, int size, struct flock& fl) {
  return byte_lock(fd, cmd, type, static_cast<off_t>(node) * size, size, fl);
}

// Beyond any pub database's end.
constexpr off_t kBoardMarks = off_t{1} << 20;
constexpr off_t kRelayByte = kBoardMarks + 64;

// Errors that say the file system keeps no locks, rather than that someone
// holds one.
bool no_locks_error(int e) { return e == ENOLCK || e == EINVAL || e == EOPNOTSUPP || e == ENOSYS || e == EBADF; }

}  // namespace

NodeLock node_lock(int fd, int node, int size) {
  struct flock fl;
  if (range_lock(fd, F_GETLK, F_WRLCK, node, size, fl) != 0) return NodeLock::unknown;
  return fl.l_type == F_UNLCK ? NodeLock::free : NodeLock::held;
}

NodeLock take_node_lock(int fd, int node, int size) {
  struct flock fl;
  if (range_lock(fd, F_SETLK, F_WRLCK, node, size, fl) == 0) return NodeLock::free;
  return no_locks_error(errno) ? NodeLock::unknown : NodeLock::held;
}

void release_node_lock(int fd, int node, int size) {
  struct flock fl;
  range_lock(fd, F_SETLK, F_UNLCK, node, size, fl);
}

NodeLock board_mark(int fd, int node) {
  struct flock fl;
  if (byte_lock(fd, F_GETLK, F_WRLCK, kBoardMarks + node, 1, fl) != 0) return NodeLock::unknown;
  return fl.l_type == F_UNLCK ? NodeLock::free : NodeLock::held;
}

NodeLock take_board_mark(int fd, int node) {
  struct flock fl;
  if (byte_lock(fd, F_SETLK, F_WRLCK, kBoardMarks + node, 1, fl) == 0) return NodeLock::free;
  return no_locks_error(errno) ? NodeLock::unknown : NodeLock::held;
}

NodeLock take_relay_lock(int fd) {
  struct flock fl;
  if (byte_lock(fd, F_SETLK, F_WRLCK, kRelayByte, 1, fl) == 0) return NodeLock::free;
  return no_locks_error(errno) ? NodeLock::unknown : NodeLock::held;
}

PubDb::PubDb(const RecordLayout& layout) : layout_(layout), bytes_(static_cast<size_t>(layout.size) + 1) {}

PubDb::~PubDb() {
  if (fd_ >= 0) ::close(fd_);
}

PubDb::Open PubDb::open_path(int& fd) {
  path_ = kit::resolve_path(dir_ + kPubDbName);
  found_size_ = -1;
  fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    errno_ = errno;
    // A file the door may not write is not a missing one.
    if (errno_ == EACCES || errno_ == EPERM || errno_ == EROFS || errno_ == ETXTBSY) return Open::not_writable;
    return Open::missing;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno_ = errno;
    ::close(fd);
    fd = -1;
    return Open::missing;
  }
  found_size_ = static_cast<long>(st.st_size);
  if (found_size_ != file_size()) {
    ::close(fd);
    fd = -1;
    return Open::wrong_size;
  }
  struct flock fl;
  if (range_lock(fd, F_SETLK, F_WRLCK, own_node_, layout_.size, fl) == 0) {
    locks_ = true;
  } else if (no_locks_error(errno)) {
    locks_ = false;
  } else {
    errno_ = errno;
    const bool relay = board_mark(fd, own_node_) == NodeLock::held;
    ::close(fd);
    fd = -1;
    return relay ? Open::other_board : Open::node_taken;
  }
  return Open::ok;
}

PubDb::Open PubDb::open(const std::string& dir, int own_node) {
  dir_ = dir;
  named_ = false;
  own_node_ = own_node;
  size_changed_ = false;
  int fd = -1;
  const Open r = open_path(fd);
  if (r != Open::ok) return r;
  fd_ = fd;
  pos_ = 0;
  return Open::ok;
}

PubDb::Open PubDb::open_file(const std::string& path, bool writable, std::initializer_list<RecordLayout> layouts) {
  close();
  path_ = path;
  named_ = true;
  found_size_ = -1;
  size_changed_ = false;
  locks_ = false;
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    errno_ = errno;
    if (fd >= 0) ::close(fd);
    return Open::missing;
  }
  found_size_ = static_cast<long>(st.st_size);
  for (const RecordLayout& l : layouts) {
    if (found_size_ != static_cast<long>(l.size) * kNodes) continue;
    layout_ = l;
    bytes_.assign(static_cast<size_t>(l.size) + 1, 0);
    fd_ = fd;
    pos_ = 0;
    return Open::ok;
  }
  ::close(fd);
  return Open::wrong_size;
}

PubDb::Path PubDb::check_path() {
  struct stat now, open;
  const std::string p = named_ ? path_ : kit::resolve_path(dir_ + kPubDbName);
  if (::stat(p.c_str(), &now) != 0) return errno == ENOENT || errno == ENOTDIR ? Path::gone : Path::same;
  if (::fstat(fd_, &open) != 0) return Path::same;
  return now.st_dev == open.st_dev && now.st_ino == open.st_ino ? Path::same : Path::other;
}

PubDb::Open PubDb::reopen() {
  const std::string old_path = path_;
  const bool old_locks = locks_;
  int fd = -1;
  const Open r = open_path(fd);
  if (r != Open::ok) {
    locks_ = old_locks;
    return r;
  }
  ::close(fd_);  // and with it the lock on the old file
  fd_ = fd;
  size_changed_ = false;
  return Open::ok;
}

bool PubDb::node_alive(int node) {
  if (!locks_ || fd_ < 0) return true;
  return node_lock(fd_, node, layout_.size) != NodeLock::free;
}

NodeLock PubDb::take_board_mark(int node) { return veldon::take_board_mark(fd_, node); }

NodeLock PubDb::board_mark_of(int node) const { return board_mark(fd_, node); }

NodeLock PubDb::take_relay_lock() { return veldon::take_relay_lock(fd_); }

NodeLock PubDb::lock_of(int node) const { return node_lock(fd_, node, layout_.size); }

NodeLock PubDb::take_lock(int node) { return take_node_lock(fd_, node, layout_.size); }

void PubDb::release_lock(int node) { release_node_lock(fd_, node, layout_.size); }

bool PubDb::size_is_pub() {
  // The end's offset is the size: a cheaper call than fstat, on the path of
  // every key. Reads and writes give their own offsets, so it moves nothing.
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) {
    errno_ = errno;
    return false;
  }
  if (size == file_size()) return true;
  found_size_ = static_cast<long>(size);
  size_changed_ = true;
  return false;
}

bool PubDb::read(std::span<uint8_t> buf) {
  // The last record is read with one byte more: a file that has grown shows
  // without a system call of its own.
  const bool last = pos_ + layout_.size >= file_size();
  const size_t want = buf.size() + (last ? 1 : 0);
  uint8_t* bytes = bytes_.data();
  for (;;) {
    const ssize_t r = ::pread(fd_, bytes, want, pos_);
    if (r < 0 && errno == EINTR) continue;
    if (r == static_cast<ssize_t>(buf.size()) + 1) {
      (void)size_is_pub();
      size_changed_ = true;
      return false;
    }
    if (r != static_cast<ssize_t>(buf.size())) {
      errno_ = r < 0 ? errno : EIO;
      // A short read of a file that has shrunk is its size change.
      if (r >= 0) (void)size_is_pub();
      return false;
    }
    std::copy(bytes, bytes + buf.size(), buf.begin());
    pos_ += layout_.size;
    return true;
  }
}

bool PubDb::read_all(std::span<uint8_t> buf) {
  // One byte more than the pub: a file that has grown shows without a
  // system call of its own.
  uint8_t beyond = 0;
  iovec parts[2] = {{buf.data(), buf.size()}, {&beyond, 1}};
  for (;;) {
    const ssize_t r = ::preadv(fd_, parts, 2, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == static_cast<ssize_t>(buf.size())) return true;
    errno_ = r < 0 ? errno : EIO;
    if (r >= 0) (void)size_is_pub();  // cut or grown: its size change
    if (r > static_cast<ssize_t>(buf.size())) size_changed_ = true;
    return false;
  }
}

bool PubDb::write(std::span<const uint8_t> buf) {
  // Never into a file of another size: that would regrow a cut file, or
  // write into something that is no longer the pub.
  if (!size_is_pub()) return false;
  for (;;) {
    const ssize_t w = ::pwrite(fd_, buf.data(), buf.size(), pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w != static_cast<ssize_t>(buf.size())) {
      errno_ = w < 0 ? errno : EIO;
      return false;
    }
    pos_ += layout_.size;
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
