// What comes in on a caller's link and the DOOR32.SYS reader, over
// arbitrary bytes: the telnet filter, the UTF-8 key decoder, the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/term/charset.h"
#include "kit/bbsfiles/dropfiles.h"
#include "kit/term/telnet.h"

namespace {

void telnet(std::string_view in, size_t cut) {
  kit::TelnetCodec t;
  std::string wire, keys, replies;
  t.start(wire);
  // Two reads, as a socket might deliver them.
  t.decode(in.substr(0, cut), keys, replies);
  t.decode(in.substr(cut), keys, replies);
  // Keys are a part of what came in; an answer is three bytes per request.
  if (keys.size() > in.size() || replies.size() > 3 * in.size()) __builtin_trap();
  if (keys.find('\0') != std::string::npos) __builtin_trap();
  // The door's bytes go out with every 255 doubled and nothing else changed.
  wire.clear();
  t.encode(in, wire);
  std::string undone;
  for (size_t i = 0; i < wire.size(); ++i) {
    undone.push_back(wire[i]);
    if (wire[i] == '\xff') {
      if (i + 1 >= wire.size() || wire[i + 1] != '\xff') __builtin_trap();
      ++i;
    }
  }
  if (undone != in) __builtin_trap();
}

void utf8(std::string_view in, size_t cut) {
  kit::Utf8KeyDecoder d;
  std::string keys;
  d.feed(in.substr(0, cut), keys);
  d.feed(in.substr(cut), keys);
  if (keys.size() > in.size()) __builtin_trap();
}

void door32(std::string_view in) {
  const kit::DropResult r = kit::parse_door32(in);
  if (!r.info.has_value()) {
    if (r.error.empty()) __builtin_trap();
    return;
  }
  const kit::CallerInfo& c = *r.info;
  if (c.comm_type < 0 || c.comm_type > 2 || c.local != (c.comm_type == 0)) __builtin_trap();
  if (!c.local && c.handle < 0) __builtin_trap();
  if (c.graphics < 1 || c.graphics > 5) __builtin_trap();
  if (c.minutes < -32768 || c.minutes > 32767 || c.speed < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  telnet(in, cut);
  utf8(in, cut);
  door32(in);
  return 0;
}
