#include "kit/kit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kit/bbsfiles/dropfiles.h"
#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace kit {

namespace {

constexpr uint16_t kLocalKey = 0x100;  // marks a key typed on the local keyboard
constexpr uint8_t kBackspace = 8, kDel = 127;
constexpr size_t kMaxReadLine = 255;
constexpr size_t kMaxScreenFile = 4 * 1024 * 1024;
constexpr size_t kMaxControlFile = 1024 * 1024;
// Keys typed ahead: with this many waiting the link is not read on, so
// nothing is lost and memory stays bounded.
constexpr size_t kMaxQueuedKeys = 4096;
// How long an ending door waits for a caller who does not read.
constexpr double kEndingOutputWait = 3.0;

// Linux terminals and telnet clients send DEL for the Backspace key; nobody
// means to type DEL into a line.
uint8_t as_key(uint8_t c) { return c == kDel ? kBackspace : c; }

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(std::max(0, n)), c); }

bool whole_number_above_zero(const std::string& s, int& out) {
  const auto v = digits_only(s, 5);
  if (!v || *v <= 0) return false;
  out = *v;
  return true;
}

// The last path component has an extension.
bool has_extension(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return base.find('.') != std::string_view::npos;
}

}  // namespace

Kit::Kit(Io& io) : io_(io) {
  door_exit_handler = [this] {
    present();
    flush_caller();
    io_.restore();
  };
  start_time_ = io_.now();
}

Kit::~Kit() = default;

// ---------------------------------------------------------------- start-up

void Kit::door_init(std::string_view control_file, const std::vector<std::string>& args,
                    KitOptions options) {
  options_ = options;
  start_time_ = io_.now();
  const CommandLine cmd = parse_command_line(args);
  read_settings(control_file, cmd);
  const int code = cmd.local ? kLocalLogon : cmd.maintenance ? kMaintenanceLogon : settings_.bbs_type;
  if (code == kLocalLogon || code == kMaintenanceLogon)
    start_local(code, cmd);
  else
    start_caller(code, cmd);
  start_session();
}

// The control file, then the switches that stand in for its settings.
void Kit::read_settings(std::string_view control_file, const CommandLine& cmd) {
  // A node given on the command line names the log's lines from the start.
  if (cmd.node) {
    door_node = *cmd.node;
    node_known_ = true;
  }
  const std::string ctl_name = control_file_name(control_file, cmd.suffix);
  // A file over the bound is there, and no other file stands in for it.
  auto read_control = [this](const std::string& name) {
    auto t = read_file(name, kMaxControlFile);
    if (!t && errno == EFBIG) door_fatal("Configuration file, " + name + ", is too large (over 1 MiB)");
    return t;
  };
  std::string ctl_read = ctl_name;
  auto text = read_control(ctl_name);
  const int ctl_errno = errno;
  if (!text) {
    ctl_read = "doorkit.ctl";
    text = read_control(ctl_read);
  }
  if (!text) {
    const std::string why = ctl_errno == ENOENT ? "is not" : std::string("cannot be read: ") + std::strerror(ctl_errno) + ",";
    door_fatal("Configuration file, " + ctl_name + ", is missing!",
               ctl_name + " " + why + " in " + absolute_path(split_path(ctl_name).first) +
                   " (nor doorkit.ctl): put the node's control file there");
  }
  // A damaged file would fall back to the local logon on a caller's line.
  // Named with its directory: the sysop has one control file per node.
  const std::string ctl_shown = absolute_path(ctl_read);
  if (std::string why; control_text_is_damaged(*text, &why))
    door_fatal("Configuration file, " + ctl_name + ", is damaged", ctl_shown + " " + why);
  std::string invalid;
  const bool valid = apply_control_text(*text, settings_, &invalid);
  if (!settings_.log_file.empty()) io_.set_log_file(settings_.log_file);
  if (!valid) door_fatal("Invalid parameter", ctl_shown + " " + invalid);
  if (cmd.lock_baud) settings_.lock_baud = *cmd.lock_baud;
  if (cmd.com_port) settings_.com_port = *cmd.com_port;
  screen_.set_mono(!settings_.colour);
  display_off_ = cmd.local_display_off;
}

