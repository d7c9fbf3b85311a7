// Every drop-file reader over arbitrary bytes; the results must stay in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/control_file.h"
#include "kit/dropfiles.h"

namespace {

void check(const kit::DropResult& r) {
  if (!r.ok) __builtin_trap();
  const kit::CallerInfo& c = r.info;
  if (c.graphics < 0 || c.graphics > 5) __builtin_trap();
  if (c.minutes < -32768 || c.minutes > 32767) __builtin_trap();
  if (c.com_port < 0 || c.com_port > 255 || c.speed < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr int kDorinfoCodes[] = {kit::kQuick, kit::kRbbs, kit::kDorinfo1, kit::kPhoenix};
  for (int code : kDorinfoCodes) {
    check(kit::parse_dorinfo(in, code, false));
    check(kit::parse_dorinfo(in, code, true));
  }
  check(kit::parse_pcboard12(in));
  check(kit::parse_pcboard14(in));
  check(kit::parse_chain_txt(in));
  check(kit::parse_door_sys(in));
  check(kit::parse_sfdoors(in));
  check(kit::parse_jumper(in));
  check(kit::parse_tribbs(in));
  if (size >= 4) {
    uint32_t node = 0;
    for (int i = 0; i < 4; ++i) node = node * 256 + data[i];
    (void)kit::dorinfo_name(static_cast<int32_t>(node));
  }
  return 0;
}
