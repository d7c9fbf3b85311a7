// kit/sys/: the system calls of the kit, and nothing else of it.
//
// The kit's only way to the outside world: the caller's link, the sysop's
// console terminal, signals, clocks and the wait between passes. PosixIo
// does the system calls; the tests have an in-memory one of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kit {

enum class Signal { none, hangup, terminate, interrupt };

struct Input {
  // Set by the kit before a wait: how many bytes each side may deliver
  // (the room left in the key queue).
  size_t caller_room = 4096;
  size_t local_room = 4096;

  std::string caller;  // bytes from the caller's link
  std::string local;   // bytes from the console keyboard
  bool caller_gone = false;   // end of input or an error on the link
  bool console_gone = false;  // the console keyboard closed
  Signal signal = Signal::none;
  bool watched_file_changed = false;
  // An entry of the watched name was created, deleted or renamed in its
  // directory: the path may name another file now.
  bool watched_name_changed = false;
  // The wait looked at the watched file's change notices and found none: a
  // notice that comes later makes the next wait return at once.
  bool notices_quiet = false;
};

// The caller's link, as the drop file and the command line give it.
enum class LinkKind {
  none,          // local caller
  stdio,         // standard input and output, raw bytes
  telnet,        // an inherited socket that speaks telnet
  serial,        // an inherited tty: raw 8N1, RTS/CTS, carrier from DCD
  connect_back,  // a TCP connection the kit makes itself, raw bytes
};

struct LinkSpec {
  LinkKind kind = LinkKind::none;
  int fd = -1;             // telnet, serial: the inherited descriptor
  long speed = 0;          // serial: bits per second (0 keeps the line's)
  std::string host;        // connect_back
  int port = 0;            // connect_back
};

// A start-up error text fits one 79-column line after its "ERROR: ".
inline constexpr size_t kErrorTextWidth = 79 - 7;

class Io {
 public:
  virtual ~Io() = default;

  // Opens the caller's link; an error text (empty: done) is a start-up error.
  virtual std::string open_caller(const LinkSpec& link) = 0;
  // The console: the door's own terminal in local mode, else a device (or
  // none). An error text (empty: done) is a start-up error: the device must
  // be a terminal.
  virtual std::string open_console(bool local_mode, const std::string& device) = 0;
  virtual bool has_console() const = 0;

  // Link output is buffered until flush(); false from flush() means the
  // carrier is gone.
  virtual void caller_send(std::string_view bytes) = 0;
  // A flush waits for the link to take the bytes, together with the end
  // signal: with a signal pending it returns early, keeping the rest.
  virtual bool flush() = 0;
  // The door is ending: from seconds from now, output that the caller does
  // not take is dropped rather than waited for.
  virtual void limit_output_wait(double seconds) = 0;
  virtual void caller_purge() = 0;

  virtual void console_show(std::string_view bytes) = 0;

  // Collects whatever arrived, waiting up to timeout seconds (0: just look)
  // for input, a signal or a change of the watched file. want_key: the door
  // is waiting for a key (and not merely sleeping or idling).
  virtual void wait(Input& in, double timeout, bool want_key) = 0;
  // Input known to be waiting without a system call. A real link cannot
  // know and says false: what arrives after a wait is found by the next
  // wait, which then returns at once.
  virtual bool input_known() { return false; }

  // The program has just written the watched file itself.
  virtual void watched_file_written() {}
  // Takes the notices waiting now, without a wait: how many notices of a
  // change of the watched file there were (notices that followed each other
  // unread may have come as one), name notices into in; -1 when the file
  // system gives no notices.
  virtual int take_notices(Input& in) {
    (void)in;
    return -1;
  }

  // Wakes wait() on changes of this file; false when the file system cannot
  // report them (then the kit waits shorter slices).
  virtual bool watch_file(const std::string& path) = 0;
  // Reports (watched_name_changed) when an entry named like the last
  // component of path, ignoring case, comes or goes in its directory; false
  // when the file system cannot report it.
  virtual bool watch_name(const std::string& path) = 0;

  virtual double now() = 0;            // monotonic seconds
  virtual int second_of_minute() = 0;  // local wall clock
  // Fraction of the wall clock's current second already gone, 0 to 1: the
  // second-of-minute timers wake just after the next tick.
  virtual double second_fraction() = 0;
  virtual void restore() = 0;          // terminal modes back as they were
  // Start-up errors are repeated here after the terminal is restored, on
  // standard error unless that leads to the caller.
  virtual void report(std::string_view line) = 0;
  // The drop file is about to be read for a caller on standard I/O: until
  // the link is open, standard I/O counts as the caller's.
  virtual void expect_stdio_caller() {}
  // One line for the sysop's log: the system log (syslog, ident the
  // program's name) and, when set, the log file, with a timestamp there. A
  // log that cannot be written never stops the door. error: an error rather
  // than a notice.
  virtual void log(std::string_view line, bool error) = 0;
  // LOGFILE: every log line is appended to this file as well.
  virtual void set_log_file(const std::string& path) = 0;
};

// ident: the name the system log shows the door's lines under.
std::unique_ptr<Io> make_posix_io(const std::string& ident = "veldon");

}  // namespace kit
