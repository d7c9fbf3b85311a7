// A screen of its own over the chat: the help and action pages, who's
// online, the node messages. Each draws itself and takes its keys; the main
// loop holds the one shown and leaves it when it ends.
#pragma once

#include "kit/kit.h"

namespace veldon {

class SubScreen {
 public:
  enum class Turn {
    stays,        // shown, waiting for its next key
    ends,         // a key ended it: back to the chat, redrawn
    ends_at_once  // nothing to show: back to the chat, no key looked for
  };

  virtual ~SubScreen() = default;
  // One turn: drawn on the first, then one look for a key.
  virtual Turn turn() = 0;
};

// Drawn on its first turn; then any key ends it.
class AnyKeyScreen : public SubScreen {
 public:
  explicit AnyKeyScreen(kit::Kit& k) : kit_(k) {}

  Turn turn() final {
    if (!drawn_) {
      draw();
      drawn_ = true;
    }
    if (!kit_.door_key_waiting()) return Turn::stays;
    (void)kit_.door_read_key();
    return Turn::ends;
  }

 protected:
  virtual void draw() = 0;

 private:
  kit::Kit& kit_;
  bool drawn_ = false;
};

}  // namespace veldon
