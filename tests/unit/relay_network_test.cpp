// The network as a relay knows it: who holds which node, the newest record
// of each, and what our slots of other boards' nodes should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pubdb/record.h"
#include "relay/network.h"

namespace relay {
namespace {

// Drives a Network as the relay of board alpha, with no broker and no real clock. A test builds a
// record, wraps it with a stamp of instance and counter, and hands it in through msg as if it came
// from the broker; it then reads the outcome from want, by way of slot, and from the collected log
// lines. Time is the number in now: moving it has no effect until it is passed in by a tick, a
// message or another call. The Claims table tests resolve_nodes, the rule for who holds a node,
// without a Network.
std::string record_bytes(const std::string& name, uint16_t seq, uint8_t active = 1) {
  veldon::NodeRecord r;
  r.active = active;
  r.sequence = seq;
  r.name = name;
  r.status = "`Chatting In the Pub'";
  r.time_left = "60";
  r.current_line = 1;
  r.lines[0] = "hi";
  std::string b(1084, '\0');
  veldon::encode_record(r, reinterpret_cast<uint8_t*>(b.data()), veldon::kPlainLayout);
  return b;
}

// Puts the stamp in front of the record. The stamp, not the sequence inside the record, is what
// the tests use to make a copy newer or older.
std::string payload(uint64_t instance, uint64_t counter, const std::string& rec) {
  return encode_node_payload({instance, counter}, reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
}

std::string info(bool online, const std::string& nodes, uint64_t instance = 50, uint64_t beat = 1, int record = 1084,
                 uint64_t heartbeat = 0) {
  Info i;
  i.online = online;
  i.nodes = parse_node_list(nodes).value_or(NodeSet());
  i.record = record;
  i.name = "X";
  i.instance = instance;
  i.beat = beat;
  i.heartbeat = heartbeat;
  return encode_info(i);
}

class Net : public ::testing::Test {
 protected:
  Net() {
    cfg.board = "alpha";
    cfg.network = "pubnet";
    cfg.nodes = *parse_node_list("1-4");
    make();
  }
  void make() {
    net = std::make_unique<Network>(cfg, 1084, 100, [this](const std::string& key, const std::string& line) {
      logs.push_back(line);
      keys.push_back(key);
    });
    net->on_connected(now);
  }
  void msg(const std::string& topic, const std::string& p, bool retained = false) {
    net->on_message("veldon/pubnet/" + topic, p, retained, now);
  }
  // The name in our slot of node n, "" for inactive.
  std::string slot(int n) {
    const SlotWant w = net->want(n);
    if (w.kind != SlotWant::record) return "";
    const veldon::NodeRecord r = veldon::decode_record(reinterpret_cast<const uint8_t*>(w.bytes.data()),
                                                       veldon::kPlainLayout);
    return r.active ? r.name : "(inactive)";
  }
  bool logged(const std::string& text) const { return count(text) > 0; }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : logs) n += l.find(text) != std::string::npos;
    return n;
  }

  RelayConfig cfg;
  std::unique_ptr<Network> net;
  std::vector<std::string> logs;
  std::vector<std::string> keys;
  double now = 1000;
};

TEST_F(Net, ARecordOfAnotherBoardsNodeIsWrittenOnceItsBoardIsKnown) {
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)), true);
  // The relay cannot yet tell whether beta holds node 5. The record is kept, not dropped, so it
  // need not be sent again once the info comes.
  EXPECT_EQ(slot(5), "");  // held until beta's info arrives
  msg("beta/info", info(true, "5-8"), true);
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_EQ(net->want(5).bytes, record_bytes("BOB", 2));  // byte for byte
  EXPECT_TRUE(logged("board beta online with nodes 5-8"));
}

TEST_F(Net, NewestStampWinsOlderAndRepeatedCopiesAreDropped) {
  msg("beta/info", info(true, "5-8"));
  // The instance is compared first and the counter only within the same instance: 49/99 loses to
  // 50/6, and 51/1 beats it. All the records carry sequence 3, so the stamp alone decides.
  const struct {
    uint64_t instance, counter;
    const char* name;
    const char* shown;
  } steps[] = {
      {50, 5, "B5", "B5"},  {50, 4, "B4", "B5"},  // older
      {50, 5, "BX", "B5"},                        // equal: a repeat
      {50, 6, "B6", "B6"},  {49, 99, "OLD", "B6"},  // an earlier run of beta's relay
      {51, 1, "NEW", "NEW"},                         // beta's relay restarted
  };
  for (const auto& s : steps) {
    msg("beta/node/5", payload(s.instance, s.counter, record_bytes(s.name, 3)));
    EXPECT_EQ(slot(5), s.shown) << s.instance << "/" << s.counter;
  }
}

