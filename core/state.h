// The one state of a running copy: the door state and the node table, the
// configuration, the open pub database and its record buffer. core/ is the
// step every part of the chat stands on: this state, the build settings, the
// word scanner and the polling cycle that fills the node table.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/build.h"
#include "core/config.h"
#include "core/key_steps.h"
#include "core/line_editor.h"
#include "kit/sys/fileutil.h"
#include "kit/kit.h"
#include "pubdb/pubdb.h"
#include "pubdb/record.h"

namespace veldon {

inline constexpr int kRowCacheRows = 45;

// The door's own status texts show in cyan on black; a status flash in
// blinking white on blue.
inline constexpr uint8_t kStatusFg = kit::kLightCyan, kStatusBg = kit::kBlack;
inline constexpr uint8_t kFlashFg = kit::kWhite + kit::kBlink, kFlashBg = kit::kBlue;
inline constexpr const char* kInvalidRow = "\xff";

// A node of the table: its record as last taken (or, for the own node, as
// it is to be published) and what the door knows of it beyond the record.
struct NodeEntry {
  NodeRecord record;  // name: at most 12 of its 20 characters used
  bool visible = true;
  bool present = false;
  bool dirty = false;
  // Records that arrived unchanged.
  uint32_t unchanged = 0;
  // The bytes of the record last taken: a record read while its writer was
  // writing it may carry the new sequence number with old bytes, so the
  // whole record that follows is told apart by its bytes.
  RecordBytes taken{};
  // Its record is active but nobody holds its node lock: its door was
  // killed. Shown as not in the pub until the record changes.
  bool dead = false;
};

struct StatusFlash {
  bool on = false;
  int start_second = 0;
  std::string saved_text;
  uint8_t saved_fg = 0, saved_bg = 0;
};

struct Statistics {
  double tries = 0, hits = 0, writes = 0;
};

// What the commands ask of the commit of the line they read, and the text
// the memorise command keeps.
struct CommandState {
  bool advance = true;           // Enter moves on to the next line slot
  bool redraw_request = false;   // draw the own window after the commit
  bool reset_request = false;    // reset the own window after the commit
  std::string memorised;         // up to 100 characters
};

struct DoorState {
  int own_node = 0;     // the pub node: the BBS's node plus NODEOFFSET
  int node_offset = 0;  // NODEOFFSET
  bool quit = false;
  int state = 2;
  bool publish_request = true;
  int present_count = 1;
  int window_count = 1;
  int last_time_left = 0;
  int exit_test_second = 0;
  int lock_check_second = 0;   // the node locks are looked at every ten seconds
  StatusFlash flash;
  KeyStepBudget key_steps;
  bool subscreen_drawn = false;
  int page = 1;
  std::array<std::string, kRowCacheRows + 1> row_cache;  // rows 1 to 45
  Statistics stats;
};

// Main-loop states.
enum State : int { kChat = 1, kRedraw = 2, kHelp = 3, kActionList = 4, kWhosOnline = 5, kNodeMessages = 6 };

struct Door {
  explicit Door(kit::Kit& k) : kit(k) {}

  kit::Kit& kit;
  Config cfg;
  DoorState st;
  std::array<NodeEntry, kNodes> nodes;
  PubDb db{kLayout};
  NodeRecord buffer;  // the record buffer
  // The pub's bytes as the last read found them, with the own record as
  // last written: what the file holds while no notice says otherwise.
  FileBytes file{};
  LineEditor ed;
  CommandState cmd;

  // The BBS's own number of the own node (its drop file, its node files).
  int bbs_node() const { return st.own_node - st.node_offset; }
  // The pub node of BBS node n; -1 beyond the pub.
  int pub_node_of(int bbs_node) const {
    const int n = bbs_node + st.node_offset;
    return n >= 0 && n < kNodes ? n : -1;
  }
  NodeEntry& own() { return nodes[static_cast<size_t>(st.own_node)]; }
  const NodeEntry& own() const { return nodes[static_cast<size_t>(st.own_node)]; }
  void mark_own_changed() {
    own().dirty = true;
    st.publish_request = true;
  }
  // A screen of its own (help, actions, who's online, node messages): the
  // own status names it.
  void enter_screen(const char* status, int state) {
    set_own_status(status);
    st.state = state;
  }

  // A status flash starts (or, running, starts again) at second: the own
  // status shows in the flash's colours, what it was is kept for the end.
  void start_flash(int second) {
    StatusFlash& f = st.flash;
    NodeRecord& r = own().record;
    if (!f.on) {
      f.saved_text = r.status;
      f.saved_fg = r.status_fg;
      f.saved_bg = r.status_bg;
    }
    r.status_fg = kFlashFg;
    r.status_bg = kFlashBg;
    f.on = true;
    f.start_second = second;
  }
  // The flash is over: the status kept for its end comes back.
  void end_flash() {
    StatusFlash& f = st.flash;
    f.on = false;
    set_own_status(f.saved_text, f.saved_fg, f.saved_bg);
  }

  // Sets the own status. During a status flash the new status is also
  // what the flash's end puts back; with after_flash it waits for that end
  // alone, and the flash keeps showing.
  void set_own_status(std::string_view text, uint8_t fg = kStatusFg, uint8_t bg = kStatusBg,
                      bool after_flash = false) {
    StatusFlash& f = st.flash;
    if (f.on) {
      f.saved_text = std::string(text);
      f.saved_fg = fg;
      f.saved_bg = bg;
    }
    if (!f.on || !after_flash) {
      NodeEntry& o = own();
      o.record.status = std::string(text);
      o.record.status_fg = fg;
      o.record.status_bg = bg;
    }
    mark_own_changed();
  }
};

// Leaves a sub-screen: every way back into the chat goes through the redraw.
inline void end_subscreen(Door& d) {
  d.st.subscreen_drawn = false;
  d.st.page = 1;
  // A status flash running meanwhile (the notice edition's message notice)
  // must not put the sub-screen's status back when it ends.
  d.set_own_status(chatting_text);
  d.st.state = kRedraw;
}

using kit::cut;

}  // namespace veldon
