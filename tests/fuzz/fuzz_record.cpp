// Node records as another node (or a damaged file) may leave them, and
// title files of any content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "actions/screen_files.h"
#include "pubdb/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldon::RecordBytes bytes{};
  for (size_t i = 0; i < bytes.size() && i < size; ++i) bytes[i] = data[i];
  const veldon::NodeRecord r = veldon::decode_record(bytes.data());
  if (r.name.size() > veldon::kNameCap || r.status.size() > veldon::kStatusCap ||
      r.time_left.size() > veldon::kTimeCap)
    __builtin_trap();
  for (const auto& line : r.lines)
    if (line.size() > veldon::kLineCap) __builtin_trap();
  if (r.current_line > 10 && r.current_line < 99) __builtin_trap();
  veldon::RecordBytes again{};
  veldon::encode_record(r, again.data());
  if (veldon::decode_record(again.data()).lines != r.lines) __builtin_trap();
  (void)veldon::title_total(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
