// A pub database as another node (or a damaged file) may leave it, read in
// both editions' layouts, and title files of any content.
// Fuzz seeds: VTITLE.ANS
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "actions/screen_files.h"
#include "pubdb/record.h"

namespace {

bool same(const veldon::NodeRecord& a, const veldon::NodeRecord& b) {
  return a.active == b.active && a.sequence == b.sequence && a.repaint == b.repaint && a.name == b.name &&
         a.status_fg == b.status_fg && a.status_bg == b.status_bg && a.status == b.status &&
         a.text_colour == b.text_colour && a.time_left == b.time_left && a.current_line == b.current_line &&
         a.lines == b.lines;
}

void check_record(const uint8_t* data, size_t size, const veldon::RecordLayout& layout) {
  uint8_t bytes[1085] = {};
  std::memcpy(bytes, data, size < static_cast<size_t>(layout.size) ? size : static_cast<size_t>(layout.size));
  const veldon::NodeRecord r = veldon::decode_record(bytes, layout);
  // Every text within its field's capacity, the line index never between
  // the last slot and the no-record mark.
  if (r.name.size() > veldon::kNameCap || r.status.size() > veldon::kStatusCap ||
      r.time_left.size() > veldon::kTimeCap)
    __builtin_trap();
  for (const auto& line : r.lines)
    if (line.size() > veldon::kLineCap) __builtin_trap();
  if (r.current_line > veldon::kLineSlots && r.current_line < 99) __builtin_trap();
  if (layout.repaint < 0 && r.repaint != 0) __builtin_trap();
  // A record written back reads the same, and writing it again gives the
  // same bytes.
  uint8_t again[1085] = {};
  veldon::encode_record(r, again, layout);
  if (!same(veldon::decode_record(again, layout), r)) __builtin_trap();
  uint8_t twice[1085] = {};
  veldon::encode_record(veldon::decode_record(again, layout), twice, layout);
  if (std::memcmp(again, twice, static_cast<size_t>(layout.size)) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const veldon::RecordLayout* layout : {&veldon::kPlainLayout, &veldon::kNoticeLayout}) {
    const auto rs = static_cast<size_t>(layout->size);
    // Up to ten records; a short input is one record padded with zeros.
    for (size_t n = 0; n < 10 && (n == 0 || n * rs < size); ++n)
      check_record(data + n * rs, size > n * rs ? size - n * rs : 0, *layout);
  }
  const long total = veldon::title_total(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every character counts once at most, plus the Ctrl-Z of an empty file.
  if (total < 0 || total > 255L * static_cast<long>(size) + 26) __builtin_trap();
  return 0;
}
