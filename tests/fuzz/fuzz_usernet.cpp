// USERNET.XXX as PCBoard may leave it: the reader takes whole entries only,
// a valid entry has a status from A to Y and a name, the cleaned names keep
// only word characters (the last one aside) and show no control byte, and
// the who's-online screen and the caller's display name let none through.
// Fuzz build: veldon-pcb
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/display_name.h"
#include "bbs/usernet.h"
#include "bbs/whos_online.h"
#include "bbs_world.h"

namespace {

bool word_character(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '_';
}

void check_cleaning(std::string_view text) {
  const std::string clean = veldon::usernet_clean_name(text);
  if (clean.size() > 35 || clean.size() > text.size() || clean.find('\0') != std::string::npos) __builtin_trap();
  for (size_t i = 0; i + 1 < clean.size(); ++i)
    if (!word_character(clean[i])) __builtin_trap();
  if (veldon::usernet_clean_name(clean) != clean) __builtin_trap();
}

void check_reader(const uint8_t* data, size_t size) {
  fuzz::World& w = fuzz::world();
  veldon::UsernetFile f;
  if (!veldon::usernet_open(f, w.dir)) __builtin_trap();
  for (int k = 0; k < 10; ++k) {
    const size_t at = static_cast<size_t>(k) * 189;
    const bool whole = size >= at + 189;
    const bool valid = veldon::usernet_read_entry(f, k);
    if (!whole) {
      if (valid) __builtin_trap();
      continue;
    }
    const uint8_t status = data[at + 32];
    const std::string field(reinterpret_cast<const char*>(data + at + 36), 25);
    if (valid != (status >= 'A' && status <= 'Y' && !veldon::usernet_clean_name(field).empty())) __builtin_trap();
    const std::string name = veldon::usernet_display_name(f);
    if (name.size() > 25 || name.find('-') != std::string::npos || fuzz::has_control(name)) __builtin_trap();
    const std::string text = veldon::usernet_status_text(f);
    if (text.empty() || text.size() > 35) __builtin_trap();
    check_cleaning(field);
  }
  veldon::usernet_close(f);
}

void check_screen() {
  fuzz::World& w = fuzz::world();
  w.sent();
  veldon::draw_usernet_list(w.door->kit, w.door->cfg, w.door->pub, w.door->node_map());
  fuzz::check_terminal_bytes(w.sent());
}

void check_display_names() {
  fuzz::World& w = fuzz::world();
  veldon::Door& d = *w.door;
  d.cfg.name_option = true;
  for (int node = 1; node <= 9; ++node) {
    d.pub.set_own_node(node);
    const std::string name = veldon::display_name(d.kit, d.cfg, d.bbs_node());
    if (name.empty() || name.size() > 12 || fuzz::has_control(name)) __builtin_trap();
  }
  d.pub.set_own_node(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10 * 189 + 188) return 0;
  check_cleaning(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::World& w = fuzz::world();
  w.put("USERNET.XXX", std::string_view(reinterpret_cast<const char*>(data), size));
  check_reader(data, size);
  check_screen();
  check_display_names();
  return 0;
}