TEST_F(Net, AnEmptyRetainedRecordMeansGone) {
  msg("beta/info", info(true, "5-8"));
  msg("beta/node/6", payload(50, 1, record_bytes("CY", 2)));
  ASSERT_EQ(slot(6), "CY");
  // An empty payload has no stamp to compare, and still it clears the node.
  msg("beta/node/6", "");
  EXPECT_EQ(slot(6), "");
}

struct ClaimCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> boards;  // online boards and their NODES
  const char* seats;  // "" for no seat map, else the seats command's words
  // Owner of each node 0 to 9 as seen by alpha (NODES 1-4): '-' nobody,
  // 'a' alpha, 'b' beta, 'g' gamma.
  const char* owners;
};

// One run of the test for each row of the table below.
class Claims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(Claims, WhoHoldsEachNode) {
  const ClaimCase& c = GetParam();
  std::map<std::string, NodeSet> online;
  for (const auto& [b, nodes] : c.boards) online[b] = *parse_node_list(nodes);
  std::optional<SeatMap> seats;
  // No seat map and an empty one are different things, so seats stays unset when the row has no
  // words.
  if (*c.seats) {
    std::vector<std::string> args;
    std::string w;
    // The loop has no end condition because the closing zero must be handled too: it ends the last
    // word, which has no blank after it.
    for (const char* p = c.seats;; ++p) {
      if (*p == ' ' || *p == 0) {
        if (!w.empty()) args.push_back(w);
        w.clear();
        if (*p == 0) break;
      } else {
        w += *p;
      }
    }
    seats = parse_seat_args(args).map;
    ASSERT_TRUE(seats);
  }
  // Alpha's own claim is passed apart from the online boards, so "alone" still gives it nodes 1-4.
  const NodeMap m = resolve_nodes("alpha", *parse_node_list("1-4"), seats, online);
  std::string got;
  // An owner is shown by its first letter, so boards in the table need different initials.
  for (const auto& o : m.owner) got += o.empty() ? '-' : o[0];
  EXPECT_EQ(got, c.owners) << c.name;
}

// Read each owners string by position, from node 0. Beta's 4-6 meets alpha's 1-4 at node 4, which
// gives "-aaa-bb---". With a seat map the claims no longer count: in "the seat map is the
// authority" node 4 goes to beta, though alpha lists it and beta does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Claims,
    ::testing::Values(
        ClaimCase{"two boards apart", {{"beta", "5-8"}}, "", "-aaaabbbb-"},
        ClaimCase{"a node claimed twice is nobody's", {{"beta", "4-6"}}, "", "-aaa-bb---"},
        ClaimCase{"three boards", {{"beta", "5-6"}, {"gamma", "7-9"}}, "", "-aaaabbggg"},
        ClaimCase{"a board claiming every node blanks the network", {{"beta", "0-9"}}, "", "b----bbbbb"},
        ClaimCase{"with a seat map that greedy board changes nothing", {{"beta", "0-9"}}, "1-4=alpha 5-6=beta",
                  "-aaaabb---"},
        ClaimCase{"the seat map is the authority", {{"beta", "5-8"}}, "1-3=alpha 4-8=beta", "-aaabbbbb-"},
        ClaimCase{"alone", {}, "", "-aaaa-----"}));

TEST_F(Net, ANodeClaimedByTwoIsTakenFromNeitherAndBothSidesLogIt) {
  // Overlaps alpha's 1-4 at node 4 alone, so beta's node 5 must still come through.
  msg("beta/info", info(true, "4-6"));
  msg("beta/node/4", payload(50, 1, record_bytes("BOB", 2)));
  msg("beta/node/5", payload(50, 2, record_bytes("CY", 2)));
  EXPECT_EQ(slot(4), "");  // ours too, and never written
  EXPECT_EQ(slot(5), "CY");
  EXPECT_TRUE(logged("nodes claimed twice: node 4 by alpha beta (taken from neither)"));
  EXPECT_TRUE(logged("dropped: record of node 4 from board beta, a node board alpha claims"));
  // Beta gives node 4 up.
  msg("beta/info", info(true, "5-6", 50, 2));
  // The info with beat 2 leaves no overlap, and the end of the conflict is logged as well as its
  // start.
  EXPECT_TRUE(logged("no node is claimed twice any more"));
}

TEST_F(Net, ARecordForANodeItsBoardDoesNotHoldIsDropped) {
  // The record below comes from beta under beta's own topic, but for node 8, outside 5-6. The
  // topic alone does not make a board the holder.
  msg("beta/info", info(true, "5-6"));
  msg("beta/node/8", payload(50, 1, record_bytes("EVE", 2)));
  EXPECT_EQ(slot(8), "");
  EXPECT_TRUE(logged("dropped: record of node 8 from board beta, which that board does not hold"));
}

