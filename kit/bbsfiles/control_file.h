// The door control file (VELDON.CTL) and the door's command-line switches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Internal codes of the logon kinds and drop-file types.
enum DropCode : int {
  kMaintenanceLogon = 0,
  kLocalLogon = 1,
  kQuick = 3,
  kPcb12 = 4,
  kWwiv = 5,
  kPcb15 = 6,
  kRbbs = 7,
  kPhoenix = 8,
  kDorinfo1 = 9,
  kPcb14 = 10,
  kDoorSys = 11,
  kSpitfire = 12,
  kTwoAm = 13,
  kTribbs = 14,
  kDoor32 = 15,  // DOOR32.SYS, the drop file of today's BBS software
};

// How the caller's bytes travel (the kit's choice, after the drop file).
enum class Charset { cp437, utf8 };

struct ControlSettings {
  std::string sysop_first = "SYSOP";
  std::string sysop_last = "VELDON";
  std::string bbs_name = "VeLDoN BBS";
  int bbs_type = kLocalLogon;
  bool status_line = true;
  bool fossil = false;
  bool xfossil = false;
  bool digi = false;
  uint32_t lock_baud = 0;
  std::array<uint16_t, 4> port_address{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 4> port_irq{4, 3, 4, 3};
  uint8_t stat_fore = 7;
  uint8_t stat_back = 1;
  int16_t max_time = 999;
  bool colour = true;   // COLOR / MONO
  bool color1 = false;
  uint8_t com_port = 0;
  std::string pause_code = "@PAUSE@";
  // CONSOLE <device>: a terminal that shows the sysop's local screen and
  // takes the sysop's keys while the caller is remote. Empty: none.
  std::string console_device;
  // CHARSET CP437 | UTF8: the bytes on the caller's link.
  Charset charset = Charset::cp437;
  // OUTPUT FULL | LEAN: every request as it comes, or only what changes the
  // caller's screen (for slow lines).
  enum class Output { full, lean } output = Output::full;
  // NODEOFFSET <k>: BBS node n is pub node n + k (a pub shared with other
  // boards, which hold the other pub nodes).
  int node_offset = 0;
  // NODEOFFSET ANY: the door asks its board's relay for a seat at entry.
  bool seat_at_entry = false;
  // LOGFILE <path>: every sysop line and ending is appended there too.
  std::string log_file;
};

// The connect-back address of /S<port> or /S<host>:<port>.
struct ConnectBack {
  std::string host = "127.0.0.1";
  int port = 0;
};
// Reads the value of /S ("2323", "localhost:2323", "[::1]:2323");
// nothing when it is not of that form or the port is not 1 to 65535.
std::optional<ConnectBack> parse_connect_back(std::string_view value);

struct CommandLine {
  bool local = false;             // /L
  bool maintenance = false;       // /F or /H
  bool rip = false;               // /R
  bool local_display_off = false; // /V
  bool keep_dos5_network = false; // /W
  std::optional<uint32_t> lock_baud;  // /B
  std::optional<uint8_t> com_port;    // /C
  std::optional<int> node;            // /N
  std::string suffix;                 // /M, up to 2 characters
  std::string drop_dir;               // /P, with '/' added; case kept
  std::string first_argument;         // the first argument as given
  // /S: the value as given (case kept); a bad one is a start-up error.
  std::optional<std::string> connect_back;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// "VELDON.CTL" with suffix "2" gives "VELDON2.CTL"; a directory part is kept.
std::string control_file_name(std::string_view passed, std::string_view suffix);

// Applies every keyword line of a control file's text, in file order.
// Returns false for an invalid BBSTYPE, STATUS, CHARSET or OUTPUT value
// ("Invalid parameter"); why then names the first such line, its keyword,
// the word and what it may be.
bool apply_control_text(std::string_view text, ControlSettings& settings, std::string* why = nullptr);

// A control file that cannot be one: it holds NUL bytes, or it has lines but
// not one known keyword. Empty and comment-only files are not damaged. why
// says what is wrong, naming a line.
bool control_text_is_damaged(std::string_view text, std::string* why = nullptr);

// Reads a control-file number: decimal, or hexadecimal after '$'; a word that
// is not a number gives 0.
int64_t control_number(std::string_view word);

}  // namespace kit