// The local and the maintenance logon: no link, the console is the door's
// own terminal.
void Kit::start_local(int code, const CommandLine& cmd) {
  door_local_mode = true;
  (void)io_.open_caller(LinkSpec{});
  (void)io_.open_console(true, "");
  screen_dirty_ = true;
  if (code == kLocalLogon) {
    local_logon(cmd);
  } else {
    door_user_first_name = "SYSTEM";
    door_user_last_name = "MAINTENANCE";
    door_graphics = 3;
    minutes_ = 120;
  }
}

// The caller the drop file names, on the link it says (or a local one).
void Kit::start_caller(int code, const CommandLine& cmd) {
  if (code != kDoor32 && !cmd.connect_back) io_.expect_stdio_caller();
  DropResult drop = read_drop_file(code, cmd.drop_dir, door_node, settings_.color1);
  if (!drop.info) door_fatal(drop.error, drop.note);
  const CallerInfo& c = *drop.info;
  door_user_first_name = c.first_name;
  door_user_last_name = c.last_name;
  if (!cmd.node && c.node) door_node = *c.node;
  if (c.node) node_known_ = true;
  door_graphics = std::clamp(c.graphics, 0, 5);
  minutes_ = c.minutes;
  // COMPORT and /C stand in only for a drop file that names no port.
  if (c.com_port) settings_.com_port = static_cast<uint8_t>(c.com_port);
  if (!c.bbs_name.empty()) settings_.bbs_name = c.bbs_name;
  const LinkSpec link = caller_link(code, cmd, c);
  door_local_mode = link.kind == LinkKind::none;
  if (door_local_mode && cmd.rip) door_graphics = 5;
  if (const std::string error =
          io_.open_console(door_local_mode, door_local_mode ? std::string() : settings_.console_device);
      !error.empty())
    door_fatal(error);
  screen_dirty_ = true;
  if (const std::string error = io_.open_caller(link); !error.empty()) door_fatal(error);
}

// The caller's names and time as the kit keeps them; the clock starts now.
void Kit::start_session() {
  door_user_first_name = cut(upper_ascii(door_user_first_name), 30);
  door_user_last_name = cut(upper_ascii(door_user_last_name), 30);
  minutes_ = std::clamp(std::min(minutes_, static_cast<int>(settings_.max_time)), -32768, 32767);
  start_time_ = clock_ = io_.now();
  adjust_ = 0;
  initialised_ = true;
  last_time_checked_ = door_time_left();
  time_checked_at_ = -1;

  screen_.clear_drawing_area();
  screen_dirty_ = true;
  if (door_graphics == 3) door_set_colour(settings_.stat_fore, settings_.stat_back);
  present();
}

// The drop file says how the caller is handed over; /S, the connect-back
// address of a BBS's door runner, takes the place of whatever it says.
LinkSpec Kit::caller_link(int code, const CommandLine& cmd, const CallerInfo& c) {
  LinkSpec link;
  if (cmd.connect_back) {
    const auto address = parse_connect_back(*cmd.connect_back);
    if (!address)
      door_fatal(fit_line("Connect-back address /S", *cmd.connect_back, " is not <port> or <host>:<port>",
                          kErrorTextWidth));
    link.kind = LinkKind::connect_back;
    link.host = address->host;
    link.port = address->port;
    return link;
  }
  if (c.local) return link;
  if (code == kDoor32) {
    link.kind = c.comm_type == 1 ? LinkKind::serial : LinkKind::telnet;
    link.fd = c.handle;
    link.speed = settings_.lock_baud ? static_cast<long>(settings_.lock_baud) : c.speed;
  } else {
    link.kind = LinkKind::stdio;
  }
  return link;
}