TEST_F(Net, JunkFromTheBrokerIsDroppedWithALine) {
  msg("beta/info", info(true, "5-8"));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  std::string bad = record_bytes("EVE", 3);
  bad[73] = 120;  // a current line index no door writes
  // The bad copies are stamped 2 and 3, newer than the good record's 1. They must fail on their
  // content; with an older stamp they would be dropped anyway and prove nothing.
  msg("beta/node/5", payload(50, 2, bad));
  msg("beta/node/5", payload(50, 3, record_bytes("EVE", 3) + "x"));
  msg("beta/node/5", std::string(3 << 20, 'x'));
  msg("beta/info", "{junk");
  msg("gamma/whatever", "x");
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_TRUE(logged("dropped: record of node 5 from board beta with current line index 120"));
  // The size is that of the whole message: 1085 bytes of record, one too many, and 21 in front of
  // it.
  EXPECT_TRUE(logged("dropped: record of node 5 from board beta of 1106 bytes"));
  EXPECT_TRUE(logged("of 3145728 bytes"));
  EXPECT_TRUE(logged("dropped: info of board beta that is no info object"));
  EXPECT_TRUE(logged("dropped: a message on veldon/pubnet/gamma/whatever"));
  // Still online after the junk info, and the good record stands.
  EXPECT_EQ(slot(5), "BOB");
}

std::string change(uint64_t instance, uint64_t counter, uint64_t base, const std::string& from, const std::string& to) {
  return encode_node_change({instance, counter}, base, from, to);
}

// A change applies onto exactly the record it names; any other is dropped
// without a line and is no storm.
TEST_F(Net, AChangeAppliesOnlyOntoTheRecordItNames) {
  msg("beta/info", info(true, "5-8"));
  const std::string b5 = record_bytes("B5", 3);
  msg("beta/node/5", payload(50, 5, b5));
  const struct {
    uint64_t instance, counter, base;
    const char* name;
    const char* shown;
  } steps[] = {
      {50, 7, 6, "NO1", "B5"},   // onto 6, which never came
      {49, 7, 5, "NO2", "B5"},   // another run's 5
      {50, 6, 5, "C6", "C6"},    // onto 5: taken
      {50, 7, 5, "NO4", "C6"},   // onto 5 again, which is gone
      {50, 8, 6, "C8", "C8"},    // a change onto a change
  };
  std::string have = b5;
  for (const auto& s : steps) {
    const std::string to = record_bytes(s.name, 3);
    msg("beta/node/5", change(s.instance, s.counter, s.base, have, to));
    EXPECT_EQ(slot(5), s.shown) << s.name;
    if (std::string(s.shown) == s.name) have = to;
  }
  EXPECT_EQ(net->want(5).bytes, record_bytes("C8", 3));  // byte for byte
  for (int k = 0; k < 500; ++k) msg("beta/node/5", change(50, 100, 99, b5, record_bytes("X", 3)));
  EXPECT_TRUE(logs.size() == 1u) << logs.back();  // "online" alone: no line, no storm
  // A whole record newer than the changes takes over.
  msg("beta/node/5", payload(50, 9, record_bytes("W9", 3)));
  EXPECT_EQ(slot(5), "W9");
  // A change before any record of the node has nothing to apply to.
  msg("beta/node/6", change(50, 10, 9, b5, record_bytes("NO", 3)));
  EXPECT_EQ(slot(6), "");
}

TEST_F(Net, AChangeThatMakesABadRecordOrWritesPastItIsDroppedWithALine) {
  msg("beta/info", info(true, "5-8"));
  const std::string b = record_bytes("BOB", 2);
  msg("beta/node/5", payload(50, 1, b));
  std::string bad = b;
  bad[73] = 120;  // a current line index no door writes
  msg("beta/node/5", change(50, 2, 1, b, bad));
  EXPECT_TRUE(logged("dropped: record of node 5 from board beta with current line index 120"));
  std::string past = change(50, 2, 1, b, b);
  past += std::string("\xbb\x08\x02xy", 5);  // two bytes from the record's last one
  msg("beta/node/5", past);
  EXPECT_TRUE(logged("dropped: a change of the record of node 5 from board beta whose runs are cut short or write past "
                     "the record"));
  msg("beta/node/5", std::string("VLDR\x02", 5));
  EXPECT_TRUE(logged("dropped: a change of the record of node 5 from board beta of 5 bytes, not a change's header"));
  msg("beta/node/5", change(50, 2, 2, b, record_bytes("NO", 2)));  // applies to itself
  EXPECT_EQ(count("bytes, not a change's header"), 2);
  EXPECT_EQ(net->want(5).bytes, b);
  // Bad changes share the budget of the board's bad records.
  for (size_t k = 1; k < keys.size(); ++k) EXPECT_EQ(keys[k], "bad messages of board beta") << logs[k];
  EXPECT_EQ(keys.size(), 5u);
  // The base still stands: a good change onto it is taken.
  msg("beta/node/5", change(50, 3, 1, b, record_bytes("BEN", 2)));
  EXPECT_EQ(slot(5), "BEN");
}

