#include "relay/boards_file.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/sys/fileutil.h"
#include "kit/term/cp437.h"

namespace relay {

namespace {

// The length of the UTF-8 sequence that starts with b; 0 for a byte that
// starts none.
size_t sequence_length(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string name_cp437(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size() && out.size() < 60;) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    size_t len = sequence_length(b);
    if (len == 0 || i + len > utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    const std::string_view seq = utf8.substr(i, len);
    i += len;
    if (len == 1) {
      out += (b < 32 || b == 127) ? '.' : static_cast<char>(b);
      continue;
    }
    // C1 controls (U+0080 to U+009F) steer terminals as much as C0 ones.
    if (len == 2 && b == 0xC2 && static_cast<uint8_t>(seq[1]) < 0xA0) {
      out += '.';
      continue;
    }
    char got = '?';
    for (int c = 128; c < 256; ++c)
      if (kit::cp437_utf8(static_cast<uint8_t>(c)) == seq) {
        got = static_cast<char>(c);
        break;
      }
    out += got;
  }
  return out;
}

std::string boards_text(const std::string& self, const NodeMap& map, const std::map<std::string, BoardState>& boards) {
  std::string out;
  for (int n = 0; n < kPubNodes; ++n) {
    const std::string& owner = map.owner[static_cast<size_t>(n)];
    if (!owner.empty() && owner != self) {
      const auto it = boards.find(owner);
      const bool named = it != boards.end() && it->second.info_seen && !it->second.info.name.empty();
      out += name_cp437(named ? it->second.info.name : owner);
    }
    out += "\r\n";
  }
  return out;
}

std::string write_boards_file(const std::string& path, const std::string& text, const std::string& database) {
  struct stat db;
  if (::stat(database.c_str(), &db) != 0) return "the pub database " + database + ": " + std::strerror(errno);
  const mode_t mode = (db.st_mode & 0640) | ((db.st_mode & 0006) ? 0004 : 0) | 0600;
  // The doors of the pub's group read it.
  bool made = false;
  const int e = kit::replace_file(path, text, mode, static_cast<long>(db.st_gid), &made);
  if (!made) return "the boards file " + path + ".new cannot be made: " + std::strerror(e);
  if (e != 0) return "the boards file " + path + " cannot be written: " + std::strerror(e);
  return {};
}

}  // namespace relay
