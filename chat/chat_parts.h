// What the chat's floor works on: the kit, the configuration, the pub, the
// line being typed, the commands' requests, and the door state and the
// sub-screen slot it changes (quit, the redraw, the screen it opens).
#pragma once

#include <memory>

#include "chat/line_editor.h"
#include "core/config.h"
#include "core/node_map.h"
#include "core/pub.h"
#include "core/chat_state.h"
#include "core/subscreen.h"
#include "kit/kit.h"

namespace veldon {

struct ChatParts {
  kit::Kit& kit;
  const Config& cfg;
  Pub& pub;
  LineEditor& ed;
  CommandState& cmd;
  DoorState& st;
  std::unique_ptr<SubScreen>& subscreen;

  NodeMap node_map() const { return node_map_of(pub, st); }
  int bbs_node() const { return node_map().bbs_node(); }
  // A screen of its own: the own status names it.
  void open_subscreen(const char* status, std::unique_ptr<SubScreen> s) const {
    pub.set_own_status(status);
    subscreen = std::move(s);
  }
  // Back to the chat, drawn whole on the next pass, whatever was shown.
  void redraw_chat() const {
    subscreen.reset();
    st.redraw_due = true;
  }
};

}  // namespace veldon