TEST_F(Net, OurOwnChangesComingBackAskForNothing) {
  msg("alpha/node/2", payload(100, 1, record_bytes("ME", 1)));
  msg("alpha/node/2", change(100, 2, 1, record_bytes("ME", 1), record_bytes("ME2", 1)));
  msg("alpha/node/2", change(100, 3, 2, record_bytes("ME", 1), record_bytes("ME3", 1)), false);
  EXPECT_TRUE(net->take_republish().none());
  EXPECT_TRUE(logs.empty());
}

TEST_F(Net, ABoardOfTheOtherEditionIsNotTaken) {
  // The record sent next has the right size for us. It is refused because of the record size that
  // its board announces.
  msg("beta/info", info(true, "5-8", 50, 1, 1085));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta runs the edition of 1085-byte records, ours has 1084"));
}

TEST_F(Net, OfflineSilentAndBrokerLossShowTheNodesGoneAndTheRecordsBringThemBack) {
  cfg.silent = 30;
  make();
  msg("beta/info", info(true, "5-8"));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  ASSERT_EQ(slot(5), "BOB");

  // Silent: nothing heard for SILENT seconds.
  now += 29;
  // 29 seconds after the last message, still within SILENT; the next tick comes at 31.
  net->tick(now);
  EXPECT_EQ(slot(5), "BOB");
  now += 2;
  net->tick(now);
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta fell silent (nothing heard for 30 s)"));
  // A record is a sign of life too.
  msg("beta/node/5", payload(50, 2, record_bytes("BOB", 3)));
  // The record brings back the whole board without a new info, and starts the count of silence
  // again.
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_TRUE(logged("board beta is heard again"));

  // The broker lost: gone after 15 seconds, back at the reconnect.
  net->on_disconnected(now);
  now += 14;
  net->tick(now);
  EXPECT_EQ(slot(5), "BOB");
  // This makes 15 seconds without the broker, half of SILENT, so the nodes go because of the lost
  // broker and not because beta fell silent.
  now += 1;
  net->tick(now);
  EXPECT_EQ(slot(5), "");
  net->on_connected(now);
  // No message has come since the reconnect: the record was hidden, not forgotten.
  EXPECT_EQ(slot(5), "BOB");

  // The last will.
  msg("beta/info", info(false, "5-8", 50, 1));
  // The will carries beat 1, no newer than the info already seen, and still it counts. A will is
  // fixed when a client connects, so it cannot keep up with the beats; a rule that dropped old
  // beats here would leave a dead board online.
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta went offline"));
}

TEST_F(Net, ABrokerNeverReachedIsToldAfterFifteenSecondsFromTheStart) {
  // Replaces the fixture's Network, which was already told it is connected.
  net = std::make_unique<Network>(cfg, 1084, 100, [this](const std::string&, const std::string& line) {
    logs.push_back(line);
  });
  net->on_disconnected(now);  // as the relay starts
  now += 14;
  net->tick(now);
  EXPECT_FALSE(net->broker_lost());
  EXPECT_FALSE(logged("broker unreachable"));
  now += 1;
  net->tick(now);
  EXPECT_TRUE(net->broker_lost());
  EXPECT_TRUE(logged("broker unreachable for 15 s"));
}

TEST_F(Net, ARetainedInfoNoNewerThanOneSeenBringsNoGhostBack) {
  msg("beta/info", info(true, "5-8", 50, 7));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  msg("beta/info", info(false, "5-8", 50, 1));  // its will
  ASSERT_EQ(slot(5), "");
  // A broker restarted from a snapshot hands out the old info and record.
  net->on_disconnected(now);
  net->on_connected(now);
  msg("beta/info", info(true, "5-8", 50, 7), true);
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)), true);
  // Beat 7 was seen before the will, so it proves nothing about now, and the repeated record with
  // stamp 50/1 is no sign of life either.
  EXPECT_EQ(slot(5), "");
  // The real board's next heartbeat does.
  msg("beta/info", info(true, "5-8", 50, 8));
  // Beat 8 is news, and it shows the record kept from before without another copy.
  EXPECT_EQ(slot(5), "BOB");
}

TEST_F(Net, HeartbeatsThatRepeatAreNoSignOfLife) {
  cfg.silent = 30;
  make();
  msg("beta/info", info(true, "5-8", 50, 3));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  now += 20;
  msg("beta/info", info(true, "5-8", 50, 3), true);  // the same beat again
  now += 11;
  net->tick(now);
  // The last real news came 31 seconds ago. Had the repeated beat counted, it would be 11 and BOB
  // would still be shown.
  EXPECT_EQ(slot(5), "");
}

