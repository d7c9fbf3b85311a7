#include "relay/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "kit/bbsfiles/fields.h"
#include "kit/bbsfiles/numbers.h"
#include "kit/sys/fileutil.h"

namespace relay {

namespace {

constexpr size_t kMaxSettingsFile = 64 * 1024;

// Blanks and tabs, and a CR at the end too: a node list also comes from a
// command's arguments, not only from a line of the file.
std::string_view trim(std::string_view s) { return kit::trim(s, " \t", " \t\r"); }

std::optional<int> small_number(std::string_view s) { return kit::digits_only(s, 6); }

struct Keyword {
  const char* name;
  const char* example;
};

const Keyword kKeywords[] = {
    {"DATABASE", "DATABASE /bbs/veldon/VELDONDB.ASE"},
    {"BROKER", "BROKER mqtts://broker.example.net:8883"},
    {"NETWORK", "NETWORK pubnet"},
    {"BOARD", "BOARD alpha"},
    {"NAME", "NAME Alpha BBS"},
    {"NODES", "NODES 1-4"},
    {"USER", "USER alpha"},
    {"CLIENTPASSWORDFILE", "CLIENTPASSWORDFILE /etc/veldon/relay.password"},
    {"CAFILE", "CAFILE /etc/veldon/ca.crt"},
    {"KEEPALIVE", "KEEPALIVE 5"},
    {"HEARTBEAT", "HEARTBEAT 10"},
    {"SILENT", "SILENT 30"},
    {"STATEDIR", "STATEDIR /var/lib/veldon-relay"},
    {"SEATSERVER", "SEATSERVER https://seats.example.net:2379"},
    {"SEATCAFILE", "SEATCAFILE /etc/veldon/seats-ca.crt"},
    {"SEATPASSWORDFILE", "SEATPASSWORDFILE /etc/veldon/seats.password"},
};

// Returns a pointer into kKeywords, not a copy, because the caller subtracts the table's start
// from it to get the index.
const Keyword* find_keyword(std::string_view word) {
  for (const Keyword& k : kKeywords)
    if (kit::equal_ignore_case(word, k.name)) return &k;
  return nullptr;
}

std::string keyword_list() {
  std::string s;
  for (const Keyword& k : kKeywords) {
    if (!s.empty()) s += ", ";
    s += k.name;
  }
  return s;
}

}  // namespace

// The names become levels of MQTT topics, where '/', '+' and '#' have a meaning of their own, so
// the accepted characters are listed rather than the refused ones.
bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Takes one piece between commas at a time: "0-2,7" sets 0, 1 and 2 and then 7. An empty piece, as
// in "1,,3" or after a last comma, refuses the whole list, and so does a range that runs
// backwards, like "3-1". A node given twice does no harm.
std::optional<NodeSet> parse_node_list(std::string_view s) {
  NodeSet set;
  if (trim(s).empty()) return std::nullopt;
  while (true) {
    const size_t comma = s.find(',');
    // With no comma left, find gives npos and substr takes the rest; the dash below works the same
    // way.
    std::string_view part = trim(s.substr(0, comma));
    const size_t dash = part.find('-');
    const auto first = small_number(trim(part.substr(0, dash)));
    const auto last = dash == std::string_view::npos ? first : small_number(trim(part.substr(dash + 1)));
    if (!first || !last || *first > *last || *last >= kPubNodes) return std::nullopt;
    for (int n = *first; n <= *last; ++n) set.set(static_cast<size_t>(n));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return set;
}

// Joins neighbours into ranges. For nodes 1, 2, 3, 4 and 6, m runs from 1 to 4 and gives "1-4",
// then n goes on at 5, which is not set, and 6 adds ",6". An empty set gives an empty text.
std::string node_list_text(const NodeSet& s) {
  std::string out;
  for (int n = 0; n < kPubNodes;) {
    if (!s.test(static_cast<size_t>(n))) {
      ++n;
      continue;
    }
    int m = n;
    while (m + 1 < kPubNodes && s.test(static_cast<size_t>(m + 1))) ++m;
    if (!out.empty()) out += ',';
    out += std::to_string(n);
    if (m > n) out += "-" + std::to_string(m);
    n = m + 1;
  }
  return out;
}

std::optional<BrokerAddress> parse_broker(std::string_view s, std::string* why) {
  const std::string_view given = s;
  BrokerAddress a;
  if (s.substr(0, 7) == "mqtt://") {
    s.remove_prefix(7);
  } else if (s.substr(0, 8) == "mqtts://") {
    a.tls = true;
    s.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  a.port = a.tls ? 8883 : 1883;
  const auto hp = kit::split_host_port(s);  // [::1]:1883
  if (!hp) return std::nullopt;
  // Split at its last colon, fd00::17 would be host fd00: and port 17.
  if (!hp->bracketed && hp->host.find(':') != std::string_view::npos) {
    if (why) {
      *why = "BROKER " + std::string(given).substr(0, 60) + " holds an IPv6 address without brackets: write it as " +
             (a.tls ? "mqtts://[" : "mqtt://[") + std::string(s).substr(0, 45) + "]:" + std::to_string(a.port);
    }
    return std::nullopt;
  }
  if (hp->has_port) {
    const auto p = kit::port_number(hp->port, 6);
    if (!p) return std::nullopt;
    a.port = *p;
  }
  const std::string_view host = hp->host;
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return std::nullopt;
  }
  a.host = std::string(host);
  return a;
}

std::optional<std::vector<SeatEndpoint>> parse_seat_servers(std::string_view s, std::string* why) {
  std::vector<SeatEndpoint> out;
  auto bad = [&](std::string_view one, const std::string& what) {
    if (why) *why = "SEATSERVER " + std::string(one).substr(0, 60) + " " + what;
    return std::nullopt;
  };
  while (true) {
    const size_t comma = s.find(',');
    const std::string_view one = trim(s.substr(0, comma));
    std::string_view rest = one;
    SeatEndpoint e;
    if (rest.substr(0, 8) == "https://") {
      e.tls = true;
      rest.remove_prefix(8);
    } else if (rest.substr(0, 7) == "http://") {
      rest.remove_prefix(7);
    } else {
      return bad(one, "is not https://host:port (or http://127.0.0.1:port on this machine)");
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto hp = kit::split_host_port(rest);
    if (!hp || !hp->has_port || hp->host.empty()) return bad(one, "needs a host and a port, like https://seats.example.net:2379");
    if (!hp->bracketed && hp->host.find(':') != std::string_view::npos)
      return bad(one, "holds an IPv6 address without brackets: write it like https://[fd00::17]:2379");
    const auto p = kit::port_number(hp->port, 6);
    if (!p) return bad(one, "has no port number from 1 to 65535");
    for (char c : hp->host) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == ':' || c == '_';
      if (!ok) return bad(one, "has a host name with a character no host name has");
    }
    e.host = std::string(hp->host);
    e.port = *p;
    if (!e.tls && !is_loopback_host(e.host))
      return bad(one, "is plain http:// to a machine that is not this one: use https:// with SEATCAFILE");
    const std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
    e.url = std::string(e.tls ? "https://" : "http://") + host + ":" + std::to_string(e.port);
    out.push_back(e);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (out.size() > 9) return bad(s, "lists more than 9 members; a seat cluster has 1, 3 or 5");
  return out;
}

// Judges the text alone, without a name lookup. parse_relay_config relies on it to decide whether
// a password may go over a connection without TLS, so in doubt the answer is false.
bool is_loopback_host(std::string_view host) {
  if (kit::equal_ignore_case(host, "localhost") || host == "::1") return true;
  // 127.0.0.0/8
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  for (size_t at = 0; at <= host.size();) {
    size_t dot = host.find('.', at);
    if (dot == std::string_view::npos) dot = host.size();
    const auto v = small_number(host.substr(at, dot - at));
    if (!v || *v > 255) return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// One keyword's value into the settings; what is wrong with it, or empty.
std::string take_setting(RelayConfig& c, const Keyword& k, std::string_view value) {
  const std::string key = k.name;
  const std::string example = std::string(" (for example: ") + k.example + ")";
  if (key == "DATABASE") {
    c.database = std::string(value);
  } else if (key == "BROKER") {
    std::string why;
    const auto b = parse_broker(value, &why);
    if (!b && !why.empty()) return why;
    if (!b) return "BROKER " + std::string(value).substr(0, 60) + " is not mqtt://host:port or mqtts://host:port" + example;
    c.broker = *b;
  } else if (key == "NETWORK" || key == "BOARD" || key == "USER") {
    if (!valid_name(value))
      return key + " " + std::string(value).substr(0, 60) + " is not a name: use 1 to 64 letters, digits, '-' and '_'" +
             example;
    // A board's subtree pattern veldon/<network>/<board>/# also matches the
    // topic veldon/<network>/<board> itself, so a board named seats could
    // write the seat map.
    if (key == "BOARD" && value == "seats")
      return "BOARD seats is the name of the network's seat map; choose another name";
    (key == "NETWORK" ? c.network : key == "BOARD" ? c.board : c.user) = std::string(value);
  } else if (key == "NAME") {
    c.name = std::string(value.substr(0, 60));
  } else if (key == "NODES") {
    if (kit::equal_ignore_case(value, "ANY")) {
      c.nodes_any = true;
      return {};
    }
    const auto s = parse_node_list(value);
    if (!s) return "NODES " + std::string(value).substr(0, 60) + " is not a list of pub nodes 0 to 9 like 1-4 or 1,3,5, or ANY";
    c.nodes = *s;
  } else if (key == "CLIENTPASSWORDFILE") {
    c.password_file = std::string(value);
  } else if (key == "SEATSERVER") {
    std::string why;
    const auto v = parse_seat_servers(value, &why);
    if (!v) return why + example;
    c.seat_servers = *v;
  } else if (key == "SEATCAFILE") {
    c.seat_cafile = std::string(value);
  } else if (key == "SEATPASSWORDFILE") {
    c.seat_password_file = std::string(value);
  } else if (key == "CAFILE") {
    c.cafile = std::string(value);
  } else if (key == "STATEDIR") {
    c.statedir = std::string(value);
  } else {
    const auto v = small_number(value);
    int lo = 1, hi = 3600;
    if (key == "KEEPALIVE") lo = 5;
    if (!v || *v < lo || *v > hi)
      return key + " " + std::string(value).substr(0, 20) + " is not a number of seconds from " + std::to_string(lo) +
             " to " + std::to_string(hi) + example;
    (key == "KEEPALIVE" ? c.keepalive : key == "HEARTBEAT" ? c.heartbeat : c.silent) = *v;
  }
  return {};
}

struct Fault {
  int line;
  std::string what;
};

// The checks of the settings as a whole, once every line is read.
std::optional<Fault> check_settings(const RelayConfig& c, ConfigUse use, const std::function<int(const char*)>& line_for) {
  auto missing = [](const char* name) {
    return Fault{0, std::string("no ") + name + " line; add one like " + find_keyword(name)->example};
  };
  if (use == ConfigUse::relay && c.database.empty()) return missing("DATABASE");
  if (c.broker.host.empty()) return missing("BROKER");
  if (c.network.empty()) return missing("NETWORK");
  if (use == ConfigUse::relay) {
    if (c.board.empty()) return missing("BOARD");
    if (c.nodes.none() && !c.nodes_any) return missing("NODES");
    if (c.nodes_any && c.seat_servers.empty())
      return Fault{line_for("NODES"), "NODES ANY needs the seats kept in etcd: add a line like " +
                                          std::string(find_keyword("SEATSERVER")->example) + " or give NODES like 1-4"};
    if (!c.user.empty() && c.user != c.board)
      return Fault{line_for("USER"), "USER " + c.user + " differs from BOARD " + c.board +
                                         "; the broker's user of a board is the board's name (USER " + c.board + ")"};
  }
  if (!c.password_file.empty() && c.user.empty())
    return Fault{line_for("CLIENTPASSWORDFILE"),
                 "a password needs a USER line; add one like USER " + (c.board.empty() ? std::string("admin") : c.board)};
  if (!c.password_file.empty() && !c.broker.tls && !is_loopback_host(c.broker.host))
    return Fault{line_for("BROKER"), "a password is never sent over mqtt:// to " + c.broker.host +
                                         ", which is not this machine; use mqtts:// with CAFILE"};
  if (!c.cafile.empty() && !c.broker.tls)
    return Fault{line_for("CAFILE"), "CAFILE is for an mqtts:// BROKER; use mqtts://" + c.broker.host + ":8883 or drop CAFILE"};
  const bool seat_tls = std::any_of(c.seat_servers.begin(), c.seat_servers.end(), [](const SeatEndpoint& e) { return e.tls; });
  if (!c.seat_cafile.empty() && c.seat_servers.empty())
    return Fault{line_for("SEATCAFILE"), "SEATCAFILE is for a SEATSERVER; add one like " +
                                             std::string(find_keyword("SEATSERVER")->example) + " or drop SEATCAFILE"};
  if (!c.seat_cafile.empty() && !seat_tls)
    return Fault{line_for("SEATCAFILE"), "SEATCAFILE is for an https:// SEATSERVER; use https:// or drop SEATCAFILE"};
  if (!c.seat_password_file.empty() && c.seat_servers.empty())
    return Fault{line_for("SEATPASSWORDFILE"), "SEATPASSWORDFILE is for a SEATSERVER; add one like " +
                                                   std::string(find_keyword("SEATSERVER")->example) +
                                                   " or drop SEATPASSWORDFILE"};
  if (c.silent <= c.heartbeat)
    return Fault{line_for("SILENT") ? line_for("SILENT") : line_for("HEARTBEAT"),
                 "SILENT " + std::to_string(c.silent) + " must be longer than HEARTBEAT " + std::to_string(c.heartbeat) +
                     " (the defaults are 30 and 10)"};
  return std::nullopt;
}

ConfigResult parse_relay_config(std::string_view text, const std::string& file, ConfigUse use) {
  ConfigResult out;
  RelayConfig c;
  c.file = file;
  std::vector<std::string> seen;
  auto fail = [&](int line, const std::string& what) {
    out.error = file + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + what;
    return out;
  };
  if (text.find('\0') != std::string_view::npos) return fail(0, "holds NUL bytes; it must be a text file of keyword lines");
  const std::vector<std::string> lines = kit::text_lines(kit::without_utf8_bom(text));
  int line_no = 0;
  std::vector<int> line_of(std::size(kKeywords), 0);
  for (const std::string& raw : lines) {
    ++line_no;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    size_t sp = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, sp);
    const std::string_view value = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp));
    const Keyword* k = find_keyword(word);
    if (!k) return fail(line_no, "unknown keyword " + std::string(word).substr(0, 40) + "; the keywords are " + keyword_list());
    const size_t index = static_cast<size_t>(k - kKeywords);
    if (line_of[index] != 0)
      return fail(line_no, std::string(k->name) + " is given twice (first on line " + std::to_string(line_of[index]) +
                               "); keep one");
    line_of[index] = line_no;
    if (value.empty()) return fail(line_no, std::string(k->name) + " has no value; write it as " + k->example);
    if (const std::string e = take_setting(c, *k, value); !e.empty()) return fail(line_no, e);
  }
  auto line_for = [&](const char* name) {
    for (size_t i = 0; i < std::size(kKeywords); ++i)
      if (std::strcmp(kKeywords[i].name, name) == 0) return line_of[i];
    return 0;
  };
  if (const auto f = check_settings(c, use, line_for)) return fail(f->line, f->what);
  if (c.name.empty()) c.name = c.board;
  out.config = c;
  return out;
}

ConfigResult read_relay_config(const std::string& file, ConfigUse use) {
  // Opened first just for errno, which lets the message give the reason; the result of read_file
  // is then reported with a more general text.
  const int fd = kit::open_regular_file(file);
  if (fd < 0) {
    ConfigResult r;
    r.error = file + ": cannot be read: " + std::strerror(errno);
    return r;
  }
  ::close(fd);
  const auto text = kit::read_file(file, kMaxSettingsFile);
  if (!text) {
    ConfigResult r;
    r.error = file + ": cannot be read, or larger than " + std::to_string(kMaxSettingsFile) + " bytes";
    return r;
  }
  return parse_relay_config(*text, file, use);
}

Secret read_password_file(const std::string& path) {
  Secret s;
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO. The checks below use fstat on
  // this descriptor, so they speak of the same file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    s.error = "password file " + path + " cannot be read: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    s.error = "password file " + path + " is not a regular file";
    return s;
  }
  // One permission bit for group or others is enough to refuse, be it read, write or execute; 0640
  // is reported as mode 640.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    ::close(fd);
    s.error = "password file " + path + " may be read by others (mode " + std::to_string((st.st_mode >> 6) & 7) +
              std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + "); run chmod 600 " + path;
    return s;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    if (text.size() > 64 * 1024) break;
  }
  ::close(fd);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  // An empty first line is an error even when text follows on later lines. Blanks are kept as part
  // of the password.
  if (text.empty()) {
    s.error = "password file " + path + " holds no password on its first line";
    return s;
  }
  s.password = text;
  return s;
}

}  // namespace relay