void Kit::local_logon(const CommandLine& cmd) {
  int node = 0;
  if (!cmd.node && whole_number_above_zero(cmd.first_argument, node)) door_node = node;
  const std::string box = "\xda" + repeat('\xc4', 31) + "\xbf";
  const std::string words = "Local Logon";
  const int left = (31 - static_cast<int>(words.size())) / 2;
  const std::string middle =
      "\xb3" + repeat(' ', left) + words + repeat(' ', 31 - left - static_cast<int>(words.size())) + "\xb3";
  local_writeln();
  local_writeln(box);
  local_writeln(middle);
  local_writeln("\xc0" + repeat('\xc4', 31) + "\xd9");
  local_writeln();
  local_writeln("Please enter your name below (or leave blank for " + settings_.sysop_first + " " +
                settings_.sysop_last + "):");
  const std::string answer = door_read_line();
  std::string first, last;
  size_t i = 0;
  while (i < answer.size() && answer[i] == ' ') ++i;
  if (i == answer.size()) {
    first = settings_.sysop_first;
    last = settings_.sysop_last;
  } else {
    while (i < answer.size() && answer[i] != ' ') first += answer[i++];
    for (; i < answer.size(); ++i)
      if (answer[i] != ' ') last += answer[i];
    if (last.empty()) {
      local_writeln("Please enter your last name:");
      for (char ch : door_read_line())
        if (ch != ' ') last += ch;
    }
  }
  door_user_first_name = first;
  door_user_last_name = last;
  door_graphics = cmd.rip ? 5 : 3;
  minutes_ = 120;
}

// ---------------------------------------------------------------- output

void Kit::send(std::string_view bytes) {
  if (door_local_mode || carrier_lost_ || !initialised_) return;
  if (settings_.output == ControlSettings::Output::lean) {
    caller_model_.feed(bytes);
    bells_ += static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
    model_changed_ = true;
    return;
  }
  send_raw(bytes);
}

void Kit::send_raw(std::string_view bytes) {
  if (settings_.charset == Charset::utf8) {
    std::string converted;
    cp437_to_utf8_link(bytes, converted);
    io_.caller_send(converted);
    return;
  }
  io_.caller_send(bytes);
}

bool Kit::flush_caller() {
  if (model_changed_) {
    model_changed_ = false;
    std::string out(static_cast<size_t>(bells_), '\a');
    bells_ = 0;
    out += lean_.frame(caller_model_);
    if (!out.empty()) send_raw(out);
  }
  return io_.flush();
}

void Kit::local_feed(std::string_view bytes) {
  screen_.feed(bytes);
  screen_dirty_ = true;
}

void Kit::door_write(std::string_view text) {
  check_endings();
  send(text);
  local_feed(text);
}

void Kit::door_writeln(std::string_view text) {
  check_endings();
  std::string line(text);
  line += "\r\n";
  send(line);
  local_feed(line);
}

void Kit::door_clear_screen() {
  check_endings();
  // ANSI.SYS homed the cursor on a clear; today's terminals leave it where
  // it was, so the home is asked for.
  send("\x1b[2J\x1b[H");
  screen_.clear_drawing_area();
  screen_dirty_ = true;
}

void Kit::door_clear_eol() {
  check_endings();
  send("\x1b[K");
  screen_.clear_eol();
  screen_dirty_ = true;
}

void Kit::door_goto(int col, int row) {
  check_endings();
  // Built in place: every row of every window is reached this way.
  char seq[32];
  size_t n = 0;
  auto number = [&seq, &n](int v) {
    char digits[12];
    size_t k = 0;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do digits[k++] = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) seq[n++] = '-';
    while (k) seq[n++] = digits[--k];
  };
  seq[n++] = '\x1b';
  seq[n++] = '[';
  number(row);
  seq[n++] = ';';
  number(col);
  seq[n++] = 'f';
  send(std::string_view(seq, n));
  screen_.goto_xy(col, row);
  screen_dirty_ = true;
}

void Kit::door_set_colour(int fg, int bg) {
  check_endings();
  if (fg < 0 || bg < 0 || fg > 31 || bg > 7) return;
  // The colour it has already sends nothing.
  const std::string seq = colour_sequence(colour_, fg, bg);
  if (!seq.empty()) send(seq);
  if (settings_.colour) screen_.set_attr(pc_attribute(fg, bg));
}

void Kit::report_error(std::string_view line, bool tell_caller) {
  if (tell_caller) {
    std::string to_caller(line);
    to_caller += "\r\n";
    send(to_caller);
  }
  tell_sysop(line);
}

void Kit::tell_sysop(std::string_view line) {
  local_writeln(line);
  tell_sysop_later(line);
}

