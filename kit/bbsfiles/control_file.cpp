// The door control file and the command-line switches. Every value that
// comes from outside is bounded here: lines, words and numbers.
#include "kit/bbsfiles/control_file.h"

#include <algorithm>
#include <limits>

#include "kit/bbsfiles/fields.h"
#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace kit {

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxKeyword = 80;
constexpr size_t kMaxValueText = 80;
constexpr size_t kMaxSysopName = 30;
constexpr size_t kMaxSuffix = 2;

// A word of the form of a number whose value is beyond kMaxMagnitude.
bool too_large_number(std::string_view w) {
  size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  int base = 10;
  if (i < w.size() && w[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == w.size()) return false;
  for (; i < w.size(); ++i) {
    const int d = hex_digit(w[i]);
    if (d < 0 || d >= base) return false;
  }
  return !read_number(w);
}

template <typename T>
T clamp_to(int64_t v) {
  return static_cast<T>(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Splits off the next blank-separated word; only the blank separates.
std::string_view next_word(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  size_t end = rest.find(' ');
  if (end == std::string_view::npos) end = rest.size();
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

struct BbsType {
  std::string_view name;
  int code;
};

constexpr BbsType kBbsTypes[] = {
    {"LOCAL", kLocalLogon}, {"QUICK", kQuick},       {"PCB12", kPcb12},       {"WWIV", kWwiv},
    {"PCB15", kPcb15},      {"RBBS", kRbbs},         {"PHOENIX", kPhoenix},   {"DORINFO1", kDorinfo1},
    {"PCB14", kPcb14},      {"DOORSYS", kDoorSys},   {"SPITFIRE", kSpitfire}, {"2AM", kTwoAm},
    {"TRIBBS", kTribbs},    {"DOOR32", kDoor32},
};

// A keyword line split into the words its keyword may use.
struct Line {
  std::string keyword;       // upper case
  std::string word1, word2;  // the next two words, upper case
  std::string_view full_text;  // all after the keyword, without outer blanks
  std::string text;          // the same, cut to the longest value text
  int64_t number = 0;        // word1 as a number, 0 if none
};

Line split_line(std::string_view line) {
  Line l;
  std::string_view rest = line;
  l.keyword = upper_ascii(cut(next_word(rest), kMaxKeyword));
  const std::string_view after_keyword = rest;
  l.word1 = upper_ascii(next_word(rest));
  l.word2 = upper_ascii(next_word(rest));
  l.full_text = trim_blanks(after_keyword);
  l.text = cut(l.full_text, kMaxValueText);
  l.number = control_number(l.word1);
  return l;
}

// A keyword's effect on the settings; false for a value the kit refuses.
using Apply = bool (*)(const Line&, ControlSettings&);

bool on_off(const Line& l, bool& value) {
  if (l.word1 != "ON" && l.word1 != "OFF") return false;
  value = l.word1 == "ON";
  return true;
}

// One driver for the port: the last of FOSSIL, XFOSSIL and DIGI chooses it.
bool driver(const Line& l, ControlSettings& s) {
  s.fossil = l.keyword != "DIGI";
  s.xfossil = l.keyword == "XFOSSIL";
  s.digi = l.keyword == "DIGI";
  return true;
}

bool port(const Line& l, ControlSettings& s) {
  const size_t n = static_cast<size_t>(l.keyword[4] - '1');
  // The address is written in hexadecimal without '$'; one is tolerated.
  s.port_address[n] = clamp_to<uint16_t>(read_number(l.word1, true).value_or(0));
  s.port_irq[n] = clamp_to<uint8_t>(read_number(l.word2).value_or(0));
  return true;
}

struct Keyword {
  std::string_view name;
  Apply apply;
  // What the first value word may be, for the sysop's line when apply
  // refuses it; empty for BBSTYPE, whose names are the table's.
  std::string_view allowed = {};
};

// Every keyword of the control file; a line of any other keyword is ignored.
constexpr Keyword kKeywords[] = {
    {"SYSOPFIRST", [](const Line& l, ControlSettings& s) { s.sysop_first = cut(l.text, kMaxSysopName); return true; }},
    {"SYSOPLAST", [](const Line& l, ControlSettings& s) { s.sysop_last = cut(l.text, kMaxSysopName); return true; }},
    {"BBSNAME", [](const Line& l, ControlSettings& s) { s.bbs_name = l.text; return true; }},
    {"BBSTYPE",
     [](const Line& l, ControlSettings& s) {
       const auto* t = std::find_if(std::begin(kBbsTypes), std::end(kBbsTypes),
                                    [&](const BbsType& b) { return b.name == l.word1; });
       if (t == std::end(kBbsTypes)) return false;
       s.bbs_type = t->code;
       return true;
     }},
    {"STATUS", [](const Line& l, ControlSettings& s) { return on_off(l, s.status_line); }, "ON or OFF"},
    {"FOSSIL", driver},
    {"XFOSSIL", driver},
    {"DIGI", driver},
    {"LOCKBAUD", [](const Line& l, ControlSettings& s) { s.lock_baud = clamp_to<uint32_t>(l.number); return true; }},
    {"PORT1", port},
    {"PORT2", port},
    {"PORT3", port},
    {"PORT4", port},
    {"STATFORE", [](const Line& l, ControlSettings& s) { s.stat_fore = clamp_to<uint8_t>(l.number); return true; }},
    {"STATBACK", [](const Line& l, ControlSettings& s) { s.stat_back = clamp_to<uint8_t>(l.number); return true; }},
    {"MAXTIME", [](const Line& l, ControlSettings& s) { s.max_time = clamp_to<int16_t>(l.number); return true; }},
    {"COLOR", [](const Line&, ControlSettings& s) { s.colour = true; return true; }},
    {"MONO", [](const Line&, ControlSettings& s) { s.colour = false; return true; }},
    {"COLOR1", [](const Line&, ControlSettings& s) { s.color1 = true; return true; }},
    {"COMPORT", [](const Line& l, ControlSettings& s) { s.com_port = clamp_to<uint8_t>(l.number); return true; }},
    {"PAUSECODE", [](const Line& l, ControlSettings& s) { s.pause_code = l.text; return true; }},
    {"CHARSET",
     [](const Line& l, ControlSettings& s) {
       if (l.word1 == "CP437") {
         s.charset = Charset::cp437;
       } else if (l.word1 == "UTF8" || l.word1 == "UTF-8") {
         s.charset = Charset::utf8;
       } else {
         return false;
       }
       return true;
     },
     "CP437 or UTF8"},
    {"OUTPUT",
     [](const Line& l, ControlSettings& s) {
       if (l.word1 == "FULL") {
         s.output = ControlSettings::Output::full;
       } else if (l.word1 == "LEAN") {
         s.output = ControlSettings::Output::lean;
       } else {
         return false;
       }
       return true;
     },
     "FULL or LEAN"},
    // A device path: cutting it would name another file, so the whole text.
    {"CONSOLE", [](const Line& l, ControlSettings& s) { s.console_device = std::string(l.full_text); return true; }},
    // Not negative; a pub node beyond 9 is refused with the node number.
    {"NODEOFFSET",
     [](const Line& l, ControlSettings& s) {
       if (l.word1 == "ANY") {
         s.seat_at_entry = true;
         s.node_offset = 0;
         return true;
       }
       if (!read_number(l.word1) || l.number < 0) return false;
       s.seat_at_entry = false;
       s.node_offset = static_cast<int>(std::min<int64_t>(l.number, 1000));
       return true;
     },
     "a whole number of 0 or more, or ANY"},
    // A path too, taken whole: every sysop line and ending is appended there.
    {"LOGFILE", [](const Line& l, ControlSettings& s) { s.log_file = std::string(l.full_text); return true; }},
};

const Keyword* find_keyword(std::string_view keyword) {
  const auto* k = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                               [&](const Keyword& w) { return w.name == keyword; });
  return k == std::end(kKeywords) ? nullptr : k;
}

// A word of the file as a sysop's line shows it: no control byte, not too long.
std::string quoted(std::string_view word) {
  std::string shown;
  for (char c : word.substr(0, std::min<size_t>(word.size(), 30)))
    shown += static_cast<unsigned char>(c) < 32 || c == 127 ? '.' : c;
  return "\"" + shown + (word.size() > 30 ? "...\"" : "\"");
}

// One keyword line; false for a value the kit refuses, with why naming the
// keyword, the word and what it may be.
bool apply_line(std::string_view line, ControlSettings& s, std::string& why) {
  const Line l = split_line(line);
  const Keyword* k = find_keyword(l.keyword);
  if (!k || k->apply(l, s)) return true;
  std::string allowed(k->allowed);
  if (allowed.empty()) {
    allowed = "one of ";
    for (const BbsType& b : kBbsTypes) allowed += (&b == kBbsTypes ? "" : ", ") + std::string(b.name);
  }
  why = l.keyword + " " + quoted(l.word1) + " is not " + allowed;
  return false;
}

}  // namespace

int64_t control_number(std::string_view word) { return read_number(word).value_or(0); }

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cmd;
  if (!args.empty()) cmd.first_argument = args.front();
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/') continue;
    const std::string up = upper_ascii(arg);
    const std::string_view value = std::string_view(up).substr(2);
    const auto number = read_number(value);
    switch (up[1]) {
      case 'B':
        if (number) cmd.lock_baud = clamp_to<uint32_t>(*number);
        break;
      case 'C':
        if (number) cmd.com_port = clamp_to<uint8_t>(*number);
        break;
      case 'F':
      case 'H':
        cmd.maintenance = true;
        break;
      case 'L':
        cmd.local = true;
        break;
      case 'M':
        cmd.suffix = cut(value, kMaxSuffix);
        break;
      case 'N':
        if (number) {
          cmd.node = clamp_to<int>(*number);
        } else if (too_large_number(value)) {
          // More digits than a number holds: a node all the same, and not one of 0 to 9.
          cmd.node = value.front() == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        }
        break;
      case 'P': {
        // Linux paths are case-sensitive: the path as given, not upper-cased.
        // An empty path stays the current directory rather than becoming "/".
        std::string path = arg.substr(2);
        if (!path.empty() && path.back() != '/') path += '/';
        cmd.drop_dir = path;
        break;
      }
      case 'R':
        cmd.rip = true;
        break;
      case 'S':
        cmd.connect_back = arg.substr(2);
        break;
      case 'V':
        cmd.local_display_off = true;
        break;
      case 'W':
        cmd.keep_dos5_network = true;
        break;
      default:  // /E and unknown letters
        break;
    }
  }
  return cmd;
}

