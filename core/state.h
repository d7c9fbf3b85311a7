// The one state of a running copy: the door state, the configuration, the
// pub as this node sees it and the line being typed. core/ is the step every
// part of the chat stands on: this state, the build settings, the word
// scanner and the pub.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

class LineEditor;  // chat/line_editor.h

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

struct Door {
  // With the line editor, which stands on the chat's floor above.
  explicit Door(kit::Kit& k);
  ~Door();

  kit::Kit& kit;
  Config cfg;
  DoorState st;
  KitPubHost pub_host;
  Pub pub;

 private:
  std::unique_ptr<LineEditor> editor_;

 public:
  LineEditor& ed;
  CommandState cmd;
  // The sub-screen shown over the chat; none while the chat is shown.
  std::unique_ptr<SubScreen> subscreen;

  // The BBS node / pub node mapping as it stands.
  NodeMap node_map() const { return NodeMap{pub.own_node(), st.node_offset, st.seated}; }
  int bbs_node() const { return node_map().bbs_node(); }
  int pub_node_of(int bbs_node) const { return node_map().pub_node_of(bbs_node); }
  // A screen of its own (help, actions, who's online, node messages): the
  // own status names it.
  void open_subscreen(const char* status, std::unique_ptr<SubScreen> s) {
    pub.set_own_status(status);
    subscreen = std::move(s);
  }
  // Leaves the sub-screen: every way back into the chat goes through the
  // redraw.
  void end_subscreen() {
    subscreen.reset();
    // A status flash running meanwhile (the notice edition's message notice)
    // must not put the sub-screen's status back when it ends.
    pub.set_own_status(chatting_text);
    st.redraw_due = true;
  }
  // Back to the chat, drawn whole on the next pass, whatever was shown.
  void redraw_chat() {
    subscreen.reset();
    st.redraw_due = true;
  }
  // Drawn whole on the next pass if the chat is shown.
  void redraw_chat_if_shown() {
    if (!subscreen) st.redraw_due = true;
  }
  // The chat screen is up and needs no redraw: keys go to the line editor.
  bool chatting() const { return !subscreen && !st.redraw_due; }
};

using kit::cut;

}  // namespace veldon