void Kit::tell_sysop_later(std::string_view line) {
  // A screen that fails again each time it is opened is one fault.
  if (std::find(errors_.begin(), errors_.end(), line) != errors_.end()) return;
  errors_.emplace_back(line);
  io_.report(line);
  log(line, true);
}

void Kit::set_ending_reason(std::string_view why) {
  if (ending_reason_.empty()) ending_reason_ = why;
}

void Kit::log(std::string_view text, bool error) {
  const int node = log_node_ >= 0 ? log_node_ : door_node;
  // Before the drop file is read no node is known for sure.
  io_.log(initialised_ || node_known_ ? "node " + std::to_string(node) + ": " + std::string(text) : std::string(text),
          error);
}

void Kit::local_writeln(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  local_feed(line);
}

// ---------------------------------------------------------------- input

void Kit::take_input(const Input& in) {
  const bool remote = initialised_ && !door_local_mode;
  if (remote) {
    std::string converted;
    if (settings_.charset == Charset::utf8) utf8_keys_.feed(in.caller, converted);
    for (unsigned char c : settings_.charset == Charset::utf8 ? converted : in.caller)
      if (c != 1 && c != 14 && keys_.size() < kMaxQueuedKeys) keys_.push_back(as_key(c));
    if (in.caller_gone) carrier_lost_ = true;
  }
  const double now = clock_;
  if (!in.local.empty()) decoder_.feed(in.local, now);
  for (;;) {
    KeyDecoder::Event e = decoder_.next(now);
    if (e.kind == KeyDecoder::Kind::none) break;
    switch (e.kind) {
      case KeyDecoder::Kind::key:
        if (e.key != 1 && e.key != 14 && keys_.size() < kMaxQueuedKeys) keys_.push_back(kLocalKey | as_key(e.key));
        break;
      case KeyDecoder::Kind::f1:
        status_help_ = !status_help_;
        screen_dirty_ = true;
        break;
      case KeyDecoder::Kind::f2:
        if (options_.sysop_chat && !in_chat_) chat_requested_ = true;
        break;
      case KeyDecoder::Kind::f7:
        adjust_ += 5;
        screen_dirty_ = true;
        break;
      case KeyDecoder::Kind::f8:
        adjust_ -= 5;
        screen_dirty_ = true;
        break;
      case KeyDecoder::Kind::f10:
        f10_pressed_ = true;
        break;
      case KeyDecoder::Kind::none:
        break;
    }
  }
  if (in.watched_name_changed) name_notice_ = true;
  if (in.console_gone) {
    console_closed_ = true;
    // Without a caller link the console keyboard is the caller.
    if (door_local_mode) carrier_lost_ = true;
  }
  if (in.signal != Signal::none) {
    ++signals_seen_;
    if (signal_ == Signal::none) signal_ = in.signal;
    if (in.signal == Signal::hangup && !door_local_mode) carrier_lost_ = true;
  }
}

void Kit::pump(double timeout, bool want_key) {
  // A look that does not wait leaves the output for the next wait, so that
  // a pass and the passes it asks for at once go out in one write; output
  // is held at most kFlushHold after the look that followed the last write.
  const bool flush = timeout > 0 || clock_ - flushed_at_ >= kFlushHold;
  if (flush && !flush_caller() && initialised_ && !door_local_mode) carrier_lost_ = true;
  if (timeout > 0) {
    if (decoder_.holding()) timeout = std::min(timeout, KeyDecoder::kEscTimeout);
    present();
  }
  Input in = input_slot();
  look(in, timeout, want_key);
  if (flush) flushed_at_ = clock_;
  looked_ = true;
  if (in.watched_file_changed) file_changed_ = true;
  take_input(in);
}

void Kit::look(Input& in, double timeout, bool want_key) {
  io_.wait(in, timeout, want_key);
  clock_ = io_.now();
  notices_quiet_ = in.notices_quiet;
}

Input Kit::input_slot() const {
  Input in;
  in.caller_room = in.local_room = kMaxQueuedKeys - std::min(keys_.size(), kMaxQueuedKeys);
  return in;
}

void Kit::begin_ending() {
  if (!ending_) io_.limit_output_wait(kEndingOutputWait);
  ending_ = true;
}