std::optional<ConnectBack> parse_connect_back(std::string_view value) {
  const auto hp = split_host_port(value);
  if (!hp || (hp->bracketed && !hp->has_port)) return std::nullopt;
  ConnectBack cb;
  std::string_view port = hp->port;
  if (hp->has_port) {
    cb.host = std::string(hp->host);
  } else {
    port = hp->host;  // a port alone, on the default host
  }
  const auto p = port_number(port, 5);
  if (cb.host.empty() || !p) return std::nullopt;
  cb.port = *p;
  return cb;
}

std::string control_file_name(std::string_view passed, std::string_view suffix) {
  auto [dir, name] = split_path(passed);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return dir + name + std::string(suffix);
  return dir + name.substr(0, dot) + std::string(suffix) + name.substr(dot);
}

bool control_text_is_damaged(std::string_view text, std::string* why) {
  text = without_utf8_bom(text);
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (why) {
      const std::vector<std::string> before = text_lines(text.substr(0, nul + 1));
      *why = "line " + std::to_string(std::max<size_t>(1, before.size())) + " holds a NUL byte: it is no text file";
    }
    return true;
  }
  size_t first_line = 0;
  std::string first_word;
  size_t number = 0;
  for (const std::string& whole : text_lines(text)) {
    ++number;
    const std::string_view line = std::string_view(whole).substr(0, std::min(whole.size(), kMaxLine));
    if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) continue;
    std::string_view rest = line;
    const std::string keyword = upper_ascii(cut(next_word(rest), kMaxKeyword));
    if (keyword.empty()) continue;
    if (find_keyword(keyword)) return false;
    if (first_line == 0) {
      first_line = number;
      first_word = keyword;
    }
  }
  if (first_line != 0 && why)
    *why = "has no line with a keyword the door knows (line " + std::to_string(first_line) + ": " +
           quoted(first_word) + "); the door's --help lists them";
  return first_line != 0;
}

bool apply_control_text(std::string_view text, ControlSettings& settings, std::string* why) {
  // Every line is applied, so that a LOGFILE after a bad line still takes
  // the error; the first bad line is the one told.
  bool valid = true;
  size_t number = 0;
  for (const std::string& whole : text_lines(without_utf8_bom(text))) {
    ++number;
    const std::string_view line = std::string_view(whole).substr(0, std::min(whole.size(), kMaxLine));
    if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) continue;
    std::string problem;
    if (apply_line(line, settings, problem)) continue;
    if (valid && why) *why = "line " + std::to_string(number) + ": " + problem;
    valid = false;
  }
  return valid;
}

}  // namespace kit
