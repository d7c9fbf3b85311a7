#include "bbs/node_messages.h"

#include <unistd.h>

#include <algorithm>

#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"
#include "screen/chat_screen.h"
#include "screen/guard.h"

namespace veldon {

std::string invitation_tail() {
  return std::string(kRaBlinkBlue) + "VeLDoN" + kRaGreen + " Pub for a " + kRaYellow + "CHAT" + kRaWhite;
}

std::string node_message_path(const Config& cfg, int node) {
  return cfg.node_file_dir + "NODE" + std::to_string(node) + ".RA";
}

std::string exit_semaphore_pattern(const Config& cfg, int node) {
  return cfg.node_file_dir + "RAXit" + std::to_string(node) + ".*";
}

namespace {

// ANSI colour number (30 + n, 40 + n) to PC colour.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The length of an ANSI colour request (ESC '[' digits and ';' ending in
// 'm') at t[i], 0 when none stands there.
size_t sgr_length(std::string_view t, size_t i) {
  if (t[i] != '\x1b' || i + 2 >= t.size() || t[i + 1] != '[') return 0;
  size_t j = i + 2;
  while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == ';')) ++j;
  return j < t.size() && t[j] == 'm' ? j + 1 - i : 0;
}

// Applies an SGR request's parameters to a colour (foreground 0 to 15,
// +16 blinking); parameters that are no colour change nothing.
void apply_sgr(std::string_view params, int& fg, int& bg) {
  size_t at = 0;
  for (;;) {
    const size_t semi = params.find(';', at);
    const std::string_view p = params.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
    int n = 0;
    for (char c : p) n = std::min(1000, n * 10 + (c - '0'));
    if (n == 0) {
      fg = 7;
      bg = 0;
    } else if (n == 1) {
      fg |= 8;
    } else if (n == 2 || n == 22) {
      fg &= ~8;
    } else if (n == 5 || n == 6) {
      fg |= 16;
    } else if (n == 25) {
      fg &= ~16;
    } else if (n >= 30 && n <= 37) {
      fg = (fg & 24) | kAnsiToPc[n - 30];
    } else if (n == 39) {
      fg = (fg & 24) | 7;
    } else if (n >= 40 && n <= 47) {
      bg = kAnsiToPc[n - 40];
    } else if (n == 49) {
      bg = 0;
    }
    if (semi == std::string_view::npos) return;
    at = semi + 1;
  }
}

}  // namespace

void write_message_line(kit::Kit& k, std::string_view line) {
  const std::string t = guard_line(std::string(line));
  std::string run;
  auto flush_run = [&] {
    k.door_write(shown_text(run));
    run.clear();
  };
  for (size_t i = 0; i < t.size(); ++i) {
    int hi = -1, lo = -1;
    if (t[i] == '\x0b' && i + 3 < t.size() && t[i + 1] == '[') {
      hi = kit::hex_digit(t[i + 2]);
      lo = kit::hex_digit(t[i + 3]);
    }
    if (hi >= 0 && lo >= 0) {
      flush_run();
      k.door_set_colour(lo + (hi & 8 ? 16 : 0), hi & 7);
      i += 3;
    } else if (const size_t n = sgr_length(t, i); n > 0) {
      // Another program's ANSI colours are colours here too, through the
      // kit, so that both screens keep the same colour; every other
      // sequence stays shown as text, its ESC as '.'.
      flush_run();
      const kit::Colour now = k.current_colour();
      int fg = now.fg, bg = now.bg;
      apply_sgr(std::string_view(t).substr(i + 2, n - 3), fg, bg);
      k.door_set_colour(fg, bg);
      i += n - 1;
    } else {
      run.push_back(t[i]);
    }
  }
  k.door_writeln(shown_text(run));
}

namespace {

void show_node_messages(kit::Kit& k, const Config& cfg, int bbs_node) {
  k.door_clear_screen();
  k.door_show_file(cfg.title_file());
  k.door_writeln();
  const std::string path = node_message_path(cfg, bbs_node);
  // A file there but unreadable shows as no messages and stays; so does a
  // link planted there by another node's user.
  const int fd = kit::file_exists(path) ? kit::open_regular_file(path, kit::Links::refuse) : -1;
  // Closed also when the caller hangs up in the middle.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (fd >= 0) {
    // Read piece by piece: a file of any size is shown whole and then
    // deleted like a small one, instead of staying and being announced.
    const std::string tail = invitation_tail();
    const bool read = kit::for_each_text_line(fd, kMessageLineCap, [&](std::string_view line) {
      write_message_line(k, line == tail ? std::string_view(kCallingYou) : line);
    });
    if (read) kit::erase_file_quietly(path);
  } else {
    k.door_set_colour(kit::kLightBlue, kit::kBlack);
    k.door_writeln("                           No Internode Messages");
  }
}

class NodeMessageScreen final : public AnyKeyScreen {
 public:
  NodeMessageScreen(kit::Kit& k, const Config& cfg, int bbs_node)
      : AnyKeyScreen(k), kit_(k), cfg_(cfg), bbs_node_(bbs_node) {}

 private:
  void draw() override { show_node_messages(kit_, cfg_, bbs_node_); }
  kit::Kit& kit_;
  const Config& cfg_;
  const int bbs_node_;
};

}  // namespace

std::unique_ptr<SubScreen> node_message_screen(kit::Kit& k, const Config& cfg, int bbs_node) {
  return std::make_unique<NodeMessageScreen>(k, cfg, bbs_node);
}

void start_message_notice(kit::Kit& k, Pub& pub) {
  pub.start_flash(k.second_of_minute());
  pub.own().record.status = "Online Message - press <CTRL>-O to view";
}

}  // namespace veldon
