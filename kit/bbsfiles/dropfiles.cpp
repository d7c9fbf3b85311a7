// Readers of the BBS drop files. They take only the caller's name, node,
// local flag, display mode, minutes, port and speed; every other field is
// ignored. Input is untrusted: every read is bounded and every number
// saturates, so a garbled file gives odd values, never a crash.
#include "kit/bbsfiles/dropfiles.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kit/bbsfiles/control_file.h"
#include "kit/bbsfiles/fields.h"
#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace kit {

namespace {

constexpr size_t kMaxDropFile = 1024 * 1024;
constexpr int kMinMinutes = -32768;
constexpr int kMaxMinutes = 32767;
constexpr long kMaxNumber = 999'999'999;

std::string_view trim(std::string_view s) { return trim_blanks_and_tabs(s); }

// A text drop file: numbered lines, missing ones empty, fields trimmed.
class Lines {
 public:
  explicit Lines(std::string_view text) : lines_(text_lines(text)) {}
  std::string_view operator[](size_t n) const {
    return n >= 1 && n <= lines_.size() ? trim(lines_[n - 1]) : std::string_view();
  }

 private:
  std::vector<std::string> lines_;
};

// The leading whole number of a field: optional sign and decimal digits,
// anything after them ignored. Nothing when there are no digits; the value
// saturates at a billion either way.
std::optional<long> field_number(std::string_view s) { return leading_number(trim(s), kMaxNumber); }

long number(std::string_view s) { return field_number(s).value_or(0); }

// A number that may carry decimals, such as "5400.50"; 0 without digits.
double decimal_number(std::string_view s) {
  s = trim(s);
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  double v = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true)
    v = std::min(double{kMaxNumber}, v * 10 + (s[i] - '0'));
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true, scale /= 10) v += (s[i] - '0') * scale;
  }
  if (!digits) return 0;
  return negative ? -v : v;
}

int minutes_from(double m) {
  if (std::isnan(m)) return 0;
  return static_cast<int>(std::clamp(std::floor(m), double{kMinMinutes}, double{kMaxMinutes}));
}

int minutes_from(long m) { return static_cast<int>(std::clamp<long>(m, kMinMinutes, kMaxMinutes)); }

int port_from(long p) { return static_cast<int>(std::clamp<long>(p, 0, 255)); }

long speed_from(long s) { return std::max(0L, s); }

// A node field counts only when it holds a number: a blank one must not put
// the caller on node 0, the sysop's node.
std::optional<int> node_from(std::string_view s) {
  auto n = field_number(s);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

// "COM2", "COM2:", "2" give 2; "COM0", "COM0:", "0" and anything unreadable 0.
int port_field(std::string_view s) {
  s = trim(s);
  if (s.size() >= 3 && equal_ignore_case(s.substr(0, 3), "COM")) s.remove_prefix(3);
  return port_from(number(s));
}

// The words after the first blank of a full name ("" for a single word).
std::string last_name_of(std::string_view full) {
  full = trim(full);
  const size_t blank = full.find(' ');
  return blank == std::string_view::npos ? std::string() : std::string(trim(full.substr(blank + 1)));
}

void split_full_name(std::string_view full, CallerInfo& c) {
  full = trim(full);
  c.first_name = std::string(full.substr(0, full.find(' ')));
  c.last_name = last_name_of(full);
}

bool is_word(std::string_view field, std::string_view word) { return equal_ignore_case(field, word); }

DropResult success(const CallerInfo& info) {
  DropResult r;
  r.info = info;
  r.info->graphics = std::clamp(r.info->graphics, 0, 5);
  return r;
}

// A fixed-layout binary file; bytes beyond its end read as zero.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  bool has(size_t at) const { return at < b_.size(); }
  uint8_t byte(size_t at) const { return has(at) ? static_cast<uint8_t>(b_[at]) : 0; }
  // A blank-padded text field, also cut at a NUL byte.
  std::string text(size_t at, size_t size) const {
    std::string s;
    for (size_t i = at; i < at + size && has(i); ++i) {
      if (b_[i] == '\0') break;
      s.push_back(b_[i]);
    }
    return std::string(trim(s));
  }
  int16_t int16(size_t at) const {
    return static_cast<int16_t>(static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8)));
  }
  // A 4-byte Microsoft Binary Format single.
  double mbf_single(size_t at) const {
    const int exponent = byte(at + 3);
    if (exponent == 0) return 0.0;
    const uint32_t mantissa =
        0x800000u | byte(at) | (static_cast<uint32_t>(byte(at + 1)) << 8) | (static_cast<uint32_t>(byte(at + 2) & 0x7F) << 16);
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 128 - 24);
    return (byte(at + 2) & 0x80) ? -v : v;
  }

 private:
  std::string_view b_;
};

