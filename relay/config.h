// The relay's settings file: keyword lines like VELDON.CTL, one keyword and
// its value per line, ';' or '#' comments, keywords in any case.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr int kPubNodes = 10;
using NodeSet = std::bitset<kPubNodes>;

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 0;
};

// One etcd member of the seat servers: https://host:port, or http:// on
// this machine only.
struct SeatEndpoint {
  bool tls = false;
  std::string host;
  int port = 0;
  std::string url;  // scheme://host:port, IPv6 in brackets
};

struct RelayConfig {
  std::string file;  // where it was read from, for messages
  std::string database;
  BrokerAddress broker;
  std::string network;
  std::string board;
  std::string name;  // the BBS's name in the info; the board's when not set
  NodeSet nodes;
  bool nodes_any = false;  // NODES ANY: the doors take seats at entry
  std::string user;
  std::string password_file;
  std::string cafile;
  std::string statedir;  // where the instance file is kept; empty: systemd's state directory, else the pub's
  std::vector<SeatEndpoint> seat_servers;  // SEATSERVER; none: no seats in etcd
  std::string seat_cafile;
  std::string seat_password_file;
  int keepalive = 5;
  int heartbeat = 10;
  int silent = 30;
};

// What the settings are for: a relay, or the seats command run with an
// admin's settings (no board, a user of any name).
enum class ConfigUse { relay, admin };

// Letters, digits, '-' and '_', 1 to 64 of them.
bool valid_name(std::string_view s);
// "1-4", "1,3,5", "0-2,7": nodes 0 to 9; nothing on junk.
std::optional<NodeSet> parse_node_list(std::string_view s);
// "1-4,6" in ascending order.
std::string node_list_text(const NodeSet& s);
// mqtt://host:port or mqtts://host:port (port defaults 1883 and 8883), an
// IPv6 address in brackets (mqtt://[::1]:1883). Nothing on junk; why, when
// given, names the fix of an IPv6 address without brackets.
std::optional<BrokerAddress> parse_broker(std::string_view s, std::string* why = nullptr);
bool is_loopback_host(std::string_view host);
// SEATSERVER's list: https://host:port or http://host:port (loopback only),
// comma-separated. Nothing on junk; why names what is wrong.
std::optional<std::vector<SeatEndpoint>> parse_seat_servers(std::string_view s, std::string* why);

// Either the settings or one line naming the file, the line and the fix.
struct ConfigResult {
  std::optional<RelayConfig> config;
  std::string error;
};
ConfigResult parse_relay_config(std::string_view text, const std::string& file, ConfigUse use);
ConfigResult read_relay_config(const std::string& file, ConfigUse use);

// The relay's broker password: the file's first line without CR and LF.
// A file that group or others may read is refused.
struct Secret {
  std::optional<std::string> password;
  std::string error;
};
Secret read_password_file(const std::string& path);

}  // namespace relay
