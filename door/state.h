// The one state of a running copy, on the floor that wires the others: the
// kit, the configuration, the door's own state, the pub as this node sees
// it, the line being typed, the commands' requests and the sub-screen shown.
#pragma once

#include <memory>

#include "chat/chat_parts.h"
#include "chat/line_editor.h"
#include "core/chat_state.h"
#include "core/subscreen.h"

namespace veldon {

struct Door {
  explicit Door(kit::Kit& k) : kit(k), pub_host(k), pub(pub_host) {}

  kit::Kit& kit;
  Config cfg;
  DoorState st;
  KitPubHost pub_host;
  Pub pub;
  LineEditor ed;
  CommandState cmd;
  // The sub-screen shown over the chat; none while the chat is shown.
  std::unique_ptr<SubScreen> subscreen;

  // What the chat's floor works on, handed out rather than the door.
  ChatParts parts() { return ChatParts{kit, cfg, pub, ed, cmd, st, subscreen}; }
  // The BBS node / pub node mapping as it stands.
  NodeMap node_map() const { return node_map_of(pub, st); }
  int bbs_node() const { return node_map().bbs_node(); }
  int pub_node_of(int bbs_node) const { return node_map().pub_node_of(bbs_node); }
  // A screen of its own (help, actions, who's online, node messages): the
  // own status names it.
  void open_subscreen(const char* status, std::unique_ptr<SubScreen> s) { parts().open_subscreen(status, std::move(s)); }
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
  void redraw_chat() { parts().redraw_chat(); }
  // Drawn whole on the next pass if the chat is shown.
  void redraw_chat_if_shown() {
    if (!subscreen) st.redraw_due = true;
  }
  // The chat screen is up and needs no redraw: keys go to the line editor.
  bool chatting() const { return !subscreen && !st.redraw_due; }
};

}  // namespace veldon
