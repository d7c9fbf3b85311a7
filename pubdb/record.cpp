/*
 * Translates between the raw bytes of one node record and a NodeRecord, taking the offsets from
 * the caller's RecordLayout. A text is a length byte followed by a fixed room; reading cuts an
 * oversized length and writing cuts an oversized text, so neither leaves its field. The caller's
 * buffer must hold layout.size bytes.
 */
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

}  // namespace veldon
