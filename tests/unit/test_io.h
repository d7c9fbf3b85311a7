// The kit's in-memory Io for the unit tests and fuzz targets.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/sys/io.h"

namespace kit {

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
  std::string console_error;  // open_console fails with this text when set
  std::string open_console(bool local_mode, const std::string& device) override {
    if (!local_mode && !device.empty() && !console_error.empty()) return console_error;
    console = local_mode || !device.empty();
    return {};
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
  int writes = 0;  // flushes that sent something: the writes to the link
  bool flush() override {
    if (!carrier) return false;
    if (!pending_.empty()) ++writes;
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
  // The door's own writes of the watched file: each leaves a notice, which
  // the next wait delivers unless the kit took it. on_own_write runs as the
  // write lands (another node may write in the same moment); with
  // join_notices a notice that follows another unread comes as one with it.
  int own_writes = 0;
  int own_notices = 0;
  bool join_notices = false;
  std::function<void(TestIo&)> on_own_write;
  void watched_file_written() override {
    ++own_writes;
    ++own_notices;
    if (on_own_write) on_own_write(*this);
  }
  int take_notices(Input& in) override;
  bool watch_file(const std::string&) override { return notices; }
  bool watch_name(const std::string&) override { return names_watched; }
  int clock_reads = 0;  // calls of now()
  double now() override {
    ++clock_reads;
    return clock;
  }
  int second_of_minute() override;
  double second_fraction() override;
  void restore() override {}
  void report(std::string_view line) override { reports.emplace_back(line); }
  std::vector<std::string> logs;  // every log line, "E " for an error, "I " for a notice
  std::string log_file;
  void log(std::string_view line, bool error) override { logs.push_back((error ? "E " : "I ") + std::string(line)); }
  void set_log_file(const std::string& path) override { log_file = path; }

 private:
  std::string pending_;
  bool gone_reported_ = false;
};

}  // namespace kit
