// The kit's system calls: the caller's link (standard I/O, an inherited
// telnet socket or serial line, a connect-back socket), a console device as
// a terminal in raw mode, signals through a self-pipe, inotify on the pub
// database.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kit/sys/fileutil.h"
#include "kit/sys/io.h"
#include "kit/term/telnet.h"

namespace kit {

namespace {

volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

void on_signal(int sig) {
  const int saved = errno;
  if (!g_signal) g_signal = sig;
  const char c = 1;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], &c, 1);
  errno = saved;
}

// Empties the self-pipe; the signal flag itself stays for wait().
void drain_wake_pipe() {
  char buf[256];
  if (g_wake[0] >= 0)
    while (::read(g_wake[0], buf, sizeof buf) > 0) {
    }
}

// How a write to a descriptor is kept from blocking: sockets take
// MSG_DONTWAIT; terminals and pipes get a second, non-blocking open file
// description of their own (setting O_NONBLOCK on the one the BBS handed us
// would change it for the BBS too); regular files never block.
struct OutFd {
  int fd = -1;
  int twin = -1;  // non-blocking twin of fd, or -1
  bool socket = false;
  bool regular = false;  // a file: a write never waits, not even at the deadline
};

OutFd& out_fd(int fd) {
  static std::vector<OutFd> known;
  for (OutFd& o : known)
    if (o.fd == fd) return o;
  OutFd o;
  o.fd = fd;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISSOCK(st.st_mode)) {
      o.socket = true;
    } else if (S_ISREG(st.st_mode)) {
      o.regular = true;
    } else if ((S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && !(::fcntl(fd, F_GETFL) & O_NONBLOCK)) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      o.twin = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  known.push_back(o);
  return known.back();
}

enum class Wrote { all, stopped, failed };

