// The boards file beside the pub database (its real path and ".boards"):
// for each pub node held by another board, that board's NAME, so that a door
// can show where a remote caller sits. Ten lines, one per node 0 to 9, CR LF
// ended; a line is empty where the node is this board's or nobody's.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "relay/network.h"

namespace relay {

// A board's NAME (UTF-8 from its info) as CP437 for the file: characters
// CP437 has become their bytes, others '?', control bytes (0 to 31, 127 and
// C1) '.', at most 60 bytes.
std::string name_cp437(std::string_view utf8);
// The file's bytes for this map and these boards.
std::string boards_text(const std::string& self, const NodeMap& map, const std::map<std::string, BoardState>& boards);
// Writes path by a temporary file, fsync and rename, with the group of the
// database and its mode limited to 0640 (0644 where others may read the
// pub); an error line, or empty.
std::string write_boards_file(const std::string& path, const std::string& text, const std::string& database);

}  // namespace relay
