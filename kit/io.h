// The kit's only way to the outside world: the caller's link, the sysop's
// console terminal, signals, clocks and the wait between passes. PosixIo
// does the system calls; TestIo keeps everything in memory for the tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class Io {
 public:
  virtual ~Io() = default;

  // Opens the caller's link; an error text (empty: done) is a start-up error.
  virtual std::string open_caller(const LinkSpec& link) = 0;
  // The console: the door's own terminal in local mode, else a device (or none).
  virtual void open_console(bool local_mode, const std::string& device) = 0;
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
};

std::unique_ptr<Io> make_posix_io();

// In-memory io for tests: scripted keys, captured caller bytes, a clock that
// only moves when the door waits or the test moves it.
class TestIo : public Io {
 public:
  std::string sent;            // every byte sent to the caller, flushed or not
  std::string flushed;         // what reached the caller's side
  std::deque<char> caller_keys;
  std::deque<char> local_keys;
  bool remote = false;         // what open_caller decided
  LinkSpec link;               // the link it was given
  std::string open_error;      // open_caller fails with this text when set
  bool console = false;
  bool carrier = true;
  // With nothing scripted left, waiting for a key counts as hang-up, so a
  // test can never hang.
  bool hangup_when_idle = true;
  Signal pending_signal = Signal::none;
  bool file_changed = false;
  bool name_changed = false;  // delivered as watched_name_changed
  bool names_watched = true;  // what watch_name answers
  double clock = 1000.0;
  int wall_offset = 0;  // second_of_minute = (wall_offset + clock) mod 60
  std::vector<std::string> reports;
  std::string console_bytes;
  // Runs before every wait; may script more keys, change files or the clock.
  std::function<void(TestIo&)> on_wait;
  int waits = 0;
  size_t most_delivered = 0;  // the most caller bytes one wait delivered
  std::vector<double> timeouts;  // of every wait, in order

  // Keys of the caller: on the link when remote, else on the local keyboard.
  void type(std::string_view keys) { caller_keys.insert(caller_keys.end(), keys.begin(), keys.end()); }
  // Keys the caller types only once the door waits for a key, one answer
  // per wait (a prompt's reply, the key after a screen).
  void answer(std::string_view keys) { answers.emplace_back(keys); }
  std::deque<std::string> answers;
  void type_local(std::string_view keys) { local_keys.insert(local_keys.end(), keys.begin(), keys.end()); }

  std::string open_caller(const LinkSpec& l) override {
    link = l;
    remote = l.kind != LinkKind::none && open_error.empty();
    return open_error;
  }
  void open_console(bool local_mode, const std::string& device) override {
    console = local_mode || !device.empty();
  }
  bool has_console() const override { return console; }
  void caller_send(std::string_view b) override {
    sent.append(b);
    pending_.append(b);
  }
  double output_limit = -1;  // what limit_output_wait was given
  void limit_output_wait(double seconds) override {
    if (output_limit < 0) output_limit = seconds;
  }
  bool flush() override {
    if (!carrier) return false;
    flushed += pending_;
    pending_.clear();
    return true;
  }
  void caller_purge() override {
    sent.resize(sent.size() - pending_.size());
    pending_.clear();
  }
  void console_show(std::string_view b) override { console_bytes.append(b); }
  void wait(Input& in, double timeout, bool want_key) override;
  // Scripted keys, a signal or a lost carrier are found by the next key
  // check; false makes the link behave as a real one, found by a wait only.
  bool known_at_once = true;
  bool input_known() override {
    return known_at_once && (!caller_keys.empty() || !local_keys.empty() || pending_signal != Signal::none ||
                             (remote && !carrier && !gone_reported_) || file_changed || name_changed);
  }
  bool notices = true;  // the file system reports changes of a watched file
  bool watch_file(const std::string&) override { return notices; }
  bool watch_name(const std::string&) override { return names_watched; }
  double now() override { return clock; }
  int second_of_minute() override;
  double second_fraction() override;
  void restore() override {}
  void report(std::string_view line) override { reports.emplace_back(line); }

 private:
  std::string pending_;
  bool gone_reported_ = false;
};

}  // namespace kit