TEST_F(Net, TheSeatMapDecidesOurOwnNodesToo) {
  msg("seats", "{\"1\":\"alpha\",\"2\":\"alpha\",\"3\":\"beta\",\"4\":\"beta\"}");
  // Our own nodes are those the map gives us, here fewer than NODES says.
  EXPECT_EQ(node_list_text(net->own_nodes()), "1-2");
  EXPECT_TRUE(logged("the seat map gives board alpha nodes 1-4") == false);
  EXPECT_TRUE(logged("the seat map gives board alpha nodes 1-2 but NODES says 1-4: taking 1-2"));
  msg("seats", "");
  // An empty payload takes the map away, and NODES decides again.
  EXPECT_EQ(node_list_text(net->own_nodes()), "1-4");
}

TEST_F(Net, WithASeatMapAGreedyBoardTakesOnlyItsSeatsAndIsLogged) {
  msg("seats", "{\"1\":\"alpha\",\"2\":\"alpha\",\"3\":\"alpha\",\"4\":\"alpha\",\"5\":\"beta\"}");
  msg("beta/info", info(true, "0-9"));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  msg("beta/node/6", payload(50, 2, record_bytes("EVE", 2)));
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_EQ(slot(6), "");
  EXPECT_EQ(slot(0), "");
  // Without the map, beta's claim on 0-9 would clash with ours and leave us none of 1-4.
  EXPECT_EQ(node_list_text(net->own_nodes()), "1-4");
  EXPECT_TRUE(logged("the seat map decides: board beta claims 0-9, the map gives it 5; only the map's nodes are taken"));
}

TEST_F(Net, OurOwnCopyOlderThanOneAlreadySeenIsPublishedAgain) {
  const std::string rec = record_bytes("ANN", 4);
  // Tells the Network which stamp we published. The message that follows is the broker handing our
  // own copy back, which calls for nothing while it matches.
  net->sent_node(1, {100, 1});
  msg("alpha/node/1", payload(100, 1, rec));
  net->sent_node(1, {100, 2});
  msg("alpha/node/1", payload(100, 2, rec));
  EXPECT_TRUE(net->take_republish().none());
  // A healed bridge brings back the older copy.
  msg("alpha/node/1", payload(100, 1, rec));
  // We had sent 100/2, so a returning 100/1 means that others may now hold the older record.
  // Taking the set also empties it, as the next check shows.
  EXPECT_TRUE(net->take_republish().test(1));
  // A copy of a relay that started later for the same board: told, not fought.
  msg("alpha/node/2", payload(200, 1, rec));
  // Instance 200 is higher than our 100, so the copy is not an old one of ours. Publishing over it
  // would set two relays overwriting each other.
  EXPECT_TRUE(net->take_republish().none());
  EXPECT_TRUE(logged("another relay publishes node 2 of board alpha (instance 200, ours 100)"));
}

TEST_F(Net, OurOwnInfoMustComeBack) {
  net->sent_info(1, now);
  net->info_acknowledged(1, now);
  now += 4;
  EXPECT_FALSE(net->own_info_missing(now));
  now += 2;
  EXPECT_TRUE(net->own_info_missing(now));  // an ACL that refuses our writes
  Info i;
  i.online = true;
  i.nodes = cfg.nodes;
  i.record = 1084;
  i.instance = 100;
  i.beat = 1;
  msg("alpha/info", encode_info(i));
  EXPECT_FALSE(net->own_info_missing(now));
}

// Over a stalled link nothing is acknowledged and nothing comes back: the
// ACL is not blamed, neither then nor after a new connection.
TEST_F(Net, AnInfoLostWithAStalledLinkIsNoAclAlarm) {
  Info i;
  i.online = true;
  i.nodes = cfg.nodes;
  i.record = 1084;
  i.instance = 100;
  net->sent_info(1, now);
  net->info_acknowledged(1, now);
  i.beat = 1;
  msg("alpha/info", encode_info(i));
  for (uint64_t beat = 2; beat <= 4; ++beat) {  // heartbeats into the stall
    now += 10;
    net->sent_info(beat, now);
    EXPECT_FALSE(net->own_info_missing(now + 9)) << beat;
  }
  net->on_disconnected(now);
  net->on_connected(now + 1);
  now += 1;
  net->sent_info(5, now);
  now += 6;
  EXPECT_FALSE(net->own_info_missing(now));
  net->info_acknowledged(5, now);
  i.beat = 5;
  msg("alpha/info", encode_info(i));  // the echo may come before the acknowledgement
  net->info_acknowledged(5, now);
  EXPECT_FALSE(net->own_info_missing(now + 6));
  // A broker that acknowledges what its ACL then drops is still told.
  net->sent_info(6, now);
  net->info_acknowledged(6, now);
  EXPECT_FALSE(net->own_info_missing(now + 4));
  EXPECT_TRUE(net->own_info_missing(now + 6));
  // Acknowledged, then the link died before the copy came: a new
  // connection starts the wait afresh.
  now += 10;
  net->sent_info(7, now);
  net->info_acknowledged(7, now);
  net->on_disconnected(now + 1);
  net->on_connected(now + 20);
  net->sent_info(8, now + 20);
  EXPECT_FALSE(net->own_info_missing(now + 21));
}