DropResult failure(std::string text) {
  DropResult r;
  r.error = std::move(text);
  return r;
}

}  // namespace

std::string dorinfo_name(int node) {
  std::string n = node >= 10 && node <= 35 ? std::string(1, static_cast<char>('A' + node - 10)) : std::to_string(node);
  return "DORINFO" + n + ".DEF";
}

DropResult parse_dorinfo(std::string_view text, int code, bool color1) {
  const Lines l(text);
  CallerInfo c;
  c.first_name = std::string(l[7]);
  c.last_name = std::string(l[8]);
  c.com_port = port_field(l[4]);
  c.local = c.com_port == 0;
  c.speed = c.local ? 0 : speed_from(number(l[5]));
  // RBBS counts 0 none, 1 PC characters, 2 ANSI; QuickBBS one higher.
  const bool quick_numbering = code != kRbbs || color1;
  const long g = std::clamp(number(l[10]), -10L, 10L);
  c.graphics = static_cast<int>(g) + (quick_numbering ? 2 : 1);
  c.minutes = minutes_from(number(l[12]));
  return success(c);
}

DropResult parse_pcboard12(std::string_view bytes) {
  const Bytes b(bytes);
  CallerInfo c;
  const std::string speed = b.text(10, 4);
  c.local = equal_ignore_case(speed, "Loca");
  c.speed = c.local ? 0 : speed_from(number(speed));
  c.first_name = b.text(41, 15);
  c.last_name = last_name_of(b.text(14, 25));
  c.graphics = b.text(56, 2) == "-1" ? 3 : 2;
  const double logon = b.mbf_single(72);
  const double allowed = b.mbf_single(76);
  const double at_door = b.mbf_single(80);
  double elapsed = at_door - logon;
  // Both times are seconds since midnight: a call that went on past
  // midnight would otherwise gain a day's worth of minutes.
  if (at_door < logon && at_door >= 0 && logon < 86400.0) elapsed += 86400.0;
  c.minutes = minutes_from((allowed - elapsed) / 60.0);
  return success(c);
}

DropResult parse_pcboard14(std::string_view bytes) {
  const Bytes b(bytes);
  CallerInfo c;
  switch (b.byte(11)) {
    case 'Y':
    case 'y':
      c.graphics = 3;
      break;
    case '7':
      c.graphics = 0;
      break;
    default:  // 'N' and anything unknown: no ANSI
      c.graphics = 2;
      break;
  }
  const std::string speed = b.text(18, 5);
  c.local = equal_ignore_case(speed, "Local");
  c.speed = c.local ? 0 : speed_from(number(speed));
  c.first_name = b.text(25, 15);
  c.last_name = last_name_of(b.text(84, 25));
  c.minutes = minutes_from(static_cast<long>(b.int16(109)));
  if (b.has(111)) c.node = b.byte(111);
  const uint8_t port = b.byte(125);
  c.com_port = port >= '0' && port <= '9' ? port - '0' : 0;
  return success(c);
}

DropResult parse_chain_txt(std::string_view text) {
  const Lines l(text);
  CallerInfo c;
  split_full_name(l[2].empty() ? l[3] : l[2], c);
  c.graphics = number(l[14]) != 0 ? 3 : 1;
  c.local = number(l[15]) == 0;
  c.minutes = minutes_from(std::floor(decimal_number(l[16]) / 60.0));
  c.speed = speed_from(number(l[20]));
  c.com_port = port_from(number(l[21]));
  return success(c);
}

