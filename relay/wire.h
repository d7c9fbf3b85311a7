// What travels over the broker: topic names, the node payload's header and
// the JSON of a board's info and of the seat map. Other programs read these
// topics too, so their form changes only with a new format version.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/config.h"

namespace relay {

// Node payload: "VLDR", format version 1, instance (big-endian: the wall
// clock's microseconds at the relay's start, always above its last run's),
// counter
// (big-endian, grows with every publish), then the record's bytes.
inline constexpr size_t kHeaderSize = 21;
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr size_t kMaxInfoBytes = 4096;

struct Stamp {
  uint64_t instance = 0;
  uint64_t counter = 0;
  auto operator<=>(const Stamp&) const = default;
};

std::string encode_node_payload(const Stamp& s, const uint8_t* record, size_t size);

struct NodePayload {
  Stamp stamp;
  std::string_view record;  // into the payload given
};
// Nothing when the payload is no header of this format followed by exactly
// record_size bytes.
std::optional<NodePayload> decode_node_payload(std::string_view payload, size_t record_size);

// Node change, on the node's own topic and never retained: "VLDR", format
// version 2, instance, counter (8 bytes each, big-endian, as a whole
// record's), back (2 bytes, big-endian, 1 or more: the record it applies to
// is the one of counter - back), then runs of changed bytes, each its skip
// from the end of the run before (from the record's start for the first;
// 7 bits a byte, low bits first, the top bit set on all but the last), its
// length (1 byte, 1 to 255) and the bytes.
inline constexpr uint8_t kChangeVersion = 2;
inline constexpr size_t kChangeHeaderSize = 23;
inline constexpr size_t kMaxRun = 255;
inline constexpr uint64_t kMaxBack = 65535;

// The change that makes record to of record from (both of one size); base
// is below s.counter by at most kMaxBack.
std::string encode_node_change(const Stamp& s, uint64_t base, std::string_view from, std::string_view to);

struct NodeChange {
  Stamp stamp;
  uint64_t base = 0;
  std::string_view runs;  // into the payload given
};
// True when the payload starts as a change (whatever follows).
bool is_node_change(std::string_view payload);
// Nothing when the payload is no change header.
std::optional<NodeChange> decode_node_change(std::string_view payload);
// The record the runs make of base; nothing when a run is cut short, empty
// or writes past the record.
std::optional<std::string> apply_runs(std::string_view runs, std::string_view base);

// The topics of one network: the one place that spells their layout.
struct Topics {
  std::string network;
  std::string prefix() const { return "veldon/" + network + "/"; }
  std::string info(const std::string& board) const { return prefix() + board + "/info"; }
  std::string node(const std::string& board, int n) const { return prefix() + board + "/node/" + std::to_string(n); }
  std::string seats() const { return prefix() + "seats"; }
  std::string all() const { return prefix() + "#"; }
  std::string board_all(const std::string& board) const { return prefix() + board + "/#"; }
};

struct TopicName {
  enum Kind { info, node, seats, other } kind = other;
  std::string board;
  int node_number = -1;
};
TopicName parse_topic(const Topics& t, std::string_view topic);

struct Info {
  bool online = false;
  NodeSet nodes;
  int record = 0;
  std::string name;
  std::string version;
  uint64_t instance = 0;
  uint64_t beat = 0;
  uint64_t time = 0;  // wall-clock seconds when sent, for the age status shows
  uint64_t heartbeat = 0;  // seconds between the board's heartbeats; 0 when not told (an older relay)
};
std::string encode_info(const Info& i);
// Nothing for junk: not JSON, not an object, a field of the wrong type or
// out of range, too long. Keys it does not know are ignored.
std::optional<Info> decode_info(std::string_view payload);

// Pub node to board.
using SeatMap = std::array<std::string, kPubNodes>;  // empty: nobody's seat
std::string encode_seats(const SeatMap& m);
std::optional<SeatMap> decode_seats(std::string_view payload);
// "1-4=alpha" "5-6=beta" from the seats command; an error text on junk.
struct SeatArgs {
  std::optional<SeatMap> map;
  std::string error;
};
SeatArgs parse_seat_args(const std::vector<std::string>& args);

}  // namespace relay
