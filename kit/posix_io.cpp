// The kit's system calls: standard I/O or a console device as terminals in
// raw mode, signals through a self-pipe, inotify on the pub database.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/io.h"

namespace kit {

namespace {

// Holds the first signal until wait() takes it and resets it to 0; signals that arrive meanwhile
// are dropped. While it is set, wait() does not sleep and an interrupted write_all() gives up.
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

// Runs asynchronously, so it only sets the flag and writes one byte. errno is put back because the
// interrupted code may be about to read it.
void on_signal(int sig) {
  const int saved = errno;
  if (!g_signal) g_signal = sig;
  const char c = 1;
  // The byte covers a signal that lands after wait() has tested g_signal but before poll() starts:
  // the pipe is then readable and poll() returns at once. The pipe is non-blocking, so a full one
  // cannot hang the handler.
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], &c, 1);
  errno = saved;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      // A signal while a stuck caller blocks the write: give up, the door is ending.
      if (errno == EINTR) {
        if (g_signal) return false;
        continue;
      }
      // A non-blocking descriptor is full: wait up to a second for room, then retry with the bytes
      // still unsent.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 1000);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// File systems whose changes by other machines inotify never reports.
bool network_file_system(const std::string& path) {
  struct statfs st;
  // A path that cannot be examined counts as a network one, so watch_file() declines it.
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

// Output for the caller collects in out_ until flush(), while console output is written at once.
// wait() is the one place where input, signals and file changes are gathered. A side found gone is
// flagged and then left out of polling and writing. restore() ends the session and hands the
// terminals back in their saved modes.
class PosixIo final : public Io {
 public:
  PosixIo() {
    // The pipe belongs to the process, so a later object reuses it. If it cannot be made, both
    // ends stay -1, which the handler and wait() test for.
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa;
    // Zeroed flags mean no SA_RESTART, so a signal makes a blocked write fail with EINTR and
    // write_all() gets to look at g_signal.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe returns an error that flush() can act on
    // instead of killing the process.
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
  }

  ~PosixIo() override { restore(); }

  void open_caller(bool remote) override {
    if (!remote) return;
    caller_in_ = 0;
    caller_out_ = 1;
    make_raw(0);
    // If 0 and 1 are the same terminal, a second make_raw() would save the already raw mode as the
    // original, and restore() would apply that one last.
    if (::isatty(1) && !same_terminal(0, 1)) make_raw(1);
  }

  void open_console(bool local_mode, const std::string& device) override {
    if (local_mode) {
      con_in_ = 0;
      con_out_ = 1;
      make_raw(0);
      return;
    }
    if (device.empty()) return;
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      report("Console " + device + ": " + std::strerror(errno) + " (running without it)");
      return;
    }
    con_in_ = con_out_ = fd;
    own_console_fd_ = true;
    make_raw(fd);
  }

  bool has_console() const override { return con_out_ >= 0 && !console_gone_; }

  void caller_send(std::string_view bytes) override {
    if (caller_out_ >= 0 && !caller_gone_) out_.append(bytes);
  }

  bool flush() override {
    if (caller_out_ < 0) return true;
    if (caller_gone_) {
      out_.clear();
      return false;
    }
    if (out_.empty()) return true;
    // The buffer is emptied even on failure, since write_all() does not tell how much went out;
    // the caller then counts as gone.
    const bool ok = write_all(caller_out_, out_);
    out_.clear();
    if (!ok) caller_gone_ = true;
    return ok;
  }

  void caller_purge() override {
    out_.clear();
    if (caller_out_ >= 0 && ::isatty(caller_out_)) ::tcflush(caller_out_, TCOFLUSH);
  }

  void console_show(std::string_view bytes) override {
    if (con_out_ < 0 || console_gone_ || bytes.empty()) return;
    // A failed write ends the console only when it is standard output; for a device opened here
    // the bytes are lost and later output is still tried.
    if (!write_all(con_out_, bytes) && !own_console_fd_) console_gone_ = true;
  }

  void wait(Input& in, double timeout, bool) override {
    pollfd fds[4];
    int n = 0, i_wake = -1, i_caller = -1, i_con = -1, i_watch = -1;
    if (g_wake[0] >= 0) fds[i_wake = n++] = {g_wake[0], POLLIN, 0};
    if (caller_in_ >= 0 && !caller_gone_) fds[i_caller = n++] = {caller_in_, POLLIN, 0};
    // When console and caller share descriptor 0 it is polled once, and its bytes go to in.caller.
    if (con_in_ >= 0 && !console_gone_ && con_in_ != caller_in_) fds[i_con = n++] = {con_in_, POLLIN, 0};
    if (inotify_ >= 0) fds[i_watch = n++] = {inotify_, POLLIN, 0};
    // Rounds to the nearest millisecond: 0.0126 s gives 13.1, cut to 13. A negative timeout
    // becomes 0, because poll() would take a negative value as wait forever.
    const int ms = timeout <= 0 ? 0 : static_cast<int>(timeout * 1000 + 0.5);
    if (!g_signal) {
      int r = ::poll(fds, static_cast<nfds_t>(n), ms);
      if (r < 0) n = 0;  // interrupted: look at the signal flag only
    } else {
      n = 0;
    }
    char buf[4096];
    if (i_wake >= 0 && n > i_wake && (fds[i_wake].revents & POLLIN))
      while (::read(g_wake[0], buf, sizeof buf) > 0) {
      }
    if (g_signal) {
      const int sig = g_signal;
      g_signal = 0;
      in.signal = sig == SIGHUP ? Signal::hangup : sig == SIGTERM ? Signal::terminate : Signal::interrupt;
    }
    // Tests for any event, not just POLLIN, so a hangup or error also reaches drain(), whose read
    // tells whether data or the end came.
    if (i_caller >= 0 && n > i_caller && fds[i_caller].revents)
      if (!drain(caller_in_, in.caller)) caller_gone_ = in.caller_gone = true;
    if (i_con >= 0 && n > i_con && fds[i_con].revents)
      if (!drain(con_in_, in.local)) console_gone_ = in.console_gone = true;
    if (i_watch >= 0 && n > i_watch && (fds[i_watch].revents & POLLIN)) {
      // The events are read only to empty the queue, otherwise the next poll() would return at
      // once; their content is not used.
      while (::read(inotify_, buf, sizeof buf) > 0) {
      }
      in.watched_file_changed = true;
    }
  }

  bool watch_file(const std::string& path) override {
    if (network_file_system(path)) return false;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return false;
    if (::inotify_add_watch(inotify_, path.c_str(), IN_MODIFY) < 0) {
      ::close(inotify_);
      inotify_ = -1;
      return false;
    }
    return true;
  }

  double now() override {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  int second_of_minute() override {
    time_t t = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    return tm.tm_sec;
  }

  // The order matters: pending output goes out first, TCSADRAIN lets it be transmitted before the
  // modes change, and reports follow once the terminal handles "\n" normally again. The destructor
  // calls this too, so a second call does nothing.
  void restore() override {
    if (restored_) return;
    restored_ = true;
    flush();
    if (con_out_ >= 0 && !console_gone_) write_all(con_out_, "\x1b[0m\x1b[25;1H\r\n");
    for (auto& [fd, mode] : saved_) ::tcsetattr(fd, TCSADRAIN, &mode);
    saved_.clear();
    for (const std::string& line : reports_) {
      std::string l = line + "\n";
      write_all(2, l);
    }
    reports_.clear();
    if (own_console_fd_) ::close(con_in_);
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
  }

  // Lines are held back until restore() so they do not land in the middle of the screen.
  void report(std::string_view line) override {
    if (restored_) {
      std::string l = std::string(line) + "\n";
      write_all(2, l);
    } else {
      reports_.emplace_back(line);
    }
  }

 private:
  // false at end of input or on an error: the other side is gone.
  static bool drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        out.append(buf, static_cast<size_t>(r));
        // Stops after one successful read, as another could block; any remaining bytes make the
        // next poll() return.
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return true;
      return false;
    }
  }

