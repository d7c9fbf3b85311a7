#include "pubdb/record.h"

#include <algorithm>
#include <cstring>

namespace veldon {

namespace {

// Into the string it had: a record taken again reuses its room.
void get_string(const uint8_t* at, size_t cap, std::string& s) {
  const size_t len = std::min<size_t>(at[0], cap);
  s.assign(reinterpret_cast<const char*>(at + 1), len);
}

void put_string(uint8_t* at, std::string_view s, size_t cap) {
  const size_t len = std::min(s.size(), cap);
  std::memset(at, 0, cap + 1);
  // The caps are at most 100, so the length fits its one byte.
  at[0] = static_cast<uint8_t>(len);
  std::memcpy(at + 1, s.data(), len);
}

}  // namespace

void decode_record_into(const uint8_t* b, NodeRecord& r, const RecordLayout& l) {
  r.active = b[l.active];
  // Low byte first: the bytes 0x34 0x12 read as 0x1234.
  r.sequence = static_cast<uint16_t>(b[l.sequence] | (b[l.sequence + 1] << 8));
  // An offset of -1 must not be used as an index, as it would point before the record.
  r.repaint = l.repaint >= 0 ? b[l.repaint] : 0;
  get_string(b + l.name, kNameCap, r.name);
  r.status_fg = b[l.status_fg];
  r.status_bg = b[l.status_bg];
  get_string(b + l.status, kStatusCap, r.status);
  r.text_colour = b[l.text_colour];
  get_string(b + l.time_left, kTimeCap, r.time_left);
  r.current_line = b[l.current_line];
  if (r.current_line > kLineSlots && r.current_line < 99) r.current_line = kLineSlots;
  // A slot takes 101 bytes; in the plain layout slot index 1 starts at 74 + 101 = 175.
  for (int k = 0; k < kLineSlots; ++k) get_string(b + l.lines + k * (1 + kLineCap), kLineCap, r.lines[k]);
}

NodeRecord decode_record(const uint8_t* b, const RecordLayout& l) {
  NodeRecord r;
  decode_record_into(b, r, l);
  return r;
}

void encode_record(const NodeRecord& r, uint8_t* b, const RecordLayout& l) {
  std::memset(b, 0, static_cast<size_t>(l.size));
  b[l.active] = r.active;
  b[l.sequence] = static_cast<uint8_t>(r.sequence & 0xFF);
  b[l.sequence + 1] = static_cast<uint8_t>(r.sequence >> 8);
  if (l.repaint >= 0) b[l.repaint] = r.repaint;
  put_string(b + l.name, r.name, kNameCap);
  b[l.status_fg] = r.status_fg;
  b[l.status_bg] = r.status_bg;
  put_string(b + l.status, r.status, kStatusCap);
  b[l.text_colour] = r.text_colour;
  put_string(b + l.time_left, r.time_left, kTimeCap);
  b[l.current_line] = r.current_line;
  for (int k = 0; k < kLineSlots; ++k) put_string(b + l.lines + k * (1 + kLineCap), r.lines[k], kLineCap);
}

bool record_active(const uint8_t* bytes, const RecordLayout& l) { return bytes[l.active] != 0; }

void mark_inactive(uint8_t* bytes, const RecordLayout& l) { bytes[l.active] = 0; }

bool record_active(std::string_view bytes, const RecordLayout& l) {
  return record_active(reinterpret_cast<const uint8_t*>(bytes.data()), l);
}

void mark_inactive(std::string& bytes, const RecordLayout& l) { mark_inactive(reinterpret_cast<uint8_t*>(bytes.data()), l); }

const RecordLayout* layout_of_size(long record_size) {
  if (record_size == kPlainLayout.size) return &kPlainLayout;
  if (record_size == kNoticeLayout.size) return &kNoticeLayout;
  return nullptr;
}

std::string check_record(std::string_view bytes, const RecordLayout& l) {
  if (bytes.size() != static_cast<size_t>(l.size))
    return "a record of " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(l.size);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.find_first_not_of('\0') == std::string_view::npos) return {};
  auto text = [&](int at, size_t cap, const char* what) -> std::string {
    if (b[at] > cap) return std::string(what) + " of length " + std::to_string(b[at]) + " (at most " + std::to_string(cap) + ")";
    return {};
  };
  if (b[l.active] > 1) return "active flag " + std::to_string(b[l.active]);
  const int sequence = b[l.sequence] | (b[l.sequence + 1] << 8);
  if (sequence < 1 || sequence > 30000) return "sequence number " + std::to_string(sequence);
  if (l.repaint >= 0 && b[l.repaint] > 1) return "repaint flag " + std::to_string(b[l.repaint]);
  if (auto e = text(l.name, kNameCap, "name"); !e.empty()) return e;
  if (auto e = text(l.status, kStatusCap, "status text"); !e.empty()) return e;
  if (auto e = text(l.time_left, kTimeCap, "time-left text"); !e.empty()) return e;
  for (int i = 1; i <= b[l.time_left]; ++i) {
    const uint8_t c = b[l.time_left + i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c == '-' && i == 1)) return "time-left text with byte " + std::to_string(c);
  }
  const int current = b[l.current_line];
  if (current < 1 || current > kLineSlots) return "current line index " + std::to_string(current);
  for (int k = 0; k < kLineSlots; ++k) {
    const int at = l.lines + k * (1 + static_cast<int>(kLineCap));
    if (auto e = text(at, kLineCap, ("line " + std::to_string(k + 1)).c_str()); !e.empty()) return e;
  }
  return {};
}

}  // namespace veldon