double monotonic_now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Writes data, waiting for the descriptor to take more together with the
// end signal, so that a caller who stops reading can never make the door
// deaf to SIGTERM or SIGHUP. Stops, the rest left in data, when a signal is
// pending (stop_on_signal) or the deadline (monotonic seconds; negative:
// none) has passed.
Wrote write_waiting(int fd, std::string_view& data, double deadline, bool stop_on_signal) {
  const OutFd& o = out_fd(fd);
  const int wfd = o.twin >= 0 ? o.twin : fd;
  // Without a non-blocking descriptor, small pieces after each POLLOUT keep
  // a blocking write short.
  const bool blocking = !o.socket && o.twin < 0 && !o.regular;
  bool writable = !blocking;
  while (!data.empty()) {
    if (writable) {
      const size_t n = blocking ? std::min<size_t>(data.size(), 256) : data.size();
      const ssize_t w =
          o.socket ? ::send(fd, data.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(wfd, data.data(), n);
      if (w > 0) {
        data.remove_prefix(static_cast<size_t>(w));
        writable = !blocking;
        continue;
      }
      if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Wrote::failed;
      if (w == 0) return Wrote::failed;
    }
    if (stop_on_signal && g_signal) return Wrote::stopped;
    int ms = -1;
    // Past the deadline a blocking descriptor (standard error that the door
    // may not reopen non-blocking) still gets what it takes without a wait:
    // it would otherwise never be written at all. A non-blocking one has
    // just been tried.
    bool last_look = false;
    if (deadline >= 0) {
      const double left = deadline - monotonic_now();
      if (left <= 0 && !blocking) return Wrote::stopped;
      last_look = left <= 0;
      ms = last_look ? 0 : static_cast<int>(left * 1000) + 1;
    }
    if (g_wake[0] < 0 || !stop_on_signal) ms = ms < 0 ? 1000 : std::min(ms, 1000);
    pollfd p[2] = {{wfd, POLLOUT, 0}, {g_wake[0], POLLIN, 0}};
    const int r = ::poll(p, g_wake[0] >= 0 && stop_on_signal ? 2 : 1, ms);
    if (r > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) writable = true;
    if (r > 0 && (p[1].revents & POLLIN)) drain_wake_pipe();
    if (last_look && !writable) return Wrote::stopped;
  }
  return Wrote::all;
}

// File systems whose changes by other machines inotify never reports.
bool network_file_system(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return true;
  switch (static_cast<unsigned long>(st.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x6B414653UL:  // AFS
    case CODA_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

constexpr int kConnectTimeoutMs = 10000;

speed_t speed_constant(long bps) {
  switch (bps) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
  }
}

// Keys go out as they are typed, not gathered into larger packets.
void no_delay(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The descriptors open now, in order: taken before the door opens any of
// its own, they are what the BBS handed over.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(d);
  } else {
    for (int fd = 0; fd < 4096; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A telnet handle must be a caller's connection: a stream socket with a
// peer. A listening or datagram socket would read as a caller who hung up.
std::string socket_problem(int fd) {
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return std::string(": ") + std::strerror(errno);
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
    return " is a listening socket, not a caller's connection";
  if (type == SOCK_DGRAM) return " is a datagram socket, not a caller's connection";
  if (type != SOCK_STREAM) return " is a socket of type " + std::to_string(type) + ", not a caller's connection";
  sockaddr_storage peer;
  len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN)
    return " is a socket not connected to a caller";
  return {};
}

std::string handle_problem(const LinkSpec& link, const std::vector<int>& inherited) {
  const std::string name = "DOOR32.SYS handle " + std::to_string(link.fd);
  // One the door opened itself is not the BBS's, whatever it is.
  if (link.fd < 0 || !std::binary_search(inherited.begin(), inherited.end(), link.fd) ||
      ::fcntl(link.fd, F_GETFD) < 0)
    return name + " is not open";
  struct stat st;
  if (::fstat(link.fd, &st) != 0) return name + ": " + std::strerror(errno);
  if (link.kind == LinkKind::telnet && !S_ISSOCK(st.st_mode))
    return name + " is not a socket (comm type 2 is a telnet socket)";
  if (link.kind == LinkKind::telnet)
    if (const std::string problem = socket_problem(link.fd); !problem.empty()) return name + problem;
  if (link.kind == LinkKind::serial && !::isatty(link.fd))
    return name + " is not a serial line (comm type 1 is a tty)";
  return {};
}

// A TCP connection to host:port, given up after a while; -1 and the reason.
int connect_to(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A long host is cut, the port and the reason always show.
  auto why = [&host, port](const char* reason) {
    return fit_line("Cannot connect to ", host, ":" + std::to_string(port) + (reason ? std::string(": ") + reason : ""),
                    kErrorTextWidth);
  };
  if (int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
    error = why(::gai_strerror(r));
    return -1;
  }
  int fd = -1;
  error = why(nullptr);
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = r == 0 ? 0 : errno;
    if (r != 0 && err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      r = ::poll(&p, 1, kConnectTimeoutMs);
      socklen_t len = sizeof err;
      if (r == 0)
        err = ETIMEDOUT;
      else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    }
    if (err != 0) {
      error = why(std::strerror(err));
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    no_delay(fd);
  }
  return fd;
}

// The wait's descriptors stay registered with one epoll instance from wait
// to wait: poll() asks every descriptor twice a wait, and a terminal's
// answer flushes its input work each time, on every change notice too.
// A descriptor epoll cannot wait on (a plain file, /dev/null) makes the
// waits use poll(), which takes it as always ready.
class Waiter {
 public:
  enum Slot : uint32_t { kWake, kCaller, kConsole, kWatch, kSlots };

  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    if (ep_ >= 0) ::close(ep_);
  }

  // Before a registered descriptor is closed: its number may come back as
  // another file, which epoll would then not know.
  void forget(int fd) {
    if (fd < 0) return;
    for (uint32_t s = 0; s < kSlots; ++s) {
      if (fd_[s] == fd) {
        if (ep_ >= 0) (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        fd_[s] = -1;
      }
      if (refused_[s] == fd) refused_[s] = -1;
    }
  }

  // fds[i] waits in slots[i]; returns as poll() does and fills the revents.
  int wait(pollfd* fds, const Slot* slots, int n, int ms) {
    if (!sync(fds, slots, n)) return ::poll(fds, static_cast<nfds_t>(n), ms);
    epoll_event ev[kSlots];
    // A stop and a continue (job control, a tracer attaching) end
    // epoll_wait early where poll() goes on waiting: it goes on here too,
    // unless a signal of the door's came.
    const double deadline = ms > 0 ? monotonic_now() + ms / 1000.0 : 0;
    int r;
    for (;;) {
      r = ::epoll_wait(ep_, ev, kSlots, ms);
      if (r >= 0 || errno != EINTR || g_signal) break;
      if (ms > 0) ms = std::max(0, static_cast<int>((deadline - monotonic_now()) * 1000 + 0.5));
    }
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
    for (int e = 0; e < r; ++e)
      for (int i = 0; i < n; ++i)
        if (slots[i] == ev[e].data.u32) fds[i].revents = static_cast<short>(ev[e].events);
    return r;
  }

 private:
  // Registers what this wait looks at and takes off what it does not (a
  // full key queue, a caller gone). False where epoll cannot serve.
  bool sync(const pollfd* fds, const Slot* slots, int n) {
    if (ep_ == -2) ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return false;
    int want[kSlots] = {-1, -1, -1, -1};
    for (int i = 0; i < n; ++i) want[slots[i]] = fds[i].fd;
    bool ok = true;
    for (uint32_t s = 0; s < kSlots; ++s) {
      if (fd_[s] == want[s]) continue;
      if (fd_[s] >= 0) (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd_[s], nullptr);
      fd_[s] = -1;
      if (want[s] < 0) continue;
      if (refused_[s] == want[s]) {
        ok = false;
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = s;
      if (::epoll_ctl(ep_, EPOLL_CTL_ADD, want[s], &ev) == 0) {
        fd_[s] = want[s];
      } else {
        refused_[s] = want[s];
        ok = false;
      }
    }
    return ok;
  }

  int ep_ = -2;  // -2: not made yet; -1: cannot be made
  int fd_[kSlots] = {-1, -1, -1, -1};
  int refused_[kSlots] = {-1, -1, -1, -1};
};

class PosixIo final : public Io {
 public:
  explicit PosixIo(std::string ident) : inherited_(open_descriptors()), ident_(std::move(ident)) {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
  }

  ~PosixIo() override {
    restore();
    if (syslog_open_) ::closelog();
  }

  std::string open_caller(const LinkSpec& link) override {
    std::string error = open_link(link);
    // The log's own descriptors wait until the BBS's handle is taken, so
    // that none of them can stand where the drop file's handle should be.
    logs_may_open_ = true;
    flush_logs();
    return error;
  }

  std::string open_link(const LinkSpec& link) {
    stdio_caller_expected_ = false;  // from here on the link itself says where the caller is
    switch (link.kind) {
      case LinkKind::none:
        return {};
      case LinkKind::stdio:
        caller_in_ = 0;
        caller_out_ = 1;
        make_raw(0);
        if (::isatty(1) && !same_terminal(0, 1)) make_raw(1);
        return {};
      case LinkKind::telnet:
        if (std::string problem = handle_problem(link, inherited_); !problem.empty()) return problem;
        caller_in_ = caller_out_ = link.fd;
        no_delay(link.fd);
        telnet_ = std::make_unique<TelnetCodec>();
        telnet_->start(out_);
        return {};
      case LinkKind::serial:
        if (std::string problem = handle_problem(link, inherited_); !problem.empty()) return problem;
        caller_in_ = caller_out_ = link.fd;
        make_serial(link.fd, link.speed);
        serial_ = true;
        return {};
      case LinkKind::connect_back: {
        std::string error;
        const int fd = connect_to(link.host, link.port, error);
        if (fd < 0) return error;
        caller_in_ = caller_out_ = fd;
        own_caller_fd_ = true;
        return {};
      }
    }
    return {};
  }

  std::string open_console(bool local_mode, const std::string& device) override {
    if (local_mode) {
      con_in_ = 0;
      con_out_ = 1;
      make_raw(0);
      return {};
    }
    if (device.empty()) return {};
    // Only a terminal: the local screen written into a file would overwrite
    // it. Nothing but a character device is even opened, and without
    // waiting for a modem's carrier.
    const std::string not_terminal = fit_line("Console ", device, " is not a terminal", kErrorTextWidth);
    struct stat st;
    if (::stat(device.c_str(), &st) != 0)
      return fit_line("Console ", device, std::string(": ") + std::strerror(errno), kErrorTextWidth);
    if (!S_ISCHR(st.st_mode)) return not_terminal;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fit_line("Console ", device, std::string(": ") + std::strerror(errno), kErrorTextWidth);
    if (!::isatty(fd)) {
      ::close(fd);
      return not_terminal;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    con_in_ = con_out_ = fd;
    own_console_fd_ = true;
    make_raw(fd);
    return {};
  }

  bool has_console() const override { return con_out_ >= 0 && !console_gone_; }

  void caller_send(std::string_view bytes) override {
    if (caller_out_ < 0 || caller_gone_) return;
    if (telnet_)
      telnet_->encode(bytes, out_);
    else
      out_.append(bytes);
  }

  bool flush() override {
    if (caller_out_ < 0) return true;
    if (caller_gone_ || output_dropped_) {
      out_.clear();
      return !caller_gone_;
    }
    if (out_.empty()) return true;
    std::string_view rest(out_);
    const Wrote w = write_waiting(caller_out_, rest, ending_deadline_, true);
    if (w == Wrote::failed) {
      out_.clear();
      caller_gone_ = true;
      return false;
    }
    if (w == Wrote::stopped && ending_deadline_ >= 0) {
      // The door is ending and the caller still does not read: what the
      // caller has not taken is dropped, so the ending is not held up.
      out_.clear();
      output_dropped_ = true;
      if (::isatty(caller_out_)) ::tcflush(caller_out_, TCOFLUSH);
      return true;
    }
    // Stopped by a signal: the rest waits for the next flush.
    out_.erase(0, out_.size() - rest.size());
    return true;
  }

  void limit_output_wait(double seconds) override {
    if (ending_deadline_ < 0) ending_deadline_ = monotonic_now() + seconds;
  }

  void caller_purge() override {
    out_.clear();
    if (caller_out_ >= 0 && ::isatty(caller_out_)) ::tcflush(caller_out_, TCOFLUSH);
  }

  void console_show(std::string_view bytes) override {
    if (con_out_ < 0 || console_gone_ || bytes.empty()) return;
    if (!write_all(con_out_, bytes) && !own_console_fd_) console_gone_ = true;
  }

  void wait(Input& in, double timeout, bool) override {
    pollfd fds[Waiter::kSlots];
    Waiter::Slot slots[Waiter::kSlots];
    int n = 0, i_wake = -1, i_caller = -1, i_con = -1, i_watch = -1;
    auto add = [&](int fd, Waiter::Slot slot) {
      slots[n] = slot;
      fds[n] = {fd, POLLIN, 0};
      return n++;
    };
    if (g_wake[0] >= 0) i_wake = add(g_wake[0], Waiter::kWake);
    // With the key queue full the link is not read: the kernel and the
    // caller's connection hold the rest back.
    if (caller_in_ >= 0 && !caller_gone_ && in.caller_room > 0) i_caller = add(caller_in_, Waiter::kCaller);
    if (con_in_ >= 0 && !console_gone_ && con_in_ != caller_in_ && in.local_room > 0)
      i_con = add(con_in_, Waiter::kConsole);
    if (inotify_ >= 0) i_watch = add(inotify_, Waiter::kWatch);
    const int ms = timeout <= 0 ? 0 : static_cast<int>(timeout * 1000 + 0.5);
    if (!g_signal) {
      int r = waiter_.wait(fds, slots, n, ms);
      if (r < 0) n = 0;  // interrupted: look at the signal flag only
      if (i_watch >= 0 && r >= 0 && !(fds[i_watch].revents & POLLIN)) in.notices_quiet = true;
    } else {
      n = 0;
    }
    if (i_wake >= 0 && n > i_wake && (fds[i_wake].revents & POLLIN)) drain_wake_pipe();
    if (g_signal) {
      const int sig = g_signal;
      g_signal = 0;
      in.signal = sig == SIGHUP ? Signal::hangup : sig == SIGTERM ? Signal::terminate : Signal::interrupt;
    }
    if (i_caller >= 0 && n > i_caller && fds[i_caller].revents) {
      std::string raw;
      if (!drain(caller_in_, telnet_ ? raw : in.caller, in.caller_room)) caller_gone_ = in.caller_gone = true;
      if (telnet_ && !raw.empty()) telnet_->decode(raw, in.caller, out_);
    }
    if (serial_ && !caller_gone_ && carrier_dropped()) caller_gone_ = in.caller_gone = true;
    if (i_con >= 0 && n > i_con && fds[i_con].revents)
      if (!drain(con_in_, in.local, in.local_room)) console_gone_ = in.console_gone = true;
    if (i_watch >= 0 && n > i_watch && (fds[i_watch].revents & POLLIN)) read_notices(in);
  }

  // Sorts the inotify events: the watched file changed, or an entry of the
  // watched name came or went in its directory (other names are ignored).
  // One read takes them all unless it filled the buffer. Returns the number
  // of change notices of the file (an overflow counts as two: more than
  // one change).
  int read_notices(Input& in) {
    alignas(inotify_event) char ev[4096];
    ssize_t r;
    int changes = 0;
    do {
      r = ::read(inotify_, ev, sizeof ev);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= r;) {
        const auto* e = reinterpret_cast<const inotify_event*>(ev + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          in.watched_file_changed = true;
          changes += 2;
          if (dir_watch_ >= 0) in.watched_name_changed = true;
        } else if (e->wd != dir_watch_) {
          in.watched_file_changed = true;
          ++changes;
        } else if (e->len && equal_ignore_case(std::string_view(e->name), watched_name_)) {
          in.watched_name_changed = true;
        }
      }
    } while (r == static_cast<ssize_t>(sizeof ev));
    return changes;
  }

  int take_notices(Input& in) override { return inotify_ < 0 ? -1 : read_notices(in); }

  bool watch_name(const std::string& path) override {
    auto [dir, name] = split_path(path);
    if (dir.empty()) dir = ".";
    if (network_file_system(dir)) return false;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return false;
    // A pub taken over in another directory moves the watch there.
    const int wd = ::inotify_add_watch(inotify_, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    if (dir_watch_ >= 0 && dir_watch_ != wd) (void)::inotify_rm_watch(inotify_, dir_watch_);
    dir_watch_ = wd;
    watched_name_ = name;
    return dir_watch_ >= 0;
  }

  bool watch_file(const std::string& path) override {
    if (network_file_system(path)) return false;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return false;
    // The file of a pub taken over replaces the old one's watch.
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), IN_MODIFY);
    if (file_watch_ >= 0 && file_watch_ != wd && file_watch_ != dir_watch_)
      (void)::inotify_rm_watch(inotify_, file_watch_);
    file_watch_ = wd;
    if (wd < 0) {
      if (dir_watch_ < 0) {
        waiter_.forget(inotify_);
        ::close(inotify_);
        inotify_ = -1;
      }
      return false;
    }
    return true;
  }

  double now() override { return monotonic_now(); }

  // The timers ask several times a pass; the local time is worked out once
  // a second.
  int second_of_minute() override {
    const time_t t = ::time(nullptr);
    if (t != second_at_) {
      struct tm tm;
      ::localtime_r(&t, &tm);
      second_at_ = t;
      second_ = tm.tm_sec;
    }
    return second_;
  }

  double second_fraction() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_nsec) / 1e9;
  }

  void restore() override {
    if (restored_) return;
    logs_may_open_ = true;
    flush_logs();
    restored_ = true;
    flush();
    if (con_out_ >= 0 && !console_gone_) write_all(con_out_, "\x1b[0m\x1b[25;1H\r\n");
    // Not TCSADRAIN: that would wait for a caller who does not read.
    for (auto& [fd, mode] : saved_) ::tcsetattr(fd, TCSANOW, &mode);
    saved_.clear();
    if (!stderr_is_callers())
      for (const std::string& line : reports_) {
        std::string l = line + "\n";
        write_all(2, l);
      }
    reports_.clear();
    if (own_console_fd_) {
      waiter_.forget(con_in_);
      ::close(con_in_);
    }
    if (own_caller_fd_) {
      waiter_.forget(caller_in_);
      ::close(caller_in_);
    }
    own_caller_fd_ = false;
    waiter_.forget(inotify_);
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
  }

  void expect_stdio_caller() override { stdio_caller_expected_ = true; }

  void report(std::string_view line) override {
    if (restored_) {
      std::string l = std::string(line) + "\n";
      if (!stderr_is_callers()) write_all(2, l);
    } else {
      reports_.emplace_back(line);
    }
  }

  void set_log_file(const std::string& path) override { log_path_ = path; }

  void log(std::string_view line, bool error) override {
    // One line each: a control byte (a line end in a path) cannot split it.
    std::string text(line);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '.';
    logs_.push_back(LogLine{std::move(text), error, ::time(nullptr)});
    if (logs_may_open_) flush_logs();
  }

 private:
  struct LogLine {
    std::string text;
    bool error;
    time_t when;
  };

  void flush_logs() {
    for (const LogLine& l : logs_) write_log(l);
    logs_.clear();
  }

  void write_log(const LogLine& l) {
    if (!syslog_open_) {
      // Opened at the first line, not before: no descriptor of its own yet.
      ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
      syslog_open_ = true;
    }
    ::syslog(l.error ? LOG_ERR : LOG_NOTICE, "%s", l.text.c_str());
    if (log_path_.empty()) return;
    struct tm tm;
    ::localtime_r(&l.when, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &tm);
    const std::string entry =
        std::string(stamp) + " " + ident_ + "[" + std::to_string(::getpid()) + "]: " + l.text + "\n";
    // Opened for each line: a rotated log is followed; never waited for.
    const int fd = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0660);
    int why = fd < 0 ? errno : 0;
    if (fd >= 0) {
      ssize_t w;
      do {
        w = ::write(fd, entry.data(), entry.size());
      } while (w < 0 && errno == EINTR);
      if (w != static_cast<ssize_t>(entry.size())) why = w < 0 ? errno : ENOSPC;
      ::close(fd);
    }
    if (why == 0 || log_failure_told_) return;
    // Told once; later lines are tried all the same.
    log_failure_told_ = true;
    const std::string told = "Log file " + log_path_ + " cannot be written: " + std::strerror(why) +
                             " (the door goes on without it)";
    ::syslog(LOG_ERR, "%s", told.c_str());
    report(told);
  }

  // The console and standard error: written whole, unless they stall while
  // the door is ending. A signal gives a slow console a little more time.
  bool write_all(int fd, std::string_view data) {
    Wrote w = write_waiting(fd, data, ending_deadline_, true);
    if (w == Wrote::stopped && ending_deadline_ < 0)
      w = write_waiting(fd, data, monotonic_now() + kSignalGrace, false);
    return w == Wrote::all;
  }
  static constexpr double kSignalGrace = 2.0;

  // false at end of input or on an error: the other side is gone.
  static bool drain(int fd, std::string& out, size_t room) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(fd, buf, std::min(room, sizeof buf));
      if (r > 0) {
        out.append(buf, static_cast<size_t>(r));
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return true;
      return false;
    }
  }

  // Standard error that leads to the caller (inetd hands the door one socket
  // as all three) must not carry the sysop's error lines.
  bool stderr_is_callers() const {
    struct stat err;
    if (::fstat(2, &err) != 0) return true;
    // A network connection is always a caller's, never the sysop's.
    if (S_ISSOCK(err.st_mode)) {
      sockaddr_storage addr;
      socklen_t len = sizeof addr;
      if (::getsockname(2, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
          (addr.ss_family == AF_INET || addr.ss_family == AF_INET6))
        return true;
    }
    auto same = [&err](int fd) {
      struct stat st;
      return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino &&
             st.st_rdev == err.st_rdev;
    };
    if (same(caller_in_) || same(caller_out_)) return true;
    // Before the link is open the caller is on standard I/O when the drop file
    // names a remote caller there.
    if (caller_in_ < 0 && stdio_caller_expected_ && (same(0) || same(1))) return true;
    return false;
  }

  static bool same_terminal(int a, int b) {
    char na[256] = {0}, nb[256] = {0};
    if (::ttyname_r(a, na, sizeof na) != 0 || ::ttyname_r(b, nb, sizeof nb) != 0) return false;
    return std::strcmp(na, nb) == 0;
  }

  void make_raw(int fd) {
    termios t;
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
    for (auto& [saved_fd, mode] : saved_)
      if (saved_fd == fd) return;
    saved_.emplace_back(fd, t);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);  // keep keys typed ahead
  }

  // A serial line: raw 8N1 with RTS/CTS at the caller's speed (the line's
  // own when that is 0 or not a standard one), carrier from DCD.
  void make_serial(int fd, long bps) {
    termios t;
    if (::tcgetattr(fd, &t) != 0) return;
    saved_.emplace_back(fd, t);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CLOCAL);
    t.c_cflag |= CS8 | CREAD | CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (const speed_t sp = speed_constant(bps); sp != 0) {
      ::cfsetispeed(&t, sp);
      ::cfsetospeed(&t, sp);
    }
    ::tcsetattr(fd, TCSANOW, &t);
  }

  // DCD fell after it was seen up. A line whose modem lines cannot be read
  // (a pseudo-terminal) or whose DCD was never up (a cable without it)
  // loses its carrier by end of input only.
  bool carrier_dropped() {
    int lines = 0;
    if (::ioctl(caller_in_, TIOCMGET, &lines) != 0) return false;
    if (lines & TIOCM_CD) {
      dcd_seen_ = true;
      return false;
    }
    return dcd_seen_;
  }

  const std::vector<int> inherited_;  // open when the door started
  int caller_in_ = -1, caller_out_ = -1;
  bool own_caller_fd_ = false;
  bool serial_ = false;
  bool dcd_seen_ = false;
  std::unique_ptr<TelnetCodec> telnet_;
  int con_in_ = -1, con_out_ = -1;
  bool own_console_fd_ = false;
  bool caller_gone_ = false, console_gone_ = false;
  int inotify_ = -1;
  Waiter waiter_;
  int dir_watch_ = -1;
  int file_watch_ = -1;
  std::string watched_name_;
  bool restored_ = false;
  double ending_deadline_ = -1;
  bool output_dropped_ = false;
  bool stdio_caller_expected_ = false;
  time_t second_at_ = -1;
  int second_ = 0;
  std::string out_;
  std::vector<std::pair<int, termios>> saved_;
  std::vector<std::string> reports_;
  std::string ident_;
  std::string log_path_;
  std::vector<LogLine> logs_;
  bool logs_may_open_ = false;
  bool syslog_open_ = false;
  bool log_failure_told_ = false;
};

}  // namespace

std::unique_ptr<Io> make_posix_io(const std::string& ident) { return std::make_unique<PosixIo>(ident); }

}  // namespace kit