void Kit::check_endings_now() {
  if (ending_) return;
  if (carrier_lost_) end_with_message({}, "Carrier Dropped, returning to BBS.", "the caller's carrier was lost");
  if (f10_pressed_)
    end_with_message("The SYSOP has terminated the game and is returning you to the BBS!",
                     "The SYSOP has terminated the game and is returning you to the BBS!",
                     "the sysop returned the caller to the BBS (F10)");
  if (signal_ != Signal::none) {
    const char* why = signal_ == Signal::hangup ? "Hang-up signal, returning to BBS."
                                                 : "The door was stopped by the system, returning to BBS.";
    const char* logged = signal_ == Signal::hangup      ? "hang-up signal (SIGHUP)"
                         : signal_ == Signal::terminate ? "stopped by SIGTERM"
                                                        : "stopped by SIGINT";
    end_with_message(signal_ == Signal::hangup ? "" : "The door is being stopped, returning you to the BBS.", why,
                     logged);
  }
  // The time of the last look: no clock read per write, and the minutes
  // worked out again only when the look's time or the sysop's minutes moved.
  const bool moved = clock_ != time_checked_at_ || adjust_ != adjust_checked_;
  time_checked_at_ = clock_;
  adjust_checked_ = adjust_;
  if (initialised_ && settings_.status_line && moved) {
    const int t = time_left_at(clock_);
    const bool fell = t < 1 && last_time_checked_ >= 1;
    last_time_checked_ = t;
    if (fell) end_with_message("Sorry, your time is up! Returning you to the BBS.",
                               "Time limit reached, returning to BBS.", "the time limit was reached");
  }
}

void Kit::end_with_message(std::string_view caller_text, std::string_view local_text, std::string_view reason) {
  set_ending_reason(reason);
  begin_ending();
  if (!caller_text.empty()) {
    send("\r\n");
    send(caller_text);
    send("\r\n");
    ending_caller_.emplace_back(caller_text);
  }
  if (!local_text.empty()) {
    local_writeln();
    local_writeln(local_text);
    ending_local_.emplace_back(local_text);
  }
  door_exit(kExitOk);
}

void Kit::door_refuse(std::string_view line, int code) {
  report_error(line, true);
  // The local screen shows it again under the statistics, with the errors.
  ending_caller_.emplace_back(line);
  door_exit(code);
}

void Kit::clear_screen_keeping_ending() {
  door_clear_screen();
  for (const std::string& line : ending_caller_) send(line + "\r\n");
}

void Kit::door_exit(int code) {
  begin_ending();
  if (!exit_ran_) {
    exit_ran_ = true;
    exit_code_ = code;
    auto handler = door_exit_handler;
    if (handler) handler();
    code = exit_code_;
    if (initialised_) {
      // Who, how long, and why: one line for every ending.
      std::string name = door_user_first_name;
      if (!door_user_last_name.empty()) name += " " + door_user_last_name;
      const long in_door = static_cast<long>(std::max(0.0, io_.now() - start_time_) / 60.0);
      std::string why = ending_reason_;
      if (why.empty()) why = code != kExitOk && !errors_.empty() ? errors_.back() : "the door ended";
      log(name + ", " + std::to_string(in_door) + (in_door == 1 ? " minute" : " minutes") + " in the door, " +
              std::to_string(door_time_left()) + " left: " + why + "; exit code " + std::to_string(code),
          code != kExitOk);
    } else if (!errors_.empty()) {
      // A start-up error ends the call too, before a caller is known.
      const std::string why = ending_reason_.empty() ? errors_.back() : ending_reason_;
      log("the door did not start: " + why + "; exit code " + std::to_string(code), code != kExitOk);
    }
  }
  throw Ending{code};
}

void Kit::fail_exit(int code) {
  if (exit_code_ == kExitOk) exit_code_ = code;
}

void Kit::door_fatal(std::string_view text, int code) { door_fatal(text, {}, code); }

void Kit::door_fatal(std::string_view text, std::string_view note, int code) {
  begin_ending();
  std::string line = "ERROR: ";
  line += text;
  local_writeln("\a\a" + line + "\a\a");
  errors_.push_back(line);
  io_.report(line);
  log(line, true);
  // The note may be several lines.
  for (size_t at = 0; at < note.size();) {
    size_t end = note.find('\n', at);
    if (end == std::string_view::npos) end = note.size();
    const std::string_view l = note.substr(at, end - at);
    local_writeln(l);
    errors_.emplace_back(l);
    io_.report(l);
    log(l, true);
    at = end + 1;
  }
  set_ending_reason(line);
  door_sleep(2);
  door_exit(code);
}

