// What the chat's floors share of a running copy beyond the pub: the door's
// own state, the commands' requests, the row cache, and the kit as the
// pub's host. The one object that wires them all is on the top floor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/build.h"
#include "core/config.h"
#include "core/key_steps.h"
#include "core/node_map.h"
#include "core/pub.h"
#include "core/subscreen.h"
#include "kit/kit.h"
#include "kit/sys/fileutil.h"
#include "pubdb/pubdb.h"
#include "pubdb/record.h"

namespace veldon {

inline constexpr int kRowCacheRows = 45;

inline constexpr const char* kInvalidRow = "\xff";
using RowCache = std::array<std::string, kRowCacheRows + 1>;  // rows 1 to 45

// What the commands ask of the commit of the line they read, and the text
// the memorise command keeps.
struct CommandState {
  bool advance = true;           // Enter moves on to the next line slot
  bool redraw_request = false;   // draw the own window after the commit
  bool reset_request = false;    // reset the own window after the commit
  std::string memorised;         // up to 100 characters
};

struct DoorState {
  int node_offset = 0;  // NODEOFFSET: the pub node is the BBS's node plus it
  // NODEOFFSET ANY: the relay gave the seat, so only the own BBS node's pub
  // node is known.
  bool seated = false;
  bool quit = false;
  // The chat screen is drawn whole on the next pass (a new layout, a colour,
  // the way back from a sub-screen).
  bool redraw_due = true;
  int last_time_left = 0;
  int exit_test_second = 0;
  int lock_check_second = 0;  // the node locks are looked at every ten seconds
  KeyStepBudget key_steps;
  RowCache row_cache;
};

// The BBS node / pub node mapping as the pub and the door state stand.
inline NodeMap node_map_of(const Pub& pub, const DoorState& st) {
  return NodeMap{pub.own_node(), st.node_offset, st.seated};
}

// The kit as the pub's host.
class KitPubHost final : public PubHost {
 public:
  explicit KitPubHost(kit::Kit& k) : kit_(k) {}
  bool file_unchanged() override { return kit_.door_watched_file_unchanged(); }
  void file_read() override { kit_.door_watched_file_read(); }
  void writing_file() override { kit_.door_writing_watched_file(); }
  void wrote_file() override { kit_.door_wrote_watched_file(); }
  void watch(const std::string& path) override {
    kit_.watch_file(path);
    (void)kit_.watch_name(path);  // false: the ten-second look alone finds a new file
  }
  int minutes_left() override { return kit_.door_time_left(); }

 protected:
  void end(const std::string& line) override {
    kit_.report_error(line);
    kit_.door_exit(kit::kExitPubDb);
  }

 private:
  kit::Kit& kit_;
};

using kit::cut;

}  // namespace veldon
