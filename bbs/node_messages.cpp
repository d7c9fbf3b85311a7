#include "bbs/node_messages.h"

#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"

namespace veldon {

std::string invitation_tail() {
  return std::string(kRaBlinkBlue) + "VeLDoN" + kRaGreen + " Pub for a " + kRaYellow + "CHAT" + kRaWhite;
}

std::string node_message_path(const Door& d, int node) {
  return d.cfg.node_file_dir + "NODE" + std::to_string(node) + ".RA";
}

std::string exit_semaphore_pattern(const Door& d, int node) {
  return d.cfg.node_file_dir + "RAXit" + std::to_string(node) + ".*";
}

void write_message_line(Door& d, std::string_view line) {
  kit::Kit& k = d.kit;
  const std::string t = guard_line(std::string(line));
  std::string run;
  for (size_t i = 0; i < t.size(); ++i) {
    int hi = -1, lo = -1;
    if (t[i] == '\x0b' && i + 3 < t.size() && t[i + 1] == '[') {
      hi = kit::hex_digit(t[i + 2]);
      lo = kit::hex_digit(t[i + 3]);
    }
    if (hi >= 0 && lo >= 0) {
      k.door_write(shown_text(run));
      run.clear();
      k.door_set_colour(lo + (hi & 8 ? 16 : 0), hi & 7);
      i += 3;
    } else {
      run.push_back(t[i]);
    }
  }
  k.door_writeln(shown_text(run));
}

void node_message_turn(Door& d) {
  kit::Kit& k = d.kit;
  DoorState& s = d.st;
  if (!s.subscreen_drawn) {
    k.door_clear_screen();
    k.door_show_file(d.cfg.title_file());
    k.door_writeln();
    const std::string path = node_message_path(d, d.bbs_node());
    std::optional<std::string> text;
    // A file there but unreadable shows as no messages and stays; so does a
    // link planted there by another node's user.
    if (kit::file_exists(path)) text = kit::read_file(path, 1024 * 1024, kit::Links::refuse);
    if (text) {
      const std::string tail = invitation_tail();
      for (const std::string& line : kit::text_lines(*text)) {
        const std::string shown = cut(line, kMessageLineCap);
        write_message_line(d, shown == tail ? kCallingYou : shown);
      }
      kit::erase_file_quietly(path);
    } else {
      k.door_set_colour(kit::kLightBlue, kit::kBlack);
      k.door_writeln("                           No Internode Messages");
    }
    s.subscreen_drawn = true;
  }
  if (k.door_key_waiting()) {
    (void)k.door_read_key();
    end_subscreen(d);
  }
}

void start_message_notice(Door& d) {
  StatusFlash& f = d.st.flash;
  NodeEntry& o = d.own();
  f.start_second = d.kit.second_of_minute();
  if (!f.on) {
    f.saved_text = o.status_text;
    f.saved_fg = o.status_fg;
    f.saved_bg = o.status_bg;
  }
  o.status_text = "Online Message - press <CTRL>-O to view";
  o.status_fg = kFlashFg;
  o.status_bg = kFlashBg;
  f.on = true;
  if (d.st.state == kChat) d.st.state = kRedraw;
}

}  // namespace veldon