TEST_F(Net, AStormOfRepeatedCopiesIsToldOnce) {
  msg("beta/info", info(true, "5-8"));
  msg("beta/node/5", payload(50, 9, record_bytes("BOB", 2)));
  // All carry the stamp 50/9, so none changes the slot. The log must not grow with the number of
  // copies.
  for (int i = 0; i < 500; ++i) msg("beta/node/5", payload(50, 9, record_bytes("BOB", 2)));
  int storms = 0;
  // Adds 1 for each line that holds the text, so the sum is the number of warnings.
  for (const auto& l : logs) storms += l.find("storm: ") != std::string::npos;
  EXPECT_EQ(storms, 1);
  EXPECT_TRUE(logged("bridges must form a tree"));
  EXPECT_EQ(slot(5), "BOB");
}

TEST_F(Net, TheStormLineNamesTheBoardsWhoseCopiesRepeat) {
  msg("beta/info", info(true, "5-6"));
  msg("gamma/info", info(true, "7-8"));
  msg("beta/node/5", payload(50, 9, record_bytes("BOB", 2)));
  msg("gamma/node/7", payload(50, 9, record_bytes("GUS", 2)));
  // One board resending a record: that board, by name, with its count.
  for (int i = 0; i < 300; ++i) msg("beta/node/5", payload(50, 9, record_bytes("BOB", 2)));
  EXPECT_TRUE(logged("storm: 200 repeated or older copies of records in 10 s, from board beta (200): its relay resends"))
      << logs.back();
  // A loop a minute later repeats everyone's copies: the most first.
  now += 61;
  for (int i = 0; i < 150; ++i) msg("gamma/node/7", payload(50, 9, record_bytes("GUS", 2)));
  for (int i = 0; i < 50; ++i) msg("beta/node/5", payload(50, 8, record_bytes("BOB", 2)));
  EXPECT_TRUE(logged("from boards gamma (150), beta (50): the brokers' bridges probably form a loop")) << logs.back();
}

TEST_F(Net, BoardsBeyondTheBoundOverARelaysLifeAreStillShown) {
  // Three hundred boards come and go, one at a time, by a will or a
  // retire; each one's caller is shown while it is there.
  for (int k = 0; k < 300; ++k) {
    const std::string b = "b" + std::to_string(k);
    msg(b + "/info", info(true, "5", 50, 1));
    msg(b + "/node/5", payload(50, 1, record_bytes("C" + std::to_string(k), 2)));
    ASSERT_EQ(slot(5), "C" + std::to_string(k)) << "board " << k;
    msg(b + "/info", k % 2 ? info(false, "5", 50, 1) : std::string());
    ASSERT_EQ(slot(5), "") << "board " << k;
    now += 1;
  }
  EXPECT_LE(net->boards().size(), static_cast<size_t>(Network::kMaxBoards));
  EXPECT_EQ(net->boards().count("b298"), 0u);  // retired: forgotten at once
  EXPECT_EQ(net->boards().count("b299"), 1u);  // offline: kept for a while
  EXPECT_FALSE(logged("dropped: a message of board"));
}

TEST_F(Net, AnOfflineOrSilentBoardIsForgottenAfterAnHourAndABeatingOneNever) {
  cfg.silent = 30;
  make();
  msg("beta/info", info(true, "5"));
  msg("gamma/info", info(true, "6"));
  msg("delta/info", info(true, "7"));
  msg("delta/info", info(false, "7"));
  const double start = now;
  for (uint64_t beat = 2; now < start + 7200; ++beat) {
    now += 10;
    msg("beta/info", info(true, "5", 50, beat));  // beta beats on; gamma fell silent
    net->tick(now);
    if (now < start + 3600) {
      ASSERT_EQ(net->boards().size(), 3u) << now - start;
    }
  }
  EXPECT_EQ(net->boards().size(), 1u);
  EXPECT_EQ(net->boards().count("beta"), 1u);
  EXPECT_TRUE(logged("board gamma forgotten: nothing heard from it for 3600 s"));
  EXPECT_TRUE(logged("board delta forgotten: nothing heard from it for 3600 s"));
  // A forgotten board that comes back is a board like any other.
  msg("gamma/info", info(true, "6", 50, 99));
  msg("gamma/node/6", payload(50, 1, record_bytes("GUS", 2)));
  EXPECT_EQ(slot(6), "GUS");
}