bool Kit::door_key_waiting() {
  check_endings();
  // Input that arrives after the last look is found by the next wait, which
  // then returns at once: no key is lost by not looking again here.
  if (keys_.empty() && (!looked_ || io_.input_known())) {
    pump(0);
    check_endings();
  }
  if (chat_requested_) sysop_chat();
  return !keys_.empty();
}

uint8_t Kit::door_read_key() {
  // The time limit ends the door before it waits for another key.
  clock_ = io_.now();
  check_endings();
  for (;;) {
    while (keys_.empty()) {
      pump(kBlockingWait, true);
      check_endings();
    }
    if (chat_requested_) {
      sysop_chat();
      continue;
    }
    break;
  }
  const uint8_t k = static_cast<uint8_t>(keys_.front() & 0xFF);
  keys_.pop_front();
  key_read_since_idle_ = true;
  return k;
}

std::string Kit::door_read_line() {
  auto split = [this](std::string line) {
    const size_t semi = line.find(';');
    if (semi == std::string::npos) {
      have_pending_line_ = false;
      pending_line_.clear();
      return line;
    }
    pending_line_ = line.substr(semi + 1);
    have_pending_line_ = true;
    line.resize(semi);
    return line;
  };
  check_endings();
  if (have_pending_line_) return split(pending_line_);
  std::string line;
  for (;;) {
    const uint8_t k = door_read_key();
    if (k == 13) {
      door_write("\r\n");
      break;
    }
    if (k == 8) {
      if (!line.empty()) {
        line.pop_back();
        door_write("\b \b");
      }
      continue;
    }
    if (line.size() >= kMaxReadLine) continue;
    line.push_back(static_cast<char>(k));
    const bool plain = k == 9 || (k >= 32 && k <= 126);
    door_write(plain ? std::string(1, static_cast<char>(k)) : std::string("."));
  }
  return split(line);
}

void Kit::drain_local_keys() {
  Input in = input_slot();
  look(in, 0, false);
  if (in.watched_file_changed) file_changed_ = true;
  take_input(in);
  std::deque<uint16_t> kept;
  for (uint16_t k : keys_)
    if (!(k & kLocalKey)) kept.push_back(k);
  keys_.swap(kept);
}

void Kit::door_idle(int wall_seconds, bool again) {
  double timeout = kSliceUnwatched;
  // A key read in the pass may have left work for the next one (a page to
  // turn, a screen to draw): that pass runs at once.
  if (again || key_read_since_idle_ || !keys_.empty() || file_changed_ || name_notice_) {
    timeout = 0;
  } else if (watched_) {
    // The minutes left change on whole minutes since the start.
    const double now = io_.now();
    const double elapsed = std::max(0.0, now - start_time_);
    timeout = (std::floor(elapsed / 60.0) + 1) * 60.0 - elapsed + kTickMargin;
    if (wall_seconds > 0)
      timeout = std::min(timeout, wall_seconds - io_.second_fraction() + kTickMargin);
    if (own_write_unread_) timeout = std::min(timeout, std::max(0.0, own_write_read_at_ - now));
  }
  key_read_since_idle_ = false;
  pump(timeout);  // shows the local screen before it sleeps
  if (timeout <= 0) present();
  check_endings();
}

void Kit::door_flush() {
  if (!flush_caller() && initialised_ && !door_local_mode) carrier_lost_ = true;
}

void Kit::watch_file(const std::string& path) {
  watched_ = io_.watch_file(path);
  own_write_unread_ = false;
  read_since_watch_ = false;  // a file newly watched is read before it is trusted
}

int Kit::take_file_notices() {
  Input in;
  const int notices = io_.take_notices(in);
  if (in.watched_name_changed) name_notice_ = true;
  return notices;
}

void Kit::door_writing_watched_file() {
  if (!watched_) return;
  if (take_file_notices() != 0) file_changed_ = true;
}

