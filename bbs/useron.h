// USERON.BBS, RemoteAccess's node status file: one 214-byte entry per BBS
// node, entry k for node k + 1, no header. RemoteAccess rewrites it while
// the door runs, so every read takes whatever bytes are there and checks
// them; the door never writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldon {

namespace useron {

inline constexpr size_t kNameAt = 0;     // length byte + 35 characters
inline constexpr size_t kHandleAt = 36;  // length byte + 35 characters
inline constexpr size_t kNameCap = 35;
inline constexpr size_t kLineAt = 72;    // 0: the entry is not in use
inline constexpr size_t kUnread1 = 28;   // 73 to 100
inline constexpr size_t kStatusAt = 101;
inline constexpr size_t kAttributeAt = 102;
inline constexpr uint8_t kDoNotDisturb = 8;  // attribute bit 3
inline constexpr size_t kDescriptionAt = 103;  // length byte + 10 characters
inline constexpr size_t kDescriptionCap = 10;
inline constexpr size_t kUnread2 = 100;  // 114 to 213
inline constexpr size_t kEntrySize = 214;

static_assert(kHandleAt == kNameAt + 1 + kNameCap && kLineAt == kHandleAt + 1 + kNameCap);
static_assert(kStatusAt == kLineAt + 1 + kUnread1 && kAttributeAt == kStatusAt + 1);
static_assert(kDescriptionAt == kAttributeAt + 1);
static_assert(kDescriptionAt + 1 + kDescriptionCap + kUnread2 == kEntrySize && kEntrySize == 214);

inline constexpr const char* kFileName = "USERON.BBS";

}  // namespace useron

using UseronEntry = std::array<uint8_t, useron::kEntrySize>;

// One open USERON.BBS and the last entry read.
struct UseronFile {
  int fd = -1;
  bool name_option = false;  // entry names are handles
  UseronEntry entry{};
  UseronFile() = default;
  UseronFile(const UseronFile&) = delete;
  UseronFile& operator=(const UseronFile&) = delete;
  ~UseronFile();
};

// Opens bbs_dir + "USERON.BBS" (found ignoring case) for reading.
bool useron_open(UseronFile& f, std::string_view bbs_dir, bool name_option);
// False when the file holds no whole entry k; else reads it and says
// whether it is valid (line not 0, name not empty).
bool useron_read_entry(UseronFile& f, int k);
void useron_close(UseronFile& f);

// Of the last entry read, each cut to its field's capacity, control bytes
// shown as '.' (these texts reach callers' terminals and other BBS files).
std::string useron_entry_name(const UseronFile& f);
std::string useron_status_text(const UseronFile& f);
bool useron_do_not_disturb(const UseronFile& f);

// The same on an entry's bytes.
bool useron_entry_valid(const UseronEntry& e);
std::string useron_entry_name(const UseronEntry& e, bool name_option);
std::string useron_status_text(const UseronEntry& e);
bool useron_do_not_disturb(const UseronEntry& e);
// The status table, for status bytes other than 255.
const char* useron_status_name(uint8_t status);

}  // namespace veldon
