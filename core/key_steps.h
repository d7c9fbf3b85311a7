// The key-step budget: how many looks for a key a turn of the main loop
// takes (VELDON.CFG's key-step limit) before the pub is polled again. One
// count for the chat and the sub-screens, which share it.
#pragma once

#include <algorithm>

namespace veldon {

class KeyStepBudget {
 public:
  void reset() { count_ = 0; }
  int count() const { return count_; }
  // One look for a key.
  void take() { ++count_; }
  bool left(int limit) const { return count_ < limit; }
  // No key waits: one look stands for the rest of the turn.
  void spend(int limit) { count_ = std::max(count_, limit); }
  // At the end of a turn: true when the budget is spent, which starts it again.
  bool end_turn(int limit) {
    if (count_ < limit) return false;
    count_ = 0;
    return true;
  }

 private:
  int count_ = 0;
};

}  // namespace veldon
