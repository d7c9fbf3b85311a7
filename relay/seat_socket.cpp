#include "relay/seat_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace relay {

namespace {

// A door's bytes in a log line: printable ASCII, at most 40 of them.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

std::optional<SeatAsk> parse_seat_ask(std::string_view line) {
  if (line.substr(0, 5) != "SEAT ") return std::nullopt;
  line.remove_prefix(5);
  const size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string_view::npos || sp > 5) return std::nullopt;
  SeatAsk a;
  for (char c : line.substr(0, sp)) {
    if (c < '0' || c > '9') return std::nullopt;
    a.bbs_node = a.bbs_node * 10 + (c - '0');
  }
  const std::string_view kind = line.substr(sp + 1);
  if (kind == "sysop")
    a.sysop = true;
  else if (kind != "caller")
    return std::nullopt;
  return a;
}

SeatSocket::~SeatSocket() { close_all(); }

std::string SeatSocket::open(const std::string& path, const std::string& database) {
  struct stat db;
  if (::stat(database.c_str(), &db) != 0) return "the pub database " + database + " cannot be looked at: " + std::strerror(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return "the seat socket " + path + " is a path longer than " + std::to_string(sizeof addr.sun_path - 1) +
           " bytes; move the pub database to a shorter path";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Only one relay runs on the pub (its lock): a socket there is a dead one's.
    if (!S_ISSOCK(st.st_mode)) return "the seat socket's path " + path + " holds a file that is not a socket; remove it";
    ::unlink(path.c_str());
  }
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return std::string("no socket for the seats: ") + std::strerror(errno);
  const mode_t old = ::umask(0177);
  const int b = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int saved = errno;
  ::umask(old);
  if (b != 0 || ::listen(listen_, 16) != 0) {
    const std::string e = std::strerror(b != 0 ? saved : errno);
    ::close(listen_);
    listen_ = -1;
    return "the seat socket " + path + " cannot be made: " + e;
  }
  path_ = path;
  // Whoever may write the pub may ask for a seat; nobody else.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), db.st_gid) != 0 && errno != EPERM)
    log_("the seat socket " + path + " keeps its group: " + std::strerror(errno));
  if (::chmod(path.c_str(), db.st_mode & 0660) != 0) {
    const std::string e = std::strerror(errno);
    close_all();
    return "the seat socket " + path + " cannot take the pub's mode: " + e;
  }
  return {};
}

void SeatSocket::add_fds(std::vector<pollfd>& fds) const {
  if (listen_ < 0) return;
  fds.push_back({listen_, POLLIN, 0});
  for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
}

void SeatSocket::drop(size_t i, std::vector<Event>& out) {
  ::close(conns_[i].fd);
  out.push_back({Event::closed, conns_[i].door, {}});
  conns_.erase(conns_.begin() + static_cast<long>(i));
}

std::vector<SeatSocket::Event> SeatSocket::service(const std::vector<pollfd>& fds, size_t first) {
  std::vector<Event> out;
  if (listen_ < 0 || first >= fds.size()) return out;
  // Connections first as poll saw them; new ones are looked at next time.
  std::vector<int> readable;
  for (size_t i = first + 1; i < fds.size(); ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readable.push_back(fds[i].fd);
  for (int fd : readable) {
    size_t i = 0;
    while (i < conns_.size() && conns_[i].fd != fd) ++i;
    if (i == conns_.size()) continue;
    char buf[512];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) {
      drop(i, out);
      continue;
    }
    Conn& c = conns_[i];
    c.in.append(buf, static_cast<size_t>(r));
    std::string why;
    while (why.empty()) {
      const size_t nl = c.in.find('\n');
      if (nl == std::string::npos) {
        if (c.in.size() >= kMaxLine) why = "a line longer than 256 bytes";
        break;
      }
      const std::string line = c.in.substr(0, nl);
      c.in.erase(0, nl + 1);
      for (char ch : line)
        if (ch < 32 || ch > 126) why = "bytes that are not printable ASCII";
      if (!why.empty()) break;
      if (c.asked) {
        why = "a second request (" + shown(line) + ")";
        break;
      }
      const auto ask = parse_seat_ask(line);
      if (!ask) {
        why = "\"" + shown(line) + "\", which is not SEAT <bbs-node> caller|sysop";
        break;
      }
      c.asked = true;
      out.push_back({Event::asked, c.door, *ask});
    }
    if (!why.empty()) {
      log_("seat socket: a door sent " + why + "; its connection is closed");
      drop(i, out);
    }
  }
  if (fds[first].revents & POLLIN) {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      if (conns_.size() >= kMaxDoors) {
        log_("seat socket: more than " + std::to_string(kMaxDoors) + " doors at once; one more is refused");
        ::close(fd);
        continue;
      }
      conns_.push_back({fd, next_door_++, {}, false});
    }
  }
  return out;
}

void SeatSocket::send(int door, const std::string& line, bool close_after) {
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (conns_[i].door != door) continue;
    const std::string l = line + "\n";
    (void)!::send(conns_[i].fd, l.data(), l.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (close_after) {
      ::close(conns_[i].fd);
      conns_.erase(conns_.begin() + static_cast<long>(i));
    }
    return;
  }
}

void SeatSocket::close_all() {
  for (Conn& c : conns_) ::close(c.fd);
  conns_.clear();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace relay
