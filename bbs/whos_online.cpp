#include "bbs/whos_online.h"

#include "bbs/usernet.h"
#include "bbs/useron.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"

namespace veldon {

namespace {

// What the list is drawn from.
struct Parts {
  kit::Kit& kit;
  const Config& cfg;
  const Pub& pub;
  NodeMap map;
  int pub_node_of(int n) const { return map.pub_node_of(n); }
};

// Every move stays on the row the text has reached.
void to_column(const Parts& d, int col) { d.kit.door_goto(col, d.kit.local_screen().cursor_row()); }

// Names and texts from the node table or a BBS file, never a control byte.
void write_shown(const Parts& d, const std::string& text) { d.kit.door_write(shown_text(guard_status(text))); }

void local_line(const Parts& d) {
  kit::Kit& k = d.kit;
  if (!d.pub.node(0).present) return;
  to_column(d, 15);
  k.door_set_colour(kit::kLightBlue, kit::kBlack);
  k.door_write("Local:     ");
  k.door_set_colour(kit::kYellow, kit::kBlack);
  write_shown(d, d.pub.node(0).record.name);
  to_column(d, 49);
  draw_pub_banner(d.kit, d.pub);
  k.door_writeln();
}

// Whether the caller on BBS node n is in the pub (on its pub node).
bool in_pub(const Parts& d, int n) {
  const int p = d.pub_node_of(n);
  return p >= 0 && d.pub.node(p).present;
}

// After the pub's banner of a caller another board holds: that board, in
// what the row has left of its 79 columns.
void board_after(const Parts& d, int pub_node) {
  const std::string& board = pub_node >= 0 ? d.pub.board(pub_node) : std::string();
  const int room = 79 - (d.kit.local_screen().cursor_col() - 1) - 2;
  if (board.empty() || room <= 0) return;
  d.kit.door_set_colour(kit::kLightCyan, kit::kBlack);
  d.kit.door_write("  " + shown_text(cut(guard_status(cut(board, static_cast<size_t>(room))), static_cast<size_t>(room))));
}

void node_start(const Parts& d, int n, const std::string& name) {
  kit::Kit& k = d.kit;
  k.door_set_colour(kit::kLightBlue, kit::kBlack);
  to_column(d, 16);
  k.door_write("Node: " + std::to_string(n));
  k.door_set_colour(kit::kWhite, kit::kBlack);
  to_column(d, 26);
  write_shown(d, name);
  to_column(d, 49);
}

void missing_file(const Parts& d, const char* what, const char* usual) {
  kit::Kit& k = d.kit;
  k.door_writeln(what);
  k.door_writeln("Check the 3rd Line in VELDON.CFG, Current path is:");
  k.door_writeln(shown_text(d.cfg.bbs_dir) + "  The default is normally " + usual);
}

void title(const Parts& d, int empty_lines) {
  d.kit.door_clear_screen();
  d.kit.door_show_file(d.cfg.title_file());
  for (int i = 0; i < empty_lines; ++i) d.kit.door_writeln();
}

}  // namespace

void draw_useron_list(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map) {
  const Parts d{k, cfg, pub, map};
  title(d, 1);
  local_line(d);
  UseronFile f;
  if (!useron_open(f, d.cfg.bbs_dir, d.cfg.name_option)) {
    missing_file(d, "Can not find Remote Access' file USERON.BBS Inform Sysop", "C:\\RA\\");
    return;
  }
  for (int n = 1; n <= 9; ++n) {
    const int p = d.pub_node_of(n);
    if (useron_read_entry(f, n - 1)) {
      node_start(d, n, useron_entry_name(f));
      const std::string status = useron_status_text(f);
      if (in_pub(d, n)) {
        draw_pub_banner(d.kit, d.pub);
        board_after(d, p);
      } else if (useron_do_not_disturb(f)) {
        k.door_set_colour(kit::kLightGrey, kit::kBlack);
        k.door_write("Blocking his ears");
      } else if (status == "VELDON") {
        // In this door, but not in the pub.
        draw_pub_banner(d.kit, d.pub);
      } else {
        k.door_set_colour(kit::kLightCyan, kit::kBlack);
        write_shown(d, status);
      }
      k.door_writeln();
    } else if (in_pub(d, n)) {
      node_start(d, n, d.pub.node(p).record.name);
      draw_pub_banner(d.kit, d.pub);
      board_after(d, p);
      k.door_writeln();
    }
  }
  useron_close(f);
}

void draw_usernet_list(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map) {
  const Parts d{k, cfg, pub, map};
  title(d, 2);
  UsernetFile f;
  if (!usernet_open(f, d.cfg.bbs_dir)) {
    missing_file(d, "Can not find PCBoards' file USERNET.XXX Inform Sysop", "C:\\PCB\\MAIN\\");
    return;
  }
  local_line(d);
  for (int n = 1; n <= 9; ++n) {
    if (!usernet_read_entry(f, n - 1)) continue;
    node_start(d, n, usernet_display_name(f));
    if (in_pub(d, n)) {
      draw_pub_banner(d.kit, d.pub);
      k.door_write("  " + std::to_string(d.pub_node_of(n)));
      board_after(d, d.pub_node_of(n));
    } else {
      k.door_set_colour(kit::kLightCyan, kit::kBlack);
      k.door_write(usernet_status_text(f));
    }
    k.door_writeln();
  }
  usernet_close(f);
}

namespace {

class WhosOnlineScreen final : public AnyKeyScreen {
 public:
  WhosOnlineScreen(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map)
      : AnyKeyScreen(k), kit_(k), cfg_(cfg), pub_(pub), map_(map) {}

 private:
  void draw() override {
    if constexpr (bbs_integration == BbsIntegration::pcboard)
      draw_usernet_list(kit_, cfg_, pub_, map_);
    else
      draw_useron_list(kit_, cfg_, pub_, map_);
  }
  kit::Kit& kit_;
  const Config& cfg_;
  const Pub& pub_;
  const NodeMap map_;
};

}  // namespace

std::unique_ptr<SubScreen> whos_online_screen(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map) {
  return std::make_unique<WhosOnlineScreen>(k, cfg, pub, map);
}

}  // namespace veldon
