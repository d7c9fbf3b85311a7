// The seat socket's client: one request, an answer within a bounded wait,
// then a connection that is only looked at, never waited on.
#include "pubdb/seat_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace veldon {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll(): 0 once it has passed.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Waits for the events on fd until the deadline; false once it has passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms_left(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next call on fd says what failed
  }
}

}  // namespace

std::string seat_socket_path(const std::string& db_path) {
  char* real = ::realpath(db_path.c_str(), nullptr);
  if (!real) return {};
  std::string path = std::string(real) + ".seats";
  std::free(real);
  return path;
}

std::string seat_request(int bbs_node, SeatKind kind) {
  return "SEAT " + std::to_string(bbs_node) + (kind == SeatKind::sysop ? " sysop\n" : " caller\n");
}

SeatLine parse_seat_line(std::string_view line) {
  SeatLine l;
  if (line.size() == 6 && line.substr(0, 5) == "SEAT " && line[5] >= '0' && line[5] <= '9') {
    l.kind = SeatLine::Kind::seat;
    l.seat = line[5] - '0';
  } else if (line == "FULL") {
    l.kind = SeatLine::Kind::full;
  } else if (line == "LOST") {
    l.kind = SeatLine::Kind::lost;
  } else if (line == "FAIL" || line.substr(0, 5) == "FAIL ") {
    l.kind = SeatLine::Kind::fail;
    l.text = shown_seat_text(line.substr(std::min<size_t>(5, line.size())), kSeatFailTextMax);
  }
  return l;
}

std::string shown_seat_text(std::string_view text, size_t max) {
  std::string shown;
  for (char c : text.substr(0, std::min(text.size(), max))) shown += c >= 32 && c < 127 ? c : '.';
  return shown;
}

SeatConnection::~SeatConnection() { close(); }

void SeatConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  skipping_ = false;
}

bool SeatConnection::take_line(std::string& line) {
  const size_t end = buffer_.find('\n');
  if (end == std::string::npos) return false;
  line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return true;
}

SeatAnswer SeatConnection::ask(const std::string& socket_path, int bbs_node, SeatKind kind, double wait) {
  close();
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  SeatAnswer a;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) {
    a.kind = SeatAnswer::Kind::no_relay;
    a.error = socket_path.empty() ? ENOENT : ENAMETOOLONG;
    return a;
  }
  socket_path.copy(addr.sun_path, socket_path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    a.kind = SeatAnswer::Kind::no_relay;
    a.error = errno;
    return a;
  }
  // A relay whose backlog is full refuses with EAGAIN: it may still take
  // the connection within the wait.
  for (;;) {
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EINPROGRESS) {
      int so = 0;
      socklen_t len = sizeof so;
      if (!wait_for(fd_, POLLOUT, deadline)) {
        close();
        return a;  // no_answer
      }
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so, &len) == 0 && so == 0) break;
      close();
      a.kind = SeatAnswer::Kind::no_relay;
      a.error = so != 0 ? so : errno;
      return a;
    }
    if (e == EAGAIN && ms_left(deadline) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms_left(deadline))));
      continue;
    }
    close();
    if (e == EAGAIN) return a;  // no_answer
    a.kind = SeatAnswer::Kind::no_relay;
    a.error = e;
    return a;
  }
  const std::string request = seat_request(bbs_node, kind);
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, deadline)) continue;
    const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close();
    a.kind = timed_out ? SeatAnswer::Kind::no_answer : SeatAnswer::Kind::closed;
    return a;
  }
  std::string line;
  while (!take_line(line)) {
    if (buffer_.size() >= kSeatLineMax) {
      a.kind = SeatAnswer::Kind::bad;
      a.text = shown_seat_text(buffer_) + "...";
      close();
      return a;
    }
    if (!wait_for(fd_, POLLIN, deadline)) {
      close();
      return a;  // no_answer
    }
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      close();
      a.kind = SeatAnswer::Kind::closed;
      return a;
    }
  }
  if (line.size() + 1 > kSeatLineMax) {
    a.kind = SeatAnswer::Kind::bad;
    a.text = shown_seat_text(line) + "...";
    close();
    return a;
  }
  const SeatLine l = parse_seat_line(line);
  // Seat 0 is the sysop's alone, and the sysop's only seat.
  const bool fits = l.kind == SeatLine::Kind::seat && (kind == SeatKind::sysop ? l.seat == 0 : l.seat != 0);
  if (fits) {
    a.kind = SeatAnswer::Kind::seat;
    a.seat = l.seat;
    return a;  // the connection stays open: it holds the seat
  }
  close();
  if (l.kind == SeatLine::Kind::full) {
    a.kind = SeatAnswer::Kind::full;
  } else if (l.kind == SeatLine::Kind::fail) {
    a.kind = SeatAnswer::Kind::fail;
    a.text = l.text;
  } else {
    a.kind = SeatAnswer::Kind::bad;
    a.text = shown_seat_text(line);
    if (line.size() > 60) a.text += "...";
  }
  return a;
}

SeatConnection::Watch SeatConnection::watch(std::vector<std::string>* unknown) {
  if (fd_ < 0) return Watch::closed;
  bool ended = false;
  for (;;) {
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      // A line too long to be one is dropped up to its end.
      if (buffer_.find('\n') == std::string::npos && buffer_.size() >= kSeatLineMax) {
        if (!skipping_ && unknown) unknown->push_back(shown_seat_text(buffer_) + "...");
        skipping_ = true;
        buffer_.clear();
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    break;
  }
  std::string line;
  bool lost = false;
  while (take_line(line)) {
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (line.size() + 1 <= kSeatLineMax && parse_seat_line(line).kind == SeatLine::Kind::lost) {
      lost = true;
    } else if (unknown) {
      unknown->push_back(shown_seat_text(line) + (line.size() > 60 ? "..." : ""));
    }
  }
  if (lost) return Watch::lost;
  return ended ? Watch::closed : Watch::held;
}

}  // namespace veldon