bool Kit::door_watched_file_unchanged() {
  if (!watched_ || !read_since_watch_ || file_changed_ || clock_ >= read_at_ + kUnnoticedRead) return false;
  if (own_write_unread_ && clock_ >= own_write_read_at_) return false;
  // After a look that found no notice, one that came since wakes the next
  // wait at once: it need not be taken now.
  if (!notices_quiet_ && take_file_notices() != 0) file_changed_ = true;
  return !file_changed_;
}

void Kit::door_wrote_watched_file() {
  if (!watched_) return;
  io_.watched_file_written();
  const int notices = take_file_notices();
  if (notices != 1) {
    // Another node's change too, or no notice to tell it by.
    file_changed_ = true;
    return;
  }
  if (!own_write_unread_) own_write_read_at_ = clock_ + kOwnWriteRead;
  own_write_unread_ = true;
}

bool Kit::watch_name(const std::string& path) { return io_.watch_name(path); }

bool Kit::take_name_notice() {
  const bool n = name_notice_;
  name_notice_ = false;
  return n;
}

void Kit::door_sleep(double seconds) {
  const double deadline = io_.now() + seconds;
  const int signals_before = signals_seen_;
  for (;;) {
    const double left = deadline - io_.now();
    if (left <= 0) break;
    pump(std::min(left, kBlockingWait));
    check_endings();
    // A second signal while the door is already ending cuts the wait short.
    if (ending_ && signals_seen_ > signals_before) break;
  }
}

// ---------------------------------------------------------------- time

int Kit::door_time_left() { return time_left_at(io_.now()); }

int Kit::time_left_at(double now) const {
  const double elapsed = std::max(0.0, now - start_time_);
  const long minutes = static_cast<long>(std::floor(elapsed / 60.0));
  return static_cast<int>(std::clamp<long>(minutes_ + adjust_ - minutes, -32768, 32767));
}

// ---------------------------------------------------------------- screen files

namespace {

// A name without an extension is looked for with the caller's display
// mode's extension first, then the plainer modes' down to none.
std::vector<std::string> screen_file_names(const std::string& base, int graphics) {
  std::vector<std::string> candidates;
  if (has_extension(base)) {
    candidates.push_back(base);
  } else {
    static const char* const kByMode[6] = {"", "", ".ASC", ".ANS", ".MUS", ".ANS"};
    for (int mode = std::clamp(graphics, 0, 5); mode >= 0; --mode) {
      std::string c = base + kByMode[mode];
      if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
    }
  }
  return candidates;
}

}  // namespace

void Kit::door_show_file(std::string_view name) {
  check_endings();
  const std::string base(name);
  const std::optional<std::string> data = read_screen_file(base);
  if (!data) {
    door_writeln("File " + base + " missing - please inform sysop");
    return;
  }
  if (!send_screen_file(*data)) return;
  screen_dirty_ = true;
  door_set_colour(kLightGrey, colour_.bg);
}

// The first of the names that is there and can be read; one that is there
// but cannot be read is reported to the sysop.
std::optional<std::string> Kit::read_screen_file(const std::string& base) {
  std::optional<std::string> data;
  for (const std::string& c : screen_file_names(base, door_graphics)) {
    const std::string path = resolve_path(c);
    if (!file_exists(path)) continue;
    errno = 0;
    if ((data = read_file(path, kMaxScreenFile))) break;
    // The sysop must learn why a file that is there was not shown; the
    // reason survives a long path.
    const std::string why = std::string(" cannot be read: ") + (errno ? std::strerror(errno) : "not a readable file");
    report_error(fit_path_line("File ", path, why, 79));
  }
  return data;
}

// Sends a screen file byte by byte, minding the keys between: Ctrl-S
// pauses until a key, Ctrl-K and Ctrl-C stop it (false).
bool Kit::send_screen_file(const std::string& data) {
  constexpr size_t kChunk = 256;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % kChunk == 0 && i) {
      if (!flush_caller() && !door_local_mode) carrier_lost_ = true;
    }
    Input in = input_slot();
    look(in, 0, false);
    if (in.watched_file_changed) file_changed_ = true;
    take_input(in);
    check_endings();
    while (!keys_.empty()) {
      const uint8_t k = static_cast<uint8_t>(keys_.front() & 0xFF);
      keys_.pop_front();
      if (k == 19) {
        (void)door_read_key();
      } else if (k == 11 || k == 3) {
        io_.caller_purge();
        lean_.invalidate();  // what was purged may have been shown
        door_writeln();
        return false;
      }
    }
    const std::string_view byte(data.data() + i, 1);
    send(byte);
    screen_.feed(byte);
    // A pause shows the sysop what the caller has been sent so far.
    screen_dirty_ = true;
  }
  return true;
}

