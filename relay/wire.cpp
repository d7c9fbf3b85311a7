#include "relay/wire.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace relay {

using nlohmann::json;

namespace {

// Most significant byte first, whatever the machine's own byte order: 0x0102 becomes six zero
// bytes, then 01 and 02.
void put_be64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reads exactly 8 bytes, so the caller must have checked the length. The pointer is unsigned
// because a plain char of 0x80 or more could sign-extend and spoil the upper bits.
uint64_t get_be64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Our numbers in JSON: whole, not negative, within 2^53 so that every JSON
// reader keeps them exact.
std::optional<uint64_t> whole_number(const json& j) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v <= (uint64_t{1} << 53)) return v;
    return std::nullopt;
  }
  // The parser stores integers without a minus sign as unsigned, so parsed text gets here only
  // with one: -3 gives nullopt, -0 gives 0. A number like 3.0 is a float and is refused below.
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<json> parse_object(std::string_view payload) {
  // Checked before parsing, so an oversized payload costs no parsing work.
  if (payload.size() > kMaxInfoBytes) return std::nullopt;
  // The false turns off exceptions; bad JSON, an empty payload included, comes back as a discarded
  // value.
  json j = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

// Layout: bytes 0-3 the mark, 4 the version, 5-12 the instance, 13-20 the counter, the record from
// 21 on. decode_node_payload reads these same offsets, so change both together.
std::string encode_node_payload(const Stamp& s, const uint8_t* record, size_t size) {
  std::string out = "VLDR";
  out.push_back(static_cast<char>(kFormatVersion));
  put_be64(out, s.instance);
  put_be64(out, s.counter);
  out.append(reinterpret_cast<const char*>(record), size);
  return out;
}

std::optional<NodePayload> decode_node_payload(std::string_view p, size_t record_size) {
  // The exact length comes first because the fixed offsets below rely on it. A payload with extra
  // bytes is refused as well.
  if (p.size() != kHeaderSize + record_size) return std::nullopt;
  if (p.substr(0, 4) != "VLDR" || static_cast<uint8_t>(p[4]) != kFormatVersion) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(p.data());
  NodePayload out;
  out.stamp.instance = get_be64(u + 5);
  out.stamp.counter = get_be64(u + 13);
  out.record = p.substr(kHeaderSize);
  return out;
}

namespace {

void put_run(std::string& out, std::string_view to, size_t& end, size_t at, size_t len) {
  while (len > 0) {
    const size_t n = std::min(len, kMaxRun);
    size_t skip = at - end;
    do {
      const unsigned char low = skip & 0x7F;
      skip >>= 7;
      out.push_back(static_cast<char>(low | (skip ? 0x80 : 0)));
    } while (skip);
    out.push_back(static_cast<char>(n));
    out.append(to.substr(at, n));
    at += n;
    len -= n;
    end = at;
  }
}

}  // namespace

std::string encode_node_change(const Stamp& s, uint64_t base, std::string_view from, std::string_view to) {
  std::string out = "VLDR";
  out.push_back(static_cast<char>(kChangeVersion));
  put_be64(out, s.instance);
  put_be64(out, s.counter);
  const uint64_t back = s.counter - base;
  out.push_back(static_cast<char>((back >> 8) & 0xFF));
  out.push_back(static_cast<char>(back & 0xFF));
  const size_t size = std::min(from.size(), to.size());
  // A gap of a byte or two costs no more than a run's header: it joins the
  // runs on either side.
  size_t i = 0, end = 0;
  while (i < size) {
    if (from[i] == to[i]) {
      ++i;
      continue;
    }
    const size_t start = i;
    size_t last = i + 1;
    for (size_t j = last; j < size; ++j) {
      if (from[j] != to[j]) last = j + 1;
      else if (j - last >= 2) break;
    }
    put_run(out, to, end, start, last - start);
    i = last;
  }
  return out;
}

bool is_node_change(std::string_view p) {
  return p.size() >= 5 && p.substr(0, 4) == "VLDR" && static_cast<uint8_t>(p[4]) == kChangeVersion;
}

std::optional<NodeChange> decode_node_change(std::string_view p) {
  if (!is_node_change(p) || p.size() < kChangeHeaderSize) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(p.data());
  NodeChange c;
  c.stamp.instance = get_be64(u + 5);
  c.stamp.counter = get_be64(u + 13);
  const uint64_t back = (uint64_t{u[21]} << 8) | u[22];
  if (back == 0 || back > c.stamp.counter) return std::nullopt;
  c.base = c.stamp.counter - back;
  c.runs = p.substr(kChangeHeaderSize);
  return c;
}

std::optional<std::string> apply_runs(std::string_view runs, std::string_view base) {
  std::string out(base);
  const auto* u = reinterpret_cast<const unsigned char*>(runs.data());
  size_t k = 0, end = 0;
  while (k < runs.size()) {
    size_t skip = 0;
    int shift = 0;
    while (true) {
      if (k >= runs.size() || shift > 14) return std::nullopt;
      const unsigned char b = u[k++];
      skip |= static_cast<size_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
    }
    if (k >= runs.size()) return std::nullopt;
    const size_t len = u[k++];
    if (len == 0 || runs.size() - k < len || skip > out.size() - end || out.size() - end - skip < len)
      return std::nullopt;
    const size_t at = end + skip;
    out.replace(at, len, runs.substr(k, len));
    k += len;
    end = at + len;
  }
  return out;
}

TopicName parse_topic(const Topics& t, std::string_view topic) {
  TopicName out;
  const std::string prefix = t.prefix();
  if (topic.substr(0, prefix.size()) != prefix) return out;
  topic.remove_prefix(prefix.size());
  if (topic == "seats") {
    out.kind = TopicName::seats;
    return out;
  }
  const size_t slash = topic.find('/');
  if (slash == std::string_view::npos) return out;
  const std::string_view board = topic.substr(0, slash);
  const std::string_view rest = topic.substr(slash + 1);
  if (!valid_name(board)) return out;
  if (rest == "info") {
    out.kind = TopicName::info;
  } else if (rest.size() == 6 && rest.substr(0, 5) == "node/" && rest[5] >= '0' && rest[5] <= '9') {
    out.kind = TopicName::node;
    out.node_number = rest[5] - '0';
  } else {
    return out;
  }
  out.board = std::string(board);
  return out;
}

std::string encode_info(const Info& i) {
  json j;
  j["online"] = i.online;
  json nodes = json::array();
  for (int n = 0; n < kPubNodes; ++n)
    if (i.nodes.test(static_cast<size_t>(n))) nodes.push_back(n);
  j["nodes"] = nodes;
  j["record"] = i.record;
  j["name"] = i.name;
  j["version"] = i.version;
  j["instance"] = i.instance;
  j["beat"] = i.beat;
  j["time"] = i.time;
  if (i.heartbeat != 0) j["heartbeat"] = i.heartbeat;
  // A name that is no UTF-8 goes out with replacement characters, not as
  // an exception.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Info> decode_info(std::string_view payload) {
  const auto j = parse_object(payload);
  if (!j) return std::nullopt;
  Info i;
  const auto online = j->find("online");
  if (online == j->end() || !online->is_boolean()) return std::nullopt;
  i.online = online->get<bool>();
  const auto nodes = j->find("nodes");
  if (nodes != j->end()) {
    if (!nodes->is_array() || nodes->size() > static_cast<size_t>(kPubNodes)) return std::nullopt;
    for (const json& n : *nodes) {
      const auto v = whole_number(n);
      if (!v || *v >= static_cast<uint64_t>(kPubNodes)) return std::nullopt;
      i.nodes.set(static_cast<size_t>(*v));
    }
  } else if (i.online) {
    return std::nullopt;
  }
  const auto record = j->find("record");
  if (record != j->end()) {
    const auto v = whole_number(*record);
    if (!v || *v > 100000) return std::nullopt;
    i.record = static_cast<int>(*v);
  } else if (i.online) {
    return std::nullopt;
  }
  for (const char* key : {"name", "version"}) {
    const auto s = j->find(key);
    if (s == j->end()) continue;
    if (!s->is_string()) return std::nullopt;
    const std::string v = s->get<std::string>();
    if (v.size() > 200) return std::nullopt;
    (std::strcmp(key, "name") == 0 ? i.name : i.version) = v;
  }
  for (const char* key : {"instance", "beat", "time", "heartbeat"}) {
    const auto s = j->find(key);
    if (s == j->end()) continue;
    const auto v = whole_number(*s);
    if (!v) return std::nullopt;
    (std::strcmp(key, "instance") == 0 ? i.instance
     : std::strcmp(key, "beat") == 0   ? i.beat
     : std::strcmp(key, "time") == 0   ? i.time
                                       : i.heartbeat) = *v;
  }
  return i;
}

std::string encode_seats(const SeatMap& m) {
  // Starts as an object because a default json is null: an empty map must go out as {}, which
  // decode_seats accepts.
  json j = json::object();
  for (int n = 0; n < kPubNodes; ++n)
    if (!m[static_cast<size_t>(n)].empty()) j[std::to_string(n)] = m[static_cast<size_t>(n)];
  return j.dump();
}

std::optional<SeatMap> decode_seats(std::string_view payload) {
  const auto j = parse_object(payload);
  if (!j) return std::nullopt;
  SeatMap m;
  for (auto it = j->begin(); it != j->end(); ++it) {
    const std::string& key = it.key();
    // One digit only, which bounds the index below to 0-9.
    if (key.size() != 1 || key[0] < '0' || key[0] > '9') return std::nullopt;
    if (!it->is_string()) return std::nullopt;
    const std::string board = it->get<std::string>();
    if (!valid_name(board)) return std::nullopt;
    m[static_cast<size_t>(key[0] - '0')] = board;
  }
  return m;
}

SeatArgs parse_seat_args(const std::vector<std::string>& args) {
  SeatArgs out;
  SeatMap m;
  if (args.empty()) {
    out.error = "no seats given; write them like 1-4=alpha 5-6=beta";
    return out;
  }
  for (const std::string& a : args) {
    const size_t eq = a.find('=');
    // Without an equals sign nodes stays empty, so the check below reports the argument.
    const auto nodes = eq == std::string::npos ? std::nullopt : parse_node_list(a.substr(0, eq));
    const std::string board = eq == std::string::npos ? std::string() : a.substr(eq + 1);
    if (!nodes || !valid_name(board)) {
      out.error = "seat " + a.substr(0, 80) + " is not NODES=BOARD like 1-4=alpha";
      return out;
    }
    for (int n = 0; n < kPubNodes; ++n) {
      if (!nodes->test(static_cast<size_t>(n))) continue;
      std::string& seat = m[static_cast<size_t>(n)];
      // Repeating a node for the same board is fine; 1-4=alpha 3=beta fails on node 3.
      if (!seat.empty() && seat != board) {
        out.error = "node " + std::to_string(n) + " is given to both " + seat + " and " + board;
        return out;
      }
      seat = board;
    }
  }
  // Set only after every argument passed, so an error never comes with a partial map.
  out.map = m;
  return out;
}

}  // namespace relay