  static bool same_terminal(int a, int b) {
    char na[256] = {0}, nb[256] = {0};
    if (::ttyname_r(a, na, sizeof na) != 0 || ::ttyname_r(b, nb, sizeof nb) != 0) return false;
    return std::strcmp(na, nb) == 0;
  }

  void make_raw(int fd) {
    termios t;
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
    // Keeps the first saved mode when a descriptor is asked for twice, as when caller and console
    // both use 0.
    for (auto& [saved_fd, mode] : saved_)
      if (saved_fd == fd) return;
    saved_.emplace_back(fd, t);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ISIG, Ctrl-C arrives as byte 3 rather than raising SIGINT.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);  // keep keys typed ahead
  }

  int caller_in_ = -1, caller_out_ = -1;
  int con_in_ = -1, con_out_ = -1;
  // True only when con_in_ and con_out_ are one descriptor opened here, which restore() must
  // close.
  bool own_console_fd_ = false;
  bool caller_gone_ = false, console_gone_ = false;
  int inotify_ = -1;
  bool restored_ = false;
  std::string out_;
  std::vector<std::pair<int, termios>> saved_;
  std::vector<std::string> reports_;
};

}  // namespace

std::unique_ptr<Io> make_posix_io() { return std::make_unique<PosixIo>(); }

}  // namespace kit
