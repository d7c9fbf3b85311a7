// The telnet input filter and the DOOR32.SYS reader over arbitrary bytes:
// no crash, no unbounded growth, keys never longer than what came in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/charset.h"
#include "kit/dropfiles.h"
#include "kit/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  kit::TelnetCodec t;
  std::string wire, keys, replies;
  t.start(wire);
  // The first byte splits the input in two reads, as a socket might.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  t.decode(in.substr(0, cut), keys, replies);
  t.decode(in.substr(cut), keys, replies);
  if (keys.size() > size) __builtin_trap();
  t.encode(in, wire);
  kit::Utf8KeyDecoder u;
  std::string cp437;
  u.feed(in, cp437);
  if (cp437.size() > size) __builtin_trap();
  (void)kit::parse_door32(in);
  return 0;
}
