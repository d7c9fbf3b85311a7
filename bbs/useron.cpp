/*
 * Reads node entries one at a time and turns their bytes into text for the screen. A caller opens
 * the file, reads entry k, and asks for the name, status text or do-not-disturb flag after the
 * read returns true. Those answers come from the copy kept in UseronFile, so they hold until the
 * next whole entry is read.
 */
#include "bbs/useron.h"

#include <unistd.h>

#include <algorithm>

#include "kit/sys/fileutil.h"
#include "screen/guard.h"

namespace veldon {

namespace {

// A length-prefixed string field; a length above the capacity counts as the capacity.
std::string field(const UseronEntry& e, size_t at, size_t cap) {
  // Another program rewrites the file, so the length byte can hold anything: 200 in the
  // description field counts as 10, and bytes 104 to 113 are taken.
  const size_t len = std::min<size_t>(e[at], cap);
  return std::string(reinterpret_cast<const char*>(e.data() + at + 1), len);
}

}  // namespace

UseronFile::~UseronFile() { useron_close(*this); }

bool useron_open(UseronFile& f, std::string_view bbs_dir, bool name_option) {
  useron_close(f);
  f.name_option = name_option;
  // Read-only: the door never writes the file, and RemoteAccess may keep it
  // writable for the BBS's own user only.
  f.fd = kit::open_regular_file(std::string(bbs_dir) + useron::kFileName);
  return f.fd >= 0;
}

bool useron_read_entry(UseronFile& f, int k) {
  if (f.fd < 0 || k < 0) return false;
  // Read into a local first, so a failed read leaves the previous entry in place.
  UseronEntry e;
  // A partial last entry (RemoteAccess in the middle of a write) is no entry.
  if (!kit::read_whole_at(f.fd, e.data(), e.size(), static_cast<long>(k) * static_cast<long>(useron::kEntrySize)))
    return false;
  f.entry = e;
  return useron_entry_valid(e);
}

void useron_close(UseronFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  // With -1 here a second close, such as the destructor's after an explicit one, does nothing.
  f.fd = -1;
}

// Looks at the name field even when handles are shown, so a valid entry can still give an empty
// handle.
bool useron_entry_valid(const UseronEntry& e) { return e[useron::kLineAt] != 0 && e[useron::kNameAt] != 0; }

std::string useron_entry_name(const UseronEntry& e, bool name_option) {
  return shown_text(field(e, name_option ? useron::kHandleAt : useron::kNameAt, useron::kNameCap));
}

const char* useron_status_name(uint8_t status) {
  switch (status) {
    case 0:
    case 8:
    case 24:
    case 46:
    case 176:
    case 230:
      return "Browsing (in a menu)";
    case 1:
      return "Uploading/downloading";
    case 2:
      return "Reading/posting messages";
    case 3:
      return "In a door/external utility";
    case 4:
      return "Chatting with sysop";
    case 5:
      return "Answering questionnaire";
    case 6:
      return "RTC";
    case 7:
      return "**New user logging on**";
    default:
      return "Browsing the BBS Menus";
  }
}

std::string useron_status_text(const UseronEntry& e) {
  const uint8_t status = e[useron::kStatusAt];
  // 255 means the entry brings its own text, at most 10 characters.
  if (status == 255) return shown_text(field(e, useron::kDescriptionAt, useron::kDescriptionCap));
  return useron_status_name(status);
}

bool useron_do_not_disturb(const UseronEntry& e) { return (e[useron::kAttributeAt] & useron::kDoNotDisturb) != 0; }

std::string useron_entry_name(const UseronFile& f) { return useron_entry_name(f.entry, f.name_option); }
std::string useron_status_text(const UseronFile& f) { return useron_status_text(f.entry); }
bool useron_do_not_disturb(const UseronFile& f) { return useron_do_not_disturb(f.entry); }

}  // namespace veldon
