// The door kit: the caller's link, the sysop's local screen with its status
// line, the sysop's function keys, the time limit and every ending of the
// door. The program reaches the caller and the sysop only through the
// door_ operations and state here.
//
// The kit stands on three rooms of its own, each on a step below the next:
// kit/term/ the pure terminal models and codecs (no system call, no system
// header), kit/sys/ the system I/O behind kit::Io, kit/bbsfiles/ the readers
// of the drop files and the control file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bbsfiles/control_file.h"
#include "kit/bbsfiles/dropfiles.h"
#include "kit/sys/io.h"
#include "kit/term/charset.h"
#include "kit/term/colour.h"
#include "kit/term/keys.h"
#include "kit/term/lean.h"
#include "kit/term/renderer.h"
#include "kit/term/screen.h"

namespace kit {

// Exit codes (also listed in README).
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartup = 1;  // control file, parameter, drop file, console
inline constexpr int kExitPubDb = 2;    // I/O error on the pub database
inline constexpr int kExitBadNode = 3;  // node number outside 0 to 9
inline constexpr int kExitNodeTaken = 4;  // another door runs on the node

// Thrown once the exit handler chain has run; main() returns its code.
struct Ending {
  int code;
};

// Waits of the kit, in seconds.
inline constexpr double kSliceUnwatched = 0.05; // idle pass, file changes must be polled
inline constexpr double kBlockingWait = 1.0;    // waiting for a key
inline constexpr double kTickMargin = 0.002;    // wake this long after a clock tick
// The latest read after an own write: another node's change whose notice
// came as one with the write's shows at most this late, and a typing door
// reads the whole file about once a second instead of once a key.
inline constexpr double kOwnWriteRead = 1.0;
// The longest the file is trusted unread on its notices alone: a change no
// notice told of shows at the first pass this long after the last read.
inline constexpr double kUnnoticedRead = 10.0;
// The longest that looks which do not wait hold the caller's output back.
inline constexpr double kFlushHold = 0.02;

struct KitOptions {
  bool sysop_chat = true;  // F2 opens the sysop chat (else "F2=N/A")
};

class Kit {
 public:
  explicit Kit(Io& io);
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // --- state the program reads or sets ---
  std::string door_program_title;
  int door_node = 1;
  bool door_local_mode = false;
  int door_graphics = 3;
  std::string door_user_first_name;
  std::string door_user_last_name;
  int door_screen_lines = 25;
  // The exit handler chain: door_init installs the kit's own; the program
  // puts its handler in front and calls the one it found.
  std::function<void()> door_exit_handler;

  // --- operations ---
  void door_init(std::string_view control_file, const std::vector<std::string>& args,
                 KitOptions options = {});
  void door_write(std::string_view text);
  void door_writeln(std::string_view text = {});
  void door_clear_screen();
  void door_clear_eol();
  void door_goto(int col, int row);
  void door_set_colour(int fg, int bg);
  bool door_key_waiting();
  uint8_t door_read_key();
  std::string door_read_line();
  int door_time_left();
  void door_show_file(std::string_view name);

