// The network as a relay knows it: who holds which node, the newest record
// of each, and what our slots of other boards' nodes should hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pubdb/record.h"
#include "relay/network.h"

namespace relay {
namespace {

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

std::string payload(uint64_t instance, uint64_t counter, const std::string& rec) {
  return encode_node_payload({instance, counter}, reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
}

std::string info(bool online, const std::string& nodes, uint64_t instance = 50, uint64_t beat = 1, int record = 1084) {
  Info i;
  i.online = online;
  i.nodes = parse_node_list(nodes).value_or(NodeSet());
  i.record = record;
  i.name = "X";
  i.instance = instance;
  i.beat = beat;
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
    net = std::make_unique<Network>(cfg, 1084, 100, [this](const std::string&, const std::string& line) {
      logs.push_back(line);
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
  bool logged(const std::string& text) const {
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  RelayConfig cfg;
  std::unique_ptr<Network> net;
  std::vector<std::string> logs;
  double now = 1000;
};

TEST_F(Net, ARecordOfAnotherBoardsNodeIsWrittenOnceItsBoardIsKnown) {
  msg("beta/node/5", payload(50, 1, record_bytes("BOB", 2)), true);
  EXPECT_EQ(slot(5), "");  // held until beta's info arrives
  msg("beta/info", info(true, "5-8"), true);
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_EQ(net->want(5).bytes, record_bytes("BOB", 2));  // byte for byte
  EXPECT_TRUE(logged("board beta online with nodes 5-8"));
}

TEST_F(Net, NewestStampWinsOlderAndRepeatedCopiesAreDropped) {
  msg("beta/info", info(true, "5-8"));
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

class Claims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(Claims, WhoHoldsEachNode) {
  const ClaimCase& c = GetParam();
  std::map<std::string, NodeSet> online;
  for (const auto& [b, nodes] : c.boards) online[b] = *parse_node_list(nodes);
  std::optional<SeatMap> seats;
  if (*c.seats) {
    std::vector<std::string> args;
    std::string w;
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
  const NodeMap m = resolve_nodes("alpha", *parse_node_list("1-4"), seats, online);
  std::string got;
  for (const auto& o : m.owner) got += o.empty() ? '-' : o[0];
  EXPECT_EQ(got, c.owners) << c.name;
}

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
  msg("beta/info", info(true, "4-6"));
  msg("beta/node/4", payload(50, 1, record_bytes("BOB", 2)));
  msg("beta/node/5", payload(50, 2, record_bytes("CY", 2)));
  EXPECT_EQ(slot(4), "");  // ours too, and never written
  EXPECT_EQ(slot(5), "CY");
  EXPECT_TRUE(logged("nodes claimed twice: node 4 by alpha beta (taken from neither)"));
  EXPECT_TRUE(logged("dropped: record of node 4 from board beta, a node board alpha claims"));
  // Beta gives node 4 up.
  msg("beta/info", info(true, "5-6", 50, 2));
  EXPECT_TRUE(logged("no node is claimed twice any more"));
}

TEST_F(Net, ARecordForANodeItsBoardDoesNotHoldIsDropped) {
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
  msg("beta/node/5", payload(50, 2, bad));
  msg("beta/node/5", payload(50, 3, record_bytes("EVE", 3) + "x"));
  msg("beta/node/5", std::string(3 << 20, 'x'));
  msg("beta/info", "{junk");
  msg("gamma/whatever", "x");
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_TRUE(logged("dropped: record of node 5 from board beta with current line index 120"));
  EXPECT_TRUE(logged("dropped: record of node 5 from board beta of 1106 bytes"));
  EXPECT_TRUE(logged("of 3145728 bytes"));
  EXPECT_TRUE(logged("dropped: info of board beta that is no info object"));
  EXPECT_TRUE(logged("dropped: a message on veldon/pubnet/gamma/whatever"));
  // Still online after the junk info, and the good record stands.
  EXPECT_EQ(slot(5), "BOB");
}

TEST_F(Net, ABoardOfTheOtherEditionIsNotTaken) {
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
  net->tick(now);
  EXPECT_EQ(slot(5), "BOB");
  now += 2;
  net->tick(now);
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta fell silent (nothing heard for 30 s)"));
  // A record is a sign of life too.
  msg("beta/node/5", payload(50, 2, record_bytes("BOB", 3)));
  EXPECT_EQ(slot(5), "BOB");
  EXPECT_TRUE(logged("board beta is heard again"));

  // The broker lost: gone after 15 seconds, back at the reconnect.
  net->on_disconnected(now);
  now += 14;
  net->tick(now);
  EXPECT_EQ(slot(5), "BOB");
  now += 1;
  net->tick(now);
  EXPECT_EQ(slot(5), "");
  net->on_connected(now);
  EXPECT_EQ(slot(5), "BOB");

  // The last will.
  msg("beta/info", info(false, "5-8", 50, 1));
  EXPECT_EQ(slot(5), "");
  EXPECT_TRUE(logged("board beta went offline"));
}

TEST_F(Net, ABrokerNeverReachedIsToldAfterFifteenSecondsFromTheStart) {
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
  EXPECT_EQ(slot(5), "");
  // The real board's next heartbeat does.
  msg("beta/info", info(true, "5-8", 50, 8));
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
  EXPECT_EQ(slot(5), "");
}

TEST_F(Net, TheSeatMapDecidesOurOwnNodesToo) {
  msg("seats", "{\"1\":\"alpha\",\"2\":\"alpha\",\"3\":\"beta\",\"4\":\"beta\"}");
  EXPECT_EQ(node_list_text(net->own_nodes()), "1-2");
  EXPECT_TRUE(logged("the seat map gives board alpha nodes 1-4") == false);
  EXPECT_TRUE(logged("the seat map gives board alpha nodes 1-2 but NODES says 1-4: taking 1-2"));
  msg("seats", "");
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
  EXPECT_EQ(node_list_text(net->own_nodes()), "1-4");
  EXPECT_TRUE(logged("the seat map decides: board beta claims 0-9, the map gives it 5; only the map's nodes are taken"));
}

TEST_F(Net, OurOwnCopyOlderThanOneAlreadySeenIsPublishedAgain) {
  const std::string rec = record_bytes("ANN", 4);
  net->sent_node(1, {100, 1});
  msg("alpha/node/1", payload(100, 1, rec));
  net->sent_node(1, {100, 2});
  msg("alpha/node/1", payload(100, 2, rec));
  EXPECT_TRUE(net->take_republish().none());
  // A healed bridge brings back the older copy.
  msg("alpha/node/1", payload(100, 1, rec));
  EXPECT_TRUE(net->take_republish().test(1));
  // A copy of a relay that started later for the same board: told, not fought.
  msg("alpha/node/2", payload(200, 1, rec));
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
  for (int i = 0; i < 500; ++i) msg("beta/node/5", payload(50, 9, record_bytes("BOB", 2)));
  int storms = 0;
  for (const auto& l : logs) storms += l.find("storm: ") != std::string::npos;
  EXPECT_EQ(storms, 1);
  EXPECT_TRUE(logged("bridges must form a tree"));
  EXPECT_EQ(slot(5), "BOB");
}

}  // namespace
}  // namespace relay