TEST_F(Net, WithTheBoundFullOfOnlineBoardsOneThatHoldsANodeIsNeverForgotten) {
  msg("holder/info", info(true, "6"));
  msg("holder/node/6", payload(50, 1, record_bytes("HAL", 2)));
  // 63 more boards online, all claiming node 0: nobody holds it.
  for (int k = 0; k < Network::kMaxBoards - 1; ++k) {
    now += 1;  // the holder is the one unheard longest
    msg("b" + std::to_string(k) + "/info", info(true, "0"));
  }
  ASSERT_EQ(net->boards().size(), static_cast<size_t>(Network::kMaxBoards));
  // Newcomers that claim free nodes still get in, one after the other, and
  // stay.
  const int free_nodes[] = {5, 7, 8, 9};
  for (int n : free_nodes) {
    const std::string b = "new" + std::to_string(n);
    msg(b + "/info", info(true, std::to_string(n)));
    msg(b + "/node/" + std::to_string(n), payload(50, 1, record_bytes("N" + std::to_string(n), 2)));
    now += 1;
  }
  for (int n : free_nodes) EXPECT_EQ(slot(n), "N" + std::to_string(n));
  EXPECT_EQ(slot(6), "HAL");
  EXPECT_EQ(net->boards().size(), static_cast<size_t>(Network::kMaxBoards));
  // A board that claims no node does not push an online one out.
  msg("idle/info", info(true, ""));
  EXPECT_EQ(net->boards().count("idle"), 0u);
  EXPECT_TRUE(logged("dropped: a message of board idle, beyond the 64 online boards this relay keeps"));
}

TEST_F(Net, ABoardThatBeatsSlowerThanHalfOurSilenceIsGivenTwoBeatsAndToldOnce) {
  cfg.silent = 30;
  make();
  msg("beta/info", info(true, "5-8", 50, 1, 1084, 60));
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)));
  EXPECT_EQ(count("board beta beats every 60 s, more than half our SILENT 30: it is shown gone only after 120 s"), 1);
  for (uint64_t beat = 2; beat < 6; ++beat) {
    now += 60;
    net->tick(now);
    EXPECT_EQ(slot(5), "BOB") << beat;  // a beat a minute is alive
    msg("beta/info", info(true, "5-8", 50, beat, 1084, 60));
  }
  EXPECT_EQ(count("beats every 60 s"), 1);
  now += 119;
  net->tick(now);
  EXPECT_EQ(slot(5), "BOB");
  now += 2;
  net->tick(now);
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta fell silent (nothing heard for 120 s)"));
  // A board that beats often enough, or does not say, gets our SILENT.
  msg("gamma/info", info(true, "9", 50, 1, 1084, 15));
  msg("gamma/node/9", payload(50, 1, record_bytes("GUS", 2)));
  now += 31;
  net->tick(now);
  EXPECT_EQ(slot(9), "");
  EXPECT_FALSE(logged("board gamma beats"));
}

TEST_F(Net, ABoardsLiveRelayOfAnOlderInstanceIsToldOnceAndAStaleCopyNot) {
  msg("beta/info", info(true, "5-8", 60, 5));
  msg("beta/node/5", payload(60, 1, record_bytes("BOB", 2)));
  // A ghost: an old copy from a broker's snapshot, handed out again at the
  // next connect. Dropped in silence.
  msg("beta/info", info(true, "5-8", 50, 9), true);
  msg("beta/info", info(true, "5-8", 50, 9), true);
  EXPECT_FALSE(logged("older"));
  // beta's relay restarted with its clock behind: its beats go on, and are
  // dropped; the sysop is told once.
  for (uint64_t beat = 1; beat < 20; ++beat) {
    msg("beta/info", info(true, "5-8", 55, beat));
    msg("beta/node/5", payload(55, beat, record_bytes("CARL", 2)));
  }
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_EQ(count("board beta: the messages of its relay's instance 55 are dropped as older than its instance 60"), 1);
  EXPECT_TRUE(logged("restart this relay to take board beta anew"));
}

