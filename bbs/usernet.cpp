/*
 * Reads the BBS's node status file one fixed-size entry at a time and turns the raw bytes into
 * names and status texts. A successful open comes first, then a read that places an entry in the
 * UsernetFile; the overloads taking that struct work on the entry last stored there. Names pass
 * through one cleaning routine, which the validity test uses too.
 */
#include "bbs/usernet.h"

#include <unistd.h>

#include "kit/sys/fileutil.h"
#include "screen/guard.h"

namespace veldon {

namespace {

// Takes the field at its full width, zero bytes included; usernet_clean_name drops those later.
std::string name_field(const UsernetEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.data() + usernet::kNameAt), usernet::kNameSize);
}

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '_';
}

}  // namespace

UsernetFile::~UsernetFile() { usernet_close(*this); }

bool usernet_open(UsernetFile& f, std::string_view bbs_dir) {
  // Lets one struct be opened again without leaking the earlier descriptor.
  usernet_close(f);
  f.fd = kit::open_regular_file(std::string(bbs_dir) + usernet::kFileName);
  return f.fd >= 0;
}

bool usernet_read_entry(UsernetFile& f, int k) {
  if (f.fd < 0 || k < 0) return false;
  // Read into a local first, so a failed read leaves the stored entry as it was. An entry read
  // whole but not valid is still stored, though the result is false.
  UsernetEntry e;
  // k counts from 0: the entry for node 1 is at offset 0, which is why the caller passes node - 1.
  if (!kit::read_whole_at(f.fd, e.data(), e.size(), static_cast<long>(k) * static_cast<long>(usernet::kEntrySize)))
    return false;
  f.entry = e;
  return usernet_entry_valid(e);
}

void usernet_close(UsernetFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  f.fd = -1;
}

std::string usernet_clean_name(std::string_view text) {
  std::string s;
  for (char c : text.substr(0, 35))
    if (c != '\0') s.push_back(c);
  size_t i = 0;
  while (i + 1 < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Control codes 1 to 26 become the letters A to Z (1 + 64 = 65, 'A'); c is updated as well, so
    // the test below sees the letter.
    if (c >= 1 && c <= 26) s[i] = static_cast<char>(c += 64);
    if (kept(c))
      ++i;
    else
      s.erase(i, 1);
  }
  return s;
}

std::string usernet_entry_name(const UsernetEntry& e) { return usernet_clean_name(name_field(e)); }

std::string usernet_display_name(const UsernetEntry& e) {
  std::string name = name_field(e);
  // The cut must come before the cleaning, which would remove the hyphen and join the parts:
  // "Ann-Lee" shows as "Ann" here but is "AnnLee" in usernet_entry_name. A leading hyphen leaves
  // an empty name even for a valid entry.
  const size_t hyphen = name.find('-');
  if (hyphen != std::string::npos) name.resize(hyphen);
  return shown_text(usernet_clean_name(name));
}

bool usernet_entry_valid(const UsernetEntry& e) {
  const uint8_t status = e[usernet::kStatusAt];
  // Z falls outside the range, while letters without a text of their own, such as F, pass and read
  // as "Unknown".
  return status >= 'A' && status <= 'Y' && !usernet_entry_name(e).empty();
}

const char* usernet_status_text(uint8_t status) {
  switch (status) {
    case 'A': return "Available for chat";
    case 'B': return "Out of code in DOS";
    case 'C': return "Chatting with Sysop";
    case 'D': return "In a door/external utility";
    case 'E': return "Entering a message";
    case 'G': return "Chatting with Group";
    case 'H': return "Handling Mail";
    case 'L': return "Logoff pending";
    case 'M': return "Message";
    case 'N': return "Running Event";
    case 'O': return "Logging In";
    case 'P': return "Paging Sysop";
    case 'R': return "Recycle BBS";
    case 'S': return "Answering Script";
    case 'T': return "Transferring a File";
    case 'U': return "Unavailable for Chat";
    case 'W': return "Wait/Drop to DOS";
    case 'X': return "Drop to DOS now";
    case 'Y': return "No Caller Online";
    case 'Z': return "Node is Offline or Offline is pending";
    default: return "Unknown";
  }
}

std::string usernet_display_name(const UsernetFile& f) { return usernet_display_name(f.entry); }
// Held in 35 characters, which cuts the two last letters off the text for
// Z; an entry with Z is never listed.
std::string usernet_status_text(const UsernetFile& f) {
  return kit::cut(usernet_status_text(f.entry[usernet::kStatusAt]), 35);
}

}  // namespace veldon
