// VELDONDB.ASE: ten node records, record n at offset n * record size. This
// header and record.cpp are the only code that knows the offsets; both
// editions' layouts are here, and each caller says which one it reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldon {

inline constexpr int kNodes = 10;
inline constexpr int kLineSlots = 10;
inline constexpr size_t kNameCap = 20;
inline constexpr size_t kStatusCap = 40;
inline constexpr size_t kTimeCap = 4;
inline constexpr size_t kLineCap = 100;

struct RecordLayout {
  int size;
  int active, sequence, repaint, name, status_fg, status_bg, status, text_colour, time_left,
      current_line, lines;
};

// repaint is -1 where the edition has no such byte.
inline constexpr RecordLayout kPlainLayout{1084, 0, 1, -1, 3, 24, 25, 26, 67, 68, 73, 74};
inline constexpr RecordLayout kNoticeLayout{1085, 0, 1, 3, 4, 25, 26, 27, 68, 69, 74, 75};

static_assert(kPlainLayout.lines + kLineSlots * (1 + kLineCap) == 1084);
static_assert(kNoticeLayout.lines + kLineSlots * (1 + kLineCap) == 1085);
static_assert(kPlainLayout.status + 1 + kStatusCap == kPlainLayout.text_colour);
static_assert(kPlainLayout.name + 1 + kNameCap == kPlainLayout.status_fg);
static_assert(kPlainLayout.time_left + 1 + kTimeCap == kPlainLayout.current_line);
static_assert(kNoticeLayout.name + 1 + kNameCap == kNoticeLayout.status_fg);
static_assert(kNoticeLayout.time_left + 1 + kTimeCap == kNoticeLayout.current_line);

// The record buffer: one node record as the program holds it.
struct NodeRecord {
  uint8_t active = 0;
  uint16_t sequence = 0;
  uint8_t repaint = 0;
  std::string name;
  uint8_t status_fg = 0, status_bg = 0;
  std::string status;
  uint8_t text_colour = 0;
  std::string time_left;
  uint8_t current_line = 0;
  std::array<std::string, kLineSlots> lines;  // slot k at index k - 1
};

// Reading takes a record defensively: a length byte above its field's
// capacity is cut to the capacity; a current line index from 11 to 98 reads
// as 10 (99 and above mark a read that delivered nothing and are kept).
NodeRecord decode_record(const uint8_t* bytes, const RecordLayout& layout);
// The same into a record that is there already: every field is replaced.
void decode_record_into(const uint8_t* bytes, NodeRecord& r, const RecordLayout& layout);
// Bytes after each text are written as zeros.
void encode_record(const NodeRecord& r, uint8_t* bytes, const RecordLayout& layout);

// The active byte of a whole record's bytes, read and cleared in place.
bool record_active(const uint8_t* bytes, const RecordLayout& layout);
void mark_inactive(uint8_t* bytes, const RecordLayout& layout);
bool record_active(std::string_view bytes, const RecordLayout& layout);
void mark_inactive(std::string& bytes, const RecordLayout& layout);

// The field-by-field check: empty when the record is one a door could have
// written (or the zeros of a slot never used); else what is wrong with it.
std::string check_record(std::string_view bytes, const RecordLayout& layout);

// The edition whose records are size bytes long; nullptr for none.
const RecordLayout* layout_of_size(long record_size);

}  // namespace veldon