// ---------------------------------------------------------------- console

void Kit::draw_status_line() {
  if (!settings_.status_line) return;
  const int minutes = status_help_ ? 0 : time_left_at(clock_);
  StatusInputs& was = status_inputs_;
  if (status_built_ && was.help == status_help_ && was.minutes == minutes && was.node == door_node &&
      was.title == door_program_title && was.first == door_user_first_name && was.last == door_user_last_name)
    return;
  status_built_ = true;
  status_inputs_ = StatusInputs{status_help_, minutes, door_node, door_program_title, door_user_first_name,
                                door_user_last_name};
  const StatusInputs& s = status_inputs_;
  std::string text;
  if (s.help) {
    text = std::string(" F1=Status line  ") + (options_.sysop_chat ? "F2=Chat" : "F2=N/A") +
           "  F7=+5 minutes  F8=-5 minutes  F10=Return caller to BBS";
  } else {
    std::string name = s.first;
    if (!s.last.empty()) name += " " + s.last;
    text = " " + s.title + " - Node " + std::to_string(s.node) + "  \xb3  " + name +
           "  \xb3  Time left: " + std::to_string(s.minutes);
    const std::string hint = "F1=Help ";
    if (text.size() + hint.size() < 80) text += repeat(' ', 80 - static_cast<int>(text.size() + hint.size())) + hint;
  }
  text = cut(text, 80);
  screen_.set_status_row(text, settings_.colour ? pc_attribute(settings_.stat_fore & 15, settings_.stat_back & 7) : 0x70);
  screen_dirty_ = true;
}

void Kit::present() {
  if (initialised_) draw_status_line();
  if (!io_.has_console() || !screen_dirty_) return;
  screen_dirty_ = false;
  if (display_off_) {
    if (!banner_) {
      banner_ = std::make_unique<Screen>();
      banner_->goto_xy(1, 12);
      std::string title = door_program_title + " - local display off";
      banner_->feed(repeat(' ', std::max(0, 40 - static_cast<int>(title.size()) / 2)) + title);
    }
    io_.console_show(renderer_.frame(*banner_));
    return;
  }
  io_.console_show(renderer_.frame(screen_));
}

void Kit::sysop_chat() {
  chat_requested_ = false;
  in_chat_ = true;
  door_set_colour(kYellow, kBlack);
  door_goto(1, 19);
  const std::string title = " Sysop chat - the sysop ends it with Esc ";
  door_write(repeat('\xc4', 19) + title + repeat('\xc4', 79 - 19 - static_cast<int>(title.size())));
  door_clear_eol();
  for (int row = 20; row <= 24; ++row) {
    door_goto(1, row);
    door_clear_eol();
  }
  door_set_colour(kWhite, kBlack);
  int row = 20, col = 1;
  door_goto(1, row);
  auto new_line = [&] {
    col = 1;
    if (++row > 24) {
      for (int r = 20; r <= 24; ++r) {
        door_goto(1, r);
        door_clear_eol();
      }
      row = 20;
    }
    door_goto(1, row);
  };
  for (;;) {
    while (keys_.empty()) {
      pump(kBlockingWait, true);
      check_endings();
    }
    const uint16_t k = keys_.front();
    keys_.pop_front();
    const uint8_t c = static_cast<uint8_t>(k & 0xFF);
    if (c == 27 && (k & kLocalKey)) break;
    if (c == 13) {
      new_line();
    } else if (c == 8) {
      if (col > 1) {
        door_write("\b \b");
        --col;
      }
    } else if (c >= 32) {
      door_write(std::string(1, static_cast<char>(c)));
      if (++col > 79) new_line();
    }
  }
  in_chat_ = false;
  keys_.push_front(3);
}

}  // namespace kit