  // --- additions of this kit ---
  // Waits, still ending the door on a lost carrier or a signal.
  void door_sleep(double seconds);
  int second_of_minute() { return io_.second_of_minute(); }
  // A line for the sysop: on the local screen (and, asked for, to the
  // caller), kept for the end of the door, repeated on standard error unless
  // that is the caller's link, and written to the log. Every sysop line of
  // the door goes through here.
  void report_error(std::string_view line, bool tell_caller = false);
  // A line for the sysop alone, the same way: the local screen, the end of
  // the door, standard error and the log.
  void tell_sysop(std::string_view line);
  // As report_error, but the local screen shows it only at the end (under
  // the statistics): for a screen the caller is still looking at.
  void tell_sysop_later(std::string_view line);
  // Why the door ends, for the log's ending line; the first reason given
  // stays.
  void set_ending_reason(std::string_view why);
  // The node the log names (the program's own node, which the node question
  // may have changed); until set, door_node.
  void set_log_node(int node) { log_node_ = node; }
  // The error lines of this run, in order.
  const std::vector<std::string>& reported_errors() const { return errors_; }
  // Refuses the caller: the line to the caller and the sysop (as
  // report_error), kept as the ending's text, then the end with this code.
  [[noreturn]] void door_refuse(std::string_view line, int code);
  // The exit handler's clear: both screens cleared, then the caller's lines
  // of the ending's text (the kit's ending message, a refusal) sent again,
  // so that the caller still reads why the door ended.
  void clear_screen_keeping_ending();
  // The local screen's lines of the ending's text, for the exit handler to
  // write again after its clear.
  const std::vector<std::string>& local_ending_text() const { return ending_local_; }
  // The local screen alone, bypassing the caller.
  void local_writeln(std::string_view text = {});
  void drain_local_keys();
  // Called by the program after every pass of its main loop. Waits until a
  // key arrives, the watched file changes, the minutes left change or, when
  // wall_seconds is above 0, the wall clock's second has ticked that many
  // times; returns at once when keys are queued or were read since the last
  // idle wait, the file changed since the program last read it
  // (door_watched_file_read) or `again` is set. Without
  // change notices from the file system the wait is a short slice.
  void door_idle(int wall_seconds = 0, bool again = false);
  void watch_file(const std::string& path);
  // Sends what is waiting for the caller now rather than at the next wait.
  void door_flush();
  // The program is about to read the watched file: changes reported from
  // now on are news.
  void door_watched_file_read() {
    file_changed_ = false;
    own_write_unread_ = false;
    read_since_watch_ = true;
    read_at_ = clock_;
  }
  // The program writes the watched file itself. Notices waiting before the
  // write are another node's changes; right after it the write's own notice
  // is taken, so that it wakes no wait and costs no read. Should another
  // node's notice have come as one with it, the file is read at the latest
  // kOwnWriteRead seconds later.
  void door_writing_watched_file();
  void door_wrote_watched_file();
  // Since door_watched_file_read() there was no notice but those of the
  // program's own writes, and neither the latest read after them nor the
  // one kUnnoticedRead after the last read is due.
  // Notices waiting now are taken, unless the last look found none: one
  // that came since then makes the next wait return at once.
  bool door_watched_file_unchanged();
  bool watched_file_changed() const { return file_changed_; }
  // Notices entries of this path's name coming and going in its directory;
  // false when the file system cannot report them.
  bool watch_name(const std::string& path);
  // True once after such a notice.
  bool take_name_notice();
  // Runs the exit handler chain once, then throws Ending{code}.
  [[noreturn]] void door_exit(int code);
  // From inside the exit handler chain: the door ends with this code
  // instead, unless an error code was already given.
  void fail_exit(int code);
  // The code the door is ending with (inside the exit handler chain).
  int ending_code() const { return exit_code_; }
  // A fatal error of the kit: bells, "ERROR: " + text on the local screen,
  // a 2-second pause, then the end of the door.
  [[noreturn]] void door_fatal(std::string_view text, int code = kExitStartup);
  // As above, with a line for the sysop after the "ERROR: " line: the path
  // looked at and the fix.
  [[noreturn]] void door_fatal(std::string_view text, std::string_view note, int code = kExitStartup);

  const Screen& local_screen() const { return screen_; }
  const ControlSettings& settings() const { return settings_; }
  Colour current_colour() const { return colour_; }

