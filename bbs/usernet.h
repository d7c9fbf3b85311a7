// USERNET.XXX, PCBoard's node status file: one 189-byte entry per BBS node,
// entry k for node k + 1, no header. PCBoard rewrites it while the door
// runs; the door only reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldon {

namespace usernet {

inline constexpr size_t kUnread1 = 32;  // 0 to 31
inline constexpr size_t kStatusAt = 32;  // one character, 'A' to 'Z'
inline constexpr size_t kUnread2 = 3;    // 33 to 35
inline constexpr size_t kNameAt = 36;    // 25 characters, no length byte
inline constexpr size_t kNameSize = 25;
inline constexpr size_t kUnread3 = 128;  // 61 to 188
inline constexpr size_t kEntrySize = 189;

static_assert(kStatusAt == kUnread1 && kNameAt == kStatusAt + 1 + kUnread2);
static_assert(kNameAt + kNameSize + kUnread3 == kEntrySize && kEntrySize == 189);

inline constexpr const char* kFileName = "USERNET.XXX";

}  // namespace usernet

using UsernetEntry = std::array<uint8_t, usernet::kEntrySize>;

// One open USERNET.XXX and the last entry read.
struct UsernetFile {
  int fd = -1;
  UsernetEntry entry{};
  UsernetFile() = default;
  UsernetFile(const UsernetFile&) = delete;
  UsernetFile& operator=(const UsernetFile&) = delete;
  ~UsernetFile();
};

// Opens bbs_dir + "USERNET.XXX" (found ignoring case) read-only.
bool usernet_open(UsernetFile& f, std::string_view bbs_dir);
// False when the file holds no whole entry k; else reads it and says
// whether it is valid (cleaned name not empty, status 'A' to 'Y').
bool usernet_read_entry(UsernetFile& f, int k);
void usernet_close(UsernetFile& f);

// Of the last entry read: the name cut before its first hyphen and cleaned,
// and the status text.
std::string usernet_display_name(const UsernetFile& f);
std::string usernet_status_text(const UsernetFile& f);

// PCBoard's names keep letters, digits, apostrophes and underscores: bytes
// 0 go, bytes 1 to 26 become the letters A to Z, everything else goes, but
// the last character is left as it is. At most 35 characters are taken.
std::string usernet_clean_name(std::string_view text);

// The same on an entry's bytes. The display name shows a control byte
// left at its end as '.'.
bool usernet_entry_valid(const UsernetEntry& e);
std::string usernet_entry_name(const UsernetEntry& e);
std::string usernet_display_name(const UsernetEntry& e);
const char* usernet_status_text(uint8_t status);

}  // namespace veldon
