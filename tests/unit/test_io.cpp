/*
 * Answers the kit's waits from scripted state instead of devices, without sleeping. A wait runs
 * the test's hook, hands over a signal, keys and file notices, and clears what it handed over;
 * only when it found nothing does it move the clock by the timeout. take_notices draws on the same
 * file flags, so a notice it takes is not seen by the next wait.
 */
#include "test_io.h"

#include <algorithm>
#include <cmath>

namespace kit {

void TestIo::wait(Input& in, double timeout, bool want_key) {
  ++waits;
  timeouts.push_back(timeout);
  if (on_wait) on_wait(*this);
  bool got = false;
  if (pending_signal != Signal::none) {
    in.signal = pending_signal;
    pending_signal = Signal::none;
    got = true;
  }
  const bool blocking = want_key && timeout >= 0.5;
  if (blocking && caller_keys.empty() && !answers.empty()) {
    type(answers.front());
    answers.pop_front();
  }
  if (remote) {
    if (!carrier) {
      // A lost carrier is reported once; later waits do not count it as input again.
      if (!gone_reported_) {
        in.caller_gone = true;
        got = gone_reported_ = true;
      }
    } else if (!caller_keys.empty() && in.caller_room > 0) {
      // What exceeds the room stays queued: with 10 keys and room for 4, this wait takes 4 and 6
      // remain.
      const size_t n = std::min(in.caller_room, caller_keys.size());
      in.caller.assign(caller_keys.begin(), caller_keys.begin() + static_cast<long>(n));
      caller_keys.erase(caller_keys.begin(), caller_keys.begin() + static_cast<long>(n));
      most_delivered = std::max(most_delivered, n);
      got = true;
    }
  } else if (!caller_keys.empty() && in.local_room > 0) {
    const size_t n = std::min(in.local_room, caller_keys.size());
    in.local.assign(caller_keys.begin(), caller_keys.begin() + static_cast<long>(n));
    caller_keys.erase(caller_keys.begin(), caller_keys.begin() + static_cast<long>(n));
    got = true;
  }
  if (!local_keys.empty()) {
    in.local.append(local_keys.begin(), local_keys.end());
    local_keys.clear();
    got = true;
  }
  // Worked out before the flags are cleared below, since it depends on them.
  in.notices_quiet = notices && !file_changed && own_notices == 0;
  if (file_changed || own_notices > 0) {
    in.watched_file_changed = true;
    file_changed = false;
    own_notices = 0;
    got = true;
  }
  if (name_changed) {
    in.watched_name_changed = true;
    name_changed = false;
    got = true;
  }
  if (!got && timeout > 0) {
    // Short waits (a held Escape) are not a wait for the caller.
    if (blocking && hangup_when_idle) {
      if (remote) {
        carrier = false;
        in.caller_gone = gone_reported_ = true;
      } else {
        in.console_gone = true;
      }
    }
    clock += timeout;
  }
}

int TestIo::take_notices(Input& in) {
  if (!notices) return -1;
  int n = own_notices + (file_changed ? 1 : 0);
  own_notices = 0;
  file_changed = false;
  if (join_notices && n > 1) n = 1;
  if (name_changed) {
    in.watched_name_changed = true;
    name_changed = false;
  }
  return n;
}

double TestIo::second_fraction() { return clock - std::floor(clock); }

int TestIo::second_of_minute() {
  long s = static_cast<long>(clock) + wall_offset;
  // The remainder of a negative number is negative in C++: -5 stays -5 and becomes 55 after adding
  // 60. The second % undoes the addition for the others, as 5 becomes 65 and then 5.
  return static_cast<int>(((s % 60) + 60) % 60);
}

}  // namespace kit
