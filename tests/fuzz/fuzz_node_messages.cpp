// A NODE<n>.RA of any bytes, as RemoteAccess or another program may write
// it: the node-message screen shows it without a control byte reaching the
// caller, and deletes it once shown.
// Fuzz build: veldon-ra
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/node_messages.h"
#include "bbs_world.h"
#include "kit/sys/fileutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz::World& w = fuzz::world();
  veldon::Door& d = *w.door;
  const std::string text(reinterpret_cast<const char*>(data), size);
  w.put("NODE0.RA", text);
  w.sent();
  // Shown and waiting for a key, the file gone.
  const auto screen = veldon::node_message_screen(d.kit, d.cfg, d.bbs_node());
  const bool stays = screen->turn() == veldon::SubScreen::Turn::stays;
  const std::string out = w.sent();
  fuzz::check_terminal_bytes(out);
  if (!stays || kit::file_exists(w.dir + "NODE0.RA")) __builtin_trap();
  // One line end for every line of the file, after the title's.
  size_t ends = 0;
  for (size_t i = 0; i + 1 < out.size(); ++i) ends += out[i] == '\r' && out[i + 1] == '\n';
  if (ends < kit::text_lines(text).size()) __builtin_trap();
  return 0;
}
