// What travels over the broker: the node payload's header and its order,
// topics, the info and the seat map.
#include <gtest/gtest.h>

#include <string>

#include "relay/wire.h"

namespace relay {
namespace {

std::string record_of(size_t size, char fill) { return std::string(size, fill); }

TEST(RelayWire, NodePayloadIsTheHeaderThenTheRecordBytesExactly) {
  const std::string rec = record_of(1084, '\x07');
  // The two numbers use different bytes in every position, so a swapped pair or a reversed byte
  // order would show in the comparisons below.
  const std::string p = encode_node_payload({0x0102030405060708ULL, 0x1112131415161718ULL},
                                            reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
  // 21 is four bytes of magic, one of format and eight each for instance and counter, which makes
  // 1105 bytes with this record.
  ASSERT_EQ(p.size(), 21u + 1084u);
  EXPECT_EQ(p.substr(0, 4), "VLDR");
  EXPECT_EQ(static_cast<uint8_t>(p[4]), 1);
  // Big-endian: the instance start, then the counter.
  EXPECT_EQ(p.substr(5, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(p.substr(13, 8), std::string("\x11\x12\x13\x14\x15\x16\x17\x18", 8));
  EXPECT_EQ(p.substr(21), rec);
  const auto d = decode_node_payload(p, 1084);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->stamp.instance, 0x0102030405060708ULL);
  EXPECT_EQ(d->stamp.counter, 0x1112131415161718ULL);
  EXPECT_EQ(d->record, rec);
}

TEST(RelayWire, PayloadsThatAreNotOfTheFormatAreRefused) {
  const std::string rec = record_of(1084, '\0');
  // This accepted payload is 1105 bytes long. With one byte added it is 1106, exactly the length a
  // 1085-byte record would give, so the record size passed to the decoder has to settle it.
  const std::string good = encode_node_payload({1, 1}, reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"the other edition's record", good + "x"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a bare record", rec},
      {"no magic", "XLDR" + good.substr(4)},
      {"format 2", good.substr(0, 4) + "\x02" + good.substr(5)},
      {"empty", ""},
      {"megabytes", std::string(4 << 20, 'V')},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_node_payload(c.payload, 1084)) << c.what;
  // The unchanged payload decodes, which shows that it is the changes that are refused above. The
  // same bytes fail when 1085 is expected: the caller, not the payload, names the edition.
  EXPECT_TRUE(decode_node_payload(good, 1084));
  EXPECT_FALSE(decode_node_payload(good, 1085));
}

// A change is its header, then runs of skip, length and bytes; an equal
// gap of a byte or two joins the runs around it.
TEST(RelayWire, AChangeHoldsTheChangedRunsAndRemakesTheRecordExactly) {
  std::string from(1084, 'a');
  std::string to = from;
  to[10] = 'b';
  to[12] = 'c';       // a gap of one: one run 10..12
  to[100] = 'd';      // far off: a second run
  for (size_t k = 500; k < 800; ++k) to[k] = 'e';  // longer than a run holds: split
  const std::string c = encode_node_change({7, 9}, 8, from, to);
  ASSERT_GE(c.size(), kChangeHeaderSize);
  EXPECT_EQ(c.substr(0, 5), std::string("VLDR\x02", 5));
  EXPECT_EQ(c.substr(5, 8), std::string("\0\0\0\0\0\0\0\x07", 8));
  EXPECT_EQ(c.substr(13, 8), std::string("\0\0\0\0\0\0\0\x09", 8));
  EXPECT_EQ(c.substr(21, 2), std::string("\0\x01", 2));  // one counter back
  EXPECT_EQ(c.substr(23, 5), std::string("\x0a\x03" "bac", 5));
  EXPECT_EQ(c.substr(28, 3), std::string("\x57\x01" "d", 3));  // 87 past the run before
  EXPECT_EQ(c.substr(31, 3), std::string("\x8f\x03\xff", 3));  // 399 in two bytes, then 255
  EXPECT_EQ(c.substr(31 + 258, 2), std::string("\x00\x2d", 2));  // the 45 left, right after
  EXPECT_EQ(c.size(), 23u + 5 + 3 + 258 + 47);
  const auto d = decode_node_change(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->stamp, (Stamp{7, 9}));
  EXPECT_EQ(d->base, 8u);
  EXPECT_EQ(apply_runs(d->runs, from), to);
  EXPECT_EQ(decode_node_change(encode_node_change({7, 65544}, 9, from, to))->base, 9u);  // the farthest back
  // No change: no runs.
  EXPECT_EQ(encode_node_change({7, 9}, 8, from, from).size(), kChangeHeaderSize);
  // A whole record is no change, and a change no whole record.
  EXPECT_FALSE(is_node_change(encode_node_payload({7, 9}, reinterpret_cast<const uint8_t*>(to.data()), to.size())));
  EXPECT_FALSE(decode_node_payload(c, 1084));
}

TEST(RelayWire, RunsThatAreCutOrWritePastTheRecordAreRefused) {
  const std::string base(1084, 'a');
  const struct {
    std::string runs;
    bool ok;
  } cases[] = {
      {std::string("\xbb\x08\x01x", 4), true},      // the last byte, 1083
      {std::string("\xbc\x08\x01x", 4), false},     // 1084: past the end
      {std::string("\xba\x08\x03xyz", 6), false},   // 1082..1084
      {std::string("\xba\x08\x01x\x01\x01y", 7), false},  // the second run past the end
      {std::string("\xff\xff\xff\x01x", 5), false},
      {std::string("\x00\x05xy", 4), false},        // shorter than told
      {std::string("\x00", 1), false},              // a run's header cut short
      {std::string("\x80", 1), false},
      {std::string("\x00\x00", 2), false},          // an empty run
      {std::string("\x01\x01x\x00\x01y", 6), true},
      {std::string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_runs(c.runs, base).has_value(), c.ok) << c.runs.size();
  EXPECT_EQ(*apply_runs(std::string("\x01\x01x\x00\x01y", 6), base), "axy" + base.substr(3));
  const std::string head = std::string("VLDR\x02", 5) + std::string(15, '\0') + std::string("\x05", 1);  // counter 5
  EXPECT_FALSE(decode_node_change(head + std::string("\0", 1)));       // cut short
  EXPECT_FALSE(decode_node_change(head + std::string("\0\0", 2)));     // no step back
  EXPECT_FALSE(decode_node_change(head + std::string("\0\x06", 2)));   // before the first counter
  EXPECT_TRUE(decode_node_change(head + std::string("\0\x05", 2)));
}

TEST(RelayWire, StampsOrderByInstanceStartThenCounter) {
  const struct {
    Stamp a, b;
    int order;  // a against b: -1 older, 0 equal, 1 newer
  } cases[] = {
      {{5, 9}, {5, 10}, -1},   {{5, 10}, {5, 10}, 0}, {{5, 11}, {5, 10}, 1},
      {{6, 1}, {5, 999}, 1},   // a relay started later wins whatever its counter
      {{4, 999}, {5, 1}, -1},  {{1ULL << 62, 0}, {1, ~0ULL}, 1},
  };
  for (const auto& c : cases) {
    const int got = c.a < c.b ? -1 : c.a == c.b ? 0 : 1;
    EXPECT_EQ(got, c.order) << c.a.instance << "/" << c.a.counter << " vs " << c.b.instance << "/" << c.b.counter;
    // And so they travel: the header's bytes sort the same way.
    const std::string r(1084, '\0');
    const std::string pa = encode_node_payload(c.a, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    const std::string pb = encode_node_payload(c.b, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    // Bytes 5 to 20 hold both numbers, high byte first, and std::string compares chars as
    // unsigned, so text order equals numeric order. For {6, 1} against {5, 999} the eighth byte,
    // 06 against 05, decides before the counters are reached.
    const int bytes = pa.substr(5, 16) < pb.substr(5, 16) ? -1 : pa.substr(5, 16) == pb.substr(5, 16) ? 0 : 1;
    EXPECT_EQ(bytes, c.order);
  }
}

// What a board subscribes to and what its ACL must let it write, as the
// relay's log names them.
TEST(RelayWire, TopicsOfTheNetworkAndOfOneBoard) {
  const Topics t{"pubnet"};
  EXPECT_EQ(t.all(), "veldon/pubnet/#");
  EXPECT_EQ(t.board_all("alpha"), "veldon/pubnet/alpha/#");
  EXPECT_EQ(t.prefix(), "veldon/pubnet/");
}

TEST(RelayWire, Topics) {
  const Topics t{"pubnet"};
  EXPECT_EQ(t.info("alpha"), "veldon/pubnet/alpha/info");
  EXPECT_EQ(t.node("alpha", 3), "veldon/pubnet/alpha/node/3");
  EXPECT_EQ(t.seats(), "veldon/pubnet/seats");
  // A topic that is not recognised yields an empty board and node -1 along with its kind, so no
  // half-parsed values get out. Node numbers are a single digit: 9 is taken and 10 is not.
  const struct {
    const char* topic;
    TopicName::Kind kind;
    const char* board;
    int node;
  } cases[] = {
      {"veldon/pubnet/alpha/info", TopicName::info, "alpha", -1},
      {"veldon/pubnet/b_2-x/node/9", TopicName::node, "b_2-x", 9},
      {"veldon/pubnet/seats", TopicName::seats, "", -1},
      {"veldon/pubnet/alpha/node/10", TopicName::other, "", -1},
      {"veldon/pubnet/alpha/node/", TopicName::other, "", -1},
      {"veldon/pubnet/al pha/info", TopicName::other, "", -1},
      {"veldon/othernet/alpha/info", TopicName::other, "", -1},
      {"veldon/pubnet/alpha/info/x", TopicName::other, "", -1},
      {"veldon/pubnet/alpha", TopicName::other, "", -1},
  };
  for (const auto& c : cases) {
    const TopicName n = parse_topic(t, c.topic);
    EXPECT_EQ(n.kind, c.kind) << c.topic;
    EXPECT_EQ(n.board, c.board) << c.topic;
    EXPECT_EQ(n.node_number, c.node) << c.topic;
  }
}

TEST(RelayWire, InfoRoundTripAndJunk) {
  Info i;
  i.online = true;
  i.nodes.set(1);
  i.nodes.set(4);
  i.record = 1085;
  i.name = "Alpha \xff BBS";  // not UTF-8: sent with a replacement, not an exception
  i.version = "1.0.0";
  // This value needs more than 32 bits, so comparing it after the round trip shows that the JSON
  // number is not narrowed.
  i.instance = 1798158497062244ULL;
  i.beat = 7;
  const std::string text = encode_info(i);
  EXPECT_NE(text.find("\"online\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"nodes\":[1,4]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"record\":1085"), std::string::npos) << text;
  const auto back = decode_info(text);
  ASSERT_TRUE(back);
  // The name is left out of the comparison because its FF byte does not survive the replacement.
  EXPECT_EQ(back->nodes, i.nodes);
  EXPECT_EQ(back->instance, i.instance);
  EXPECT_EQ(back->beat, 7u);
  EXPECT_EQ(back->record, 1085);
  // An online info needs both nodes and record, and each node must lie in 0 to 9. The last entry
  // has only valid numbers but eleven of them, with 1 given twice, so the list as a whole is
  // checked too.
  const char* junk[] = {
      "",
      "not json",
      "[1,2]",
      "{\"online\":\"yes\",\"nodes\":[1],\"record\":1084}",
      "{\"online\":true,\"nodes\":[10],\"record\":1084}",
      "{\"online\":true,\"nodes\":[-1],\"record\":1084}",
      "{\"online\":true,\"nodes\":\"1-4\",\"record\":1084}",
      "{\"online\":true,\"record\":1084}",
      "{\"online\":true,\"nodes\":[1]}",
      "{\"online\":true,\"nodes\":[1],\"record\":1084,\"beat\":-5}",
      "{\"online\":true,\"nodes\":[1],\"record\":1084,\"name\":7}",
      "{\"online\":true,\"nodes\":[1],\"record\":1084,\"instance\":1.5}",
      "{\"online\":true,\"nodes\":[1,2,3,4,5,6,7,8,9,0,1],\"record\":1084}",
  };
  for (const char* j : junk) EXPECT_FALSE(decode_info(j)) << j;
  EXPECT_FALSE(decode_info("{\"online\":true,\"nodes\":[1],\"record\":1084,\"name\":\"" + std::string(5000, 'a') + "\"}"));
  // The will: offline, nothing else needed.
  const auto off = decode_info("{\"online\":false}");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->online);
}

TEST(RelayWire, TheInfoTellsTheHeartbeatAndOldAndNewRelaysReadEachOther) {
  Info i;
  i.online = true;
  i.nodes.set(5);
  i.record = 1084;
  i.heartbeat = 60;
  const std::string text = encode_info(i);
  EXPECT_NE(text.find("\"heartbeat\":60"), std::string::npos) << text;
  ASSERT_TRUE(decode_info(text));
  EXPECT_EQ(decode_info(text)->heartbeat, 60u);
  // An older relay's info has none: taken, the heartbeat unknown.
  const auto old = decode_info("{\"online\":true,\"nodes\":[5],\"record\":1084,\"beat\":3}");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->heartbeat, 0u);
  // Keys a later relay may add are ignored, as an older relay ignores this one.
  const auto later = decode_info("{\"online\":true,\"nodes\":[5],\"record\":1084,\"heartbeat\":20,"
                                 "\"colour\":\"blue\",\"extra\":{\"a\":[1,2]}}");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->heartbeat, 20u);
  EXPECT_FALSE(decode_info("{\"online\":true,\"nodes\":[5],\"record\":1084,\"heartbeat\":\"10\"}"));
  EXPECT_FALSE(decode_info("{\"online\":true,\"nodes\":[5],\"record\":1084,\"heartbeat\":-10}"));
}

TEST(RelayWire, SeatMapAndTheSeatsCommandsArguments) {
  const SeatArgs a = parse_seat_args({"1-4=alpha", "5-6=beta"});
  ASSERT_TRUE(a.map) << a.error;
  EXPECT_EQ(encode_seats(*a.map), "{\"1\":\"alpha\",\"2\":\"alpha\",\"3\":\"alpha\",\"4\":\"alpha\",\"5\":\"beta\",\"6\":\"beta\"}");
  const auto back = decode_seats(encode_seats(*a.map));
  ASSERT_TRUE(back);
  // The map is indexed by the node number itself, not by the number less one. Node 0 was given to
  // nobody: its entry is an empty string, and encode_seats leaves it out.
  EXPECT_EQ((*back)[4], "alpha");
  EXPECT_EQ((*back)[5], "beta");
  EXPECT_EQ((*back)[0], "");
  // Both ends of a range count, so 1-4 and 4-6 meet at node 4 and the error names that node with
  // both boards. The expected text is only searched for, so a message may carry more around it.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{}, "no seats given"},
      {{"1-4"}, "seat 1-4 is not NODES=BOARD"},
      {{"1-4=al/pha"}, "is not NODES=BOARD"},
      {{"1-12=alpha"}, "is not NODES=BOARD"},
      {{"1-4=alpha", "4-6=beta"}, "node 4 is given to both alpha and beta"},
  };
  for (const auto& c : bad) {
    const SeatArgs r = parse_seat_args(c.args);
    EXPECT_FALSE(r.map);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // Keys must be node numbers of one digit and values must be strings that can serve as board
  // names, which is why the space in "a b" refuses the map.
  for (const char* j : {"[]", "{\"10\":\"a\"}", "{\"1\":5}", "{\"1\":\"a b\"}", "{\"x\":\"a\"}", "junk"})
    EXPECT_FALSE(decode_seats(j)) << j;
}

}  // namespace
}  // namespace relay
