// The boards file a relay keeps beside the pub (the database's real path
// and ".boards"): ten CR LF lines, one per pub node, each the name of the
// board that holds that node when it is another board. The door shows it
// only for a node whose board mark a relay holds, so a file left by a
// relay that was killed names nobody.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>

namespace veldon {

inline constexpr const char* kBoardsSuffix = ".boards";
inline constexpr size_t kBoardNameCap = 60;

using BoardNames = std::array<std::string, 10>;

// Lines ended by CR LF or LF; each cut to kBoardNameCap bytes, lines after
// the tenth ignored, a missing line empty.
BoardNames parse_boards(std::string_view text);

class BoardsFile {
 public:
  // The file beside the database at db_path (its real path).
  void follow(const std::string& db_path);
  // Reads the file again when it is another one than last time (one stat);
  // true when a name changed. A file that is gone names nobody.
  bool refresh();
  const std::string& name(int n) const { return names_[static_cast<size_t>(n)]; }

 private:
  std::string path_;
  BoardNames names_;
  bool seen_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = -1;
  long mtime_ns_ = 0;
  time_t mtime_ = 0;
};

}  // namespace veldon