TEST_F(Net, StateChangesOfAFlappingBoardShareOneBudgetThatNamesItWithACount) {
  // The relay's logger: the network's lines through the budget.
  std::vector<std::string> out;
  LineBudget budget;
  net = std::make_unique<Network>(cfg, 1084, 100, [&](const std::string& key, const std::string& line) {
    for (const auto& l : budget.ended(now)) out.push_back(l);
    if (budget.pass(key, now)) out.push_back(line);
  });
  net->on_connected(now);
  for (uint64_t k = 1; k <= 2000; ++k) {
    msg("beta/info", info(true, k % 2 ? "5-6" : "4-6", 50, 2 * k));  // online, claims flip
    msg("beta/info", info(false, "5-6", 50, 2 * k + 1));              // offline
    now += 0.0001;
  }
  EXPECT_LE(out.size(), 30u);  // ten of its state, ten of the claims it causes
  now += 60;
  for (const auto& l : budget.ended(now)) out.push_back(l);
  int told = 0;
  for (const auto& l : out) told += l.find("more lines on the state of board beta in 60 s") != std::string::npos;
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(std::count(out.begin(), out.end(), "left out of the log: 3990 more lines on the state of board beta in 60 s"))
      << out.back();
}

struct BudgetCase {
  const char* name;
  int lines;         // of one key, one every step seconds
  double step;
  int shown;         // lines let through
  int told;          // the count of those left out, told afterwards
};

class Budgets : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budgets, TenLinesAMinutePerKeyAndTheRestCounted) {
  const BudgetCase& c = GetParam();
  LineBudget b;
  double now = 500;
  int shown = 0;
  std::vector<std::string> told;
  for (int k = 0; k < c.lines; ++k, now += c.step) {
    for (const auto& l : b.ended(now)) told.push_back(l);
    shown += b.pass("the state of board beta", now);
    // Another key keeps a budget of its own.
    if (k == 0) {
      EXPECT_TRUE(b.pass("bad messages of board gamma", now));
    }
  }
  for (const auto& l : b.ended(now + 120)) told.push_back(l);
  EXPECT_EQ(shown, c.shown) << c.name;
  int counted = 0;
  for (const auto& l : told) {
    EXPECT_NE(l.find("on the state of board beta in 60 s"), std::string::npos) << l;
    counted += std::stoi(l.substr(std::string("left out of the log: ").size()));
  }
  EXPECT_EQ(counted, c.told) << c.name;
  EXPECT_TRUE(b.pass("", now));  // lines without a key always go out
}

INSTANTIATE_TEST_SUITE_P(
    Table, Budgets,
    ::testing::Values(BudgetCase{"a few", 10, 1, 10, 0},
                      BudgetCase{"a flood in a tenth of a second", 4000, 0.000025, 10, 3990},
                      BudgetCase{"one a second for three minutes", 180, 1, 30, 150},
                      BudgetCase{"one every six seconds", 100, 6, 100, 0}));

struct Typing {
  const char* name;
  int changes;    // of one slot, one every step seconds
  double step;
  int at_most;    // writes while they come
};

class Pacing : public ::testing::TestWithParam<Typing> {};

TEST_P(Pacing, ASlotIsWrittenAtMostFiftyTimesASecondAndItsLastChangeAlways) {
  const Typing& c = GetParam();
  SlotPacer p;
  double now = 100;
  int writes = 0, last_written = -1;
  for (int k = 0; k < c.changes; ++k, now += c.step) {
    // The file holds what was written last; change k wants something new.
    if (p.write_now(3, last_written != k, now)) {
      ++writes;
      last_written = k;
    }
    // Meanwhile the relay comes back whenever a waiting slot is due.
    while (p.due() && *p.due() < now + c.step) {
      const double at = *p.due();
      if (p.write_now(3, last_written != k, at)) {
        ++writes;
        last_written = k;
      }
    }
  }
  EXPECT_LE(writes, c.at_most) << c.name;
  // The last change lands within a fiftieth of a second.
  if (last_written != c.changes - 1) {
    ASSERT_TRUE(p.due());
    EXPECT_LE(*p.due() - (now - c.step), SlotPacer::kGap + 1e-9);
    EXPECT_TRUE(p.write_now(3, true, *p.due()));
  }
  EXPECT_FALSE(p.due());
  // Another slot is paced on its own.
  EXPECT_TRUE(p.write_now(4, true, now));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pacing,
    ::testing::Values(Typing{"a flood of 4000 in a tenth of a second", 4000, 0.000025, 6},
                      Typing{"a flood of a thousand a second for two seconds", 2000, 0.001, 101},
                      Typing{"a fast typist: 15 keys a second, every key", 45, 1.0 / 15, 45},
                      Typing{"40 a second, every one", 80, 1.0 / 40, 80}));

TEST(SlotPacerTyping, EveryKeyOfAFastTypistIsWrittenAtOnce) {
  SlotPacer p;
  double now = 10;
  for (int k = 0; k < 60; ++k, now += 1.0 / 20) EXPECT_TRUE(p.write_now(2, true, now)) << k;
  EXPECT_FALSE(p.write_now(2, false, now));
  EXPECT_FALSE(p.due());
}

}  // namespace
}  // namespace relay
