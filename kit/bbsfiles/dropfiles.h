// kit/bbsfiles/: the readers of what the BBS and the sysop hand the door at
// start-up, over the kit's file helpers.
//
// Readers of the BBS drop files: the caller's name, node, local flag,
// display mode and minutes left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit {

struct CallerInfo {
  std::string first_name;  // as read; the kit upper-cases and cuts to 30 later
  std::string last_name;
  std::optional<int> node;  // only formats with a node field fill it
  bool local = false;
  int graphics = 3;         // display mode 0 to 5
  int minutes = 0;
  int com_port = 0;
  long speed = 0;
  // DOOR32.SYS only: how the caller is handed over (0 local, 1 serial,
  // 2 telnet socket) and the inherited descriptor of the link.
  int comm_type = -1;
  int handle = -1;
  std::string bbs_name;  // empty when the file names none
};

struct DropResult {
  std::optional<CallerInfo> info;
  std::string error;  // the reader's text for "ERROR: " without info
  std::string note;   // for the sysop: the path looked at and the fix
};

// Name of DORINFO<n>.DEF for a node: decimal, or A to Z for nodes 10 to 35.
std::string dorinfo_name(int node);

// Reads the drop file for a drop code (kit::DropCode, 3 to 14) from a
// directory ("" is the current one; otherwise it ends with '/').
// node is the node number known before the file is read (/N or 1).
DropResult read_drop_file(int code, const std::string& dir, int node, bool color1);

// The parsers behind read_drop_file, over a file's bytes.
DropResult parse_dorinfo(std::string_view text, int code, bool color1);
DropResult parse_pcboard12(std::string_view bytes);
DropResult parse_pcboard14(std::string_view bytes);
DropResult parse_chain_txt(std::string_view text);
DropResult parse_door_sys(std::string_view text);
DropResult parse_sfdoors(std::string_view text);
DropResult parse_jumper(std::string_view text);
DropResult parse_tribbs(std::string_view text);
DropResult parse_door32(std::string_view text);

}  // namespace kit