DropResult parse_door_sys(std::string_view text) {
  const Lines l(text);
  CallerInfo c;
  c.com_port = port_field(l[1]);
  c.local = c.com_port == 0;
  c.speed = speed_from(number(l[2]));
  c.node = node_from(l[4]);
  split_full_name(l[10], c);
  c.minutes = minutes_from(number(l[19]));
  const std::string_view g = l[20];
  c.graphics = is_word(g, "GR") ? 3 : is_word(g, "RIP") ? 5 : is_word(g, "7E") ? 0 : 2;
  return success(c);
}

DropResult parse_sfdoors(std::string_view text) {
  const Lines l(text);
  CallerInfo c;
  split_full_name(l[2], c);
  c.speed = speed_from(number(l[5]));
  c.local = c.speed == 0;
  c.com_port = port_from(number(l[6]));
  c.minutes = minutes_from(number(l[7]));
  c.graphics = is_word(l[10], "TRUE") ? 3 : 2;
  if (auto n = node_from(l[24]); n && *n >= 0) c.node = n;
  return success(c);
}

DropResult parse_jumper(std::string_view text) {
  const Lines l(text);
  CallerInfo c;
  c.first_name = std::string(l[5]);
  c.last_name = std::string(l[6]);
  c.minutes = minutes_from(number(l[8]));
  c.com_port = port_from(number(l[9]));
  c.speed = speed_from(number(l[10]));
  c.local = c.com_port == 0 || c.speed == 0;
  const bool pc_characters = is_word(l[15], "TRUE");
  c.graphics = is_word(l[16], "TRUE") ? 3 : pc_characters ? 2 : 1;
  return success(c);
}

DropResult parse_tribbs(std::string_view text) {
  const Lines l(text);
  CallerInfo c;
  split_full_name(l[2], c);
  c.graphics = is_word(l[6], "Y") ? 3 : 2;
  c.minutes = minutes_from(number(l[7]));
  c.node = node_from(l[10]);
  c.com_port = port_from(number(l[11]));
  c.speed = speed_from(number(l[12]));
  c.local = c.speed == 0;
  return success(c);
}

// Today's BBS software hands over the link itself, so a damaged file is an
// error rather than a guess: without the handle there is no caller.
DropResult parse_door32(std::string_view text) {
  constexpr size_t kDoor32Lines = 11;
  const size_t count = text_lines(text).size();
  if (count < kDoor32Lines)
    return failure("DOOR32.SYS has " + std::to_string(count) + " lines, " + std::to_string(kDoor32Lines) +
                   " expected");
  const Lines l(text);
  CallerInfo c;
  const auto comm = field_number(l[1]);
  if (!comm || *comm < 0 || *comm > 2)
    return failure("DOOR32.SYS line 1: comm type \"" + std::string(cut(l[1], 20)) +
                   "\" is not 0 (local), 1 (serial) or 2 (telnet)");
  c.comm_type = static_cast<int>(*comm);
  c.local = c.comm_type == 0;
  if (!c.local) {
    const auto handle = field_number(l[2]);
    if (!handle) return failure("DOOR32.SYS line 2 holds no handle");
    if (*handle < 0 || *handle > 65535)
      return failure("DOOR32.SYS line 2: handle " + std::to_string(*handle) + " is not an inherited handle");
    c.handle = static_cast<int>(*handle);
  }
  c.speed = speed_from(number(l[3]));
  c.bbs_name = std::string(l[4]);
  split_full_name(l[7].empty() ? l[6] : l[7], c);
  c.minutes = minutes_from(number(l[9]));
  switch (number(l[10])) {
    case 0:
      c.graphics = 1;
      break;
    case 2:
      c.graphics = 4;
      break;
    case 3:
      c.graphics = 5;
      break;
    default:  // 1 ANSI, 4 MAXGFX and anything unknown
      c.graphics = 3;
      break;
  }
  c.node = node_from(l[11]);
  return success(c);
}

