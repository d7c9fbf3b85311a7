/*
 * Checks a pub record field by field against its edition's layout and answers with the first fault
 * found, or an empty string.
 */
#include "relay/record_check.h"

namespace relay {

using veldon::RecordLayout;

const RecordLayout* layout_of_size(long record_size) {
  if (record_size == veldon::kPlainLayout.size) return &veldon::kPlainLayout;
  if (record_size == veldon::kNoticeLayout.size) return &veldon::kNoticeLayout;
  return nullptr;
}

// The size is tested first, as the later reads go by the layout's offsets.
std::string check_record(std::string_view bytes, const RecordLayout& l) {
  if (bytes.size() != static_cast<size_t>(l.size))
    return "a record of " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(l.size);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.find_first_not_of('\0') == std::string_view::npos) return {};
  // A text is a length byte followed by up to cap bytes; the length is what is tested here.
  auto text = [&](int at, size_t cap, const char* what) -> std::string {
    if (b[at] > cap) return std::string(what) + " of length " + std::to_string(b[at]) + " (at most " + std::to_string(cap) + ")";
    return {};
  };
  if (b[l.active] > 1) return "active flag " + std::to_string(b[l.active]);
  // Low byte first: 44 and 1 give 44 + 256 = 300.
  const int sequence = b[l.sequence] | (b[l.sequence + 1] << 8);
  if (sequence < 1 || sequence > 30000) return "sequence number " + std::to_string(sequence);
  // A negative offset marks a layout without this field.
  if (l.repaint >= 0 && b[l.repaint] > 1) return "repaint flag " + std::to_string(b[l.repaint]);
  if (auto e = text(l.name, veldon::kNameCap, "name"); !e.empty()) return e;
  if (auto e = text(l.status, veldon::kStatusCap, "status text"); !e.empty()) return e;
  if (auto e = text(l.time_left, veldon::kTimeCap, "time-left text"); !e.empty()) return e;
  // The length has passed its test above, so the loop stays inside the field. A text of -12
  // passes; 1-2 fails at its second byte.
  for (int i = 1; i <= b[l.time_left]; ++i) {
    const uint8_t c = b[l.time_left + i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c == '-' && i == 1)) return "time-left text with byte " + std::to_string(c);
  }
  const int current = b[l.current_line];
  if (current < 1 || current > veldon::kLineSlots) return "current line index " + std::to_string(current);
  for (int k = 0; k < veldon::kLineSlots; ++k) {
    // Slot k lies behind k slots of one length byte and kLineCap bytes each.
    const int at = l.lines + k * (1 + static_cast<int>(veldon::kLineCap));
    if (auto e = text(at, veldon::kLineCap, ("line " + std::to_string(k + 1)).c_str()); !e.empty()) return e;
  }
  return {};
}

}  // namespace relay
