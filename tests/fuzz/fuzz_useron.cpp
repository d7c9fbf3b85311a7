// USERON.BBS as RemoteAccess may leave it, half written or damaged: the
// reader takes whole entries only, its texts fit their fields and carry no
// control byte, and neither the who's-online screen nor an invitation lets
// one through to the caller or into another node's file.
// Fuzz build: veldon-ra
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/invitations.h"
#include "bbs/useron.h"
#include "bbs/whos_online.h"
#include "bbs_world.h"
#include "chat/commands.h"
#include "kit/sys/fileutil.h"

namespace {

void check_reader(const uint8_t* data, size_t size) {
  fuzz::World& w = fuzz::world();
  for (bool option : {false, true}) {
    veldon::UseronFile f;
    if (!veldon::useron_open(f, w.dir, option)) __builtin_trap();
    for (int k = 0; k < 10; ++k) {
      const size_t at = static_cast<size_t>(k) * 214;
      const bool whole = size >= at + 214;
      const bool valid = veldon::useron_read_entry(f, k);
      if (valid != (whole && data[at + 72] != 0 && data[at] != 0)) __builtin_trap();
      if (!whole) continue;
      const uint8_t* e = data + at;
      const std::string name = veldon::useron_entry_name(f);
      const size_t length = option ? e[36] : e[0];
      if (name.size() != (length < 35 ? length : 35) || fuzz::has_control(name)) __builtin_trap();
      const std::string status = veldon::useron_status_text(f);
      if (status.size() > 35 || fuzz::has_control(status)) __builtin_trap();
      if (e[101] == 255 && status.size() != (e[103] < 10 ? e[103] : 10u)) __builtin_trap();
      if (veldon::useron_do_not_disturb(f) != ((e[102] & 8) != 0)) __builtin_trap();
    }
    veldon::useron_close(f);
  }
}

void check_screen() {
  fuzz::World& w = fuzz::world();
  w.sent();
  veldon::draw_useron_list(w.door->kit, w.door->cfg, w.door->pub, w.door->node_map());
  fuzz::check_terminal_bytes(w.sent());
}

void check_invitations(const uint8_t* data, size_t size) {
  fuzz::World& w = fuzz::world();
  veldon::Door& d = *w.door;
  d.ed = veldon::LineEditor{};
  d.cmd = veldon::CommandState{};
  d.ed.set_line("/INVITE 1 2 3 4 5 6 7 8 9");
  veldon::parse_line(veldon::chat_parts(d));
  if (d.ed.line().size() > 100 || fuzz::has_control(d.ed.line())) __builtin_trap();
  // Every node with a caller has its invitation, exactly; no other node a file.
  const std::string line = veldon::invitation_line("FUZZ");
  bool any = false;
  for (int n = 1; n <= 9; ++n) {
    const size_t at = static_cast<size_t>(n - 1) * 214;
    const bool caller = size >= at + 214 && data[at + 72] != 0 && data[at] != 0;
    const std::string path = w.dir + "NODE" + std::to_string(n) + ".RA";
    const auto text = kit::read_file(path);
    if (caller != text.has_value() || (text && *text != line)) __builtin_trap();
    any = any || caller;
    kit::erase_file_quietly(path);
  }
  if (any != (d.ed.line().rfind("FUZZ is inviting ", 0) == 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10 * 214 + 213) return 0;  // ten nodes and a partial entry say it all
  fuzz::World& w = fuzz::world();
  w.put("USERON.BBS", std::string_view(reinterpret_cast<const char*>(data), size));
  check_reader(data, size);
  check_screen();
  check_invitations(data, size);
  return 0;
}