namespace {

// A caller is a name of printable characters; an empty, junk or zero-filled
// file gives none, and must not pass for a local caller.
bool names_caller(const CallerInfo& c) {
  if (c.first_name.empty()) return false;
  for (std::string_view part : {std::string_view(c.first_name), std::string_view(c.last_name)})
    for (char ch : part)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
  return true;
}

// Each BBS type's drop file: its name, the message when it cannot be read,
// and its reader.
struct DropKind {
  int code;
  const char* name;   // nullptr: DORINFOn.DEF of the node
  const char* error;  // nullptr: "Can't open " and the name
  DropResult (*parse)(std::string_view data, int code, bool color1);
};

DropResult dorinfo(std::string_view data, int code, bool color1) { return parse_dorinfo(data, code, color1); }

template <DropResult (*parse)(std::string_view)>
DropResult only(std::string_view data, int, bool) {
  return parse(data);
}

constexpr DropKind kDropKinds[] = {
    {kQuick, nullptr, nullptr, dorinfo},
    {kRbbs, nullptr, nullptr, dorinfo},
    {kDorinfo1, "DORINFO1.DEF", nullptr, dorinfo},
    {kPhoenix, "INFO.BBS", "Error in opening \"info.bbs\"", dorinfo},
    {kPcb12, "PCBOARD.SYS", "Can't read system file PCBOARD.SYS", only<parse_pcboard12>},
    {kPcb14, "PCBOARD.SYS", "... Unable to open pcboard.sys file...", only<parse_pcboard14>},
    {kPcb15, "PCBOARD.SYS", "... Unable to open pcboard.sys file...", only<parse_pcboard14>},
    {kWwiv, "CHAIN.TXT", "Error in opening \"Chain.txt\"", only<parse_chain_txt>},
    {kDoorSys, "DOOR.SYS", "Cannot load DOOR.SYS", only<parse_door_sys>},
    {kSpitfire, "SFDOORS.DAT", "Cannot load SFDOORS.DAT", only<parse_sfdoors>},
    {kTwoAm, "JUMPER.DAT", "Cannot open JUMPER.DAT", only<parse_jumper>},
    {kTribbs, "TRIBBS.SYS", "Cannot open TRIBBS.SYS", only<parse_tribbs>},
    {kDoor32, "DOOR32.SYS", "Cannot open DOOR32.SYS", only<parse_door32>},
};

}  // namespace

DropResult read_drop_file(int code, const std::string& dir, int node, bool color1) {
  const auto* kind = std::find_if(std::begin(kDropKinds), std::end(kDropKinds),
                                  [&](const DropKind& k) { return k.code == code; });
  if (kind == std::end(kDropKinds)) return failure("Invalid parameter");
  const std::string name = kind->name ? kind->name : dorinfo_name(node);
  const auto data = read_file(dir + name, kMaxDropFile);
  if (!data) {
    const int why = errno;
    DropResult r = failure(kind->error ? kind->error : "Can't open " + name);
    const std::string path = resolve_path(dir + name);
    const std::string there = what_stands_at(path);
    // Two lines of at most 79 columns: what is where, then the fix.
    const char* from = dir.empty() ? " (the current directory)" : " (named by /P)";
    r.note = there.empty()       ? fit_path_line(name + " is not in ", absolute_path(dir), from, 79)
             : there == "a file" ? fit_path_line("", absolute_path(path),
                                                 std::string(" cannot be read: ") +
                                                     (why == EFBIG ? "too large for a drop file" : std::strerror(why)),
                                                 79)
                                 : fit_path_line("", absolute_path(path), " is " + there + ", not a drop file", 79);
    r.note += dir.empty() ? "\nHave the BBS write it there, or name its directory with /P<dir>."
                          : "\nHave the BBS write it there.";
    return r;
  }
  DropResult r = kind->parse(*data, code, color1);
  if (r.info && !names_caller(*r.info)) return failure(dir + name + " names no caller");
  return r;
}

}  // namespace kit