 private:
  // The file's change notices waiting now (a rename of its name is kept for
  // take_name_notice); their count.
  int take_file_notices();
  void read_settings(std::string_view control_file, const CommandLine& cmd);
  void start_local(int code, const CommandLine& cmd);
  void start_caller(int code, const CommandLine& cmd);
  void start_session();
  void local_logon(const CommandLine& cmd);
  std::optional<std::string> read_screen_file(const std::string& base);
  bool send_screen_file(const std::string& data);
  LinkSpec caller_link(int code, const CommandLine& cmd, const CallerInfo& c);
  // To the caller: with OUTPUT LEAN into the caller's screen model, which
  // flush_caller() turns into the bytes that change the caller's screen.
  void send(std::string_view bytes);
  void send_raw(std::string_view bytes);
  bool flush_caller();
  void local_feed(std::string_view bytes);
  // Called by every operation: nothing to do unless an ending is pending
  // or the time of the last look (or the sysop's minutes) moved.
  void check_endings() {
    if (ending_ || (!carrier_lost_ && !f10_pressed_ && signal_ == Signal::none && clock_ == time_checked_at_ &&
                    adjust_ == adjust_checked_))
      return;
    check_endings_now();
  }
  void check_endings_now();
  void begin_ending();
  Input input_slot() const;
  void pump(double timeout, bool want_key = false);
  void take_input(const Input& in);
  // One look at the links (io_.wait), and the clock read that goes with it:
  // the time the kit's own checks go by until the next look.
  void look(Input& in, double timeout, bool want_key);
  int time_left_at(double now) const;
  void present();
  void draw_status_line();
  void sysop_chat();
  [[noreturn]] void end_with_message(std::string_view caller_text, std::string_view local_text,
                                      std::string_view reason);
  void log(std::string_view text, bool error);

  Io& io_;
  KitOptions options_;
  ControlSettings settings_;
  Screen screen_;
  Renderer renderer_;
  Screen caller_model_;  // OUTPUT LEAN: what the caller's screen must show
  LeanRenderer lean_;
  bool model_changed_ = false;
  int bells_ = 0;
  KeyDecoder decoder_;
  Utf8KeyDecoder utf8_keys_;
  Colour colour_;
  std::deque<uint16_t> keys_;  // low byte the key; kLocalKey marks the local keyboard
  std::string pending_line_;  // what door_read_line keeps after a ';'
  bool have_pending_line_ = false;
  bool initialised_ = false;
  // The node came from the command line or the drop file (else door_node is a guess).
  bool node_known_ = false;
  bool ending_ = false;
  bool exit_ran_ = false;
  int exit_code_ = kExitOk;
  std::vector<std::string> errors_;
  // The ending's text, for the caller and for the local screen.
  std::vector<std::string> ending_caller_, ending_local_;
  std::string ending_reason_;
  int log_node_ = -1;
  bool carrier_lost_ = false;
  bool console_closed_ = false;
  Signal signal_ = Signal::none;
  int signals_seen_ = 0;
  bool screen_dirty_ = true;
  std::unique_ptr<Screen> banner_;
  bool status_help_ = false;
  bool display_off_ = false;
  bool in_chat_ = false;
  bool chat_requested_ = false;
  bool f10_pressed_ = false;
  bool watched_ = false;
  bool key_read_since_idle_ = false;
  // A wait has looked at the links: what arrived since is found by the
  // next wait, so a key check with no key queued needs no look of its own.
  bool looked_ = false;
  bool file_changed_ = false;  // reported since door_watched_file_read()
  // An own write's notice was taken since the last read: the read is due
  // at own_write_read_at_ (it may have hidden another node's notice).
  bool own_write_unread_ = false;
  bool read_since_watch_ = false;  // the file watched now was read at least once
  double read_at_ = 0;
  double own_write_read_at_ = 0;
  bool name_notice_ = false;
  double start_time_ = 0;
  int minutes_ = 0;
  int adjust_ = 0;
  int last_time_checked_ = 0;
  double clock_ = 0;  // monotonic seconds at the last look
  double flushed_at_ = 0;  // clock_ at the last flush of the caller's output
  bool notices_quiet_ = false;  // the last look found no change notice waiting
  double time_checked_at_ = -1;  // the look whose minutes the time limit saw
  int adjust_checked_ = 0;
  // What the status line was last built from: it is built again only when
  // one of these changes.
  struct StatusInputs {
    bool help = false;
    int minutes = 0;
    int node = 0;
    std::string title, first, last;
  };
  bool status_built_ = false;
  StatusInputs status_inputs_;
};

}  // namespace kit
