// The seat model: what a door is answered, which claims go to the store,
// and what becomes of the seats when the lease lapses or a door leaves. The
// store's answers are made here as etcd gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "relay/seats.h"

namespace relay {
namespace {

RelayConfig config(bool any, const char* nodes = "") {
  RelayConfig c;
  c.network = "net";
  c.board = "alpha";
  c.nodes_any = any;
  if (!any) c.nodes = *parse_node_list(nodes);
  c.heartbeat = 2;
  c.silent = 6;
  return c;
}

StoreReply lease(int64_t id) {
  StoreReply r;
  r.id = id;
  r.ttl = 6;
  return r;
}

StoreReply won(int64_t rev) {
  StoreReply r;
  r.succeeded = true;
  r.revision = rev;
  return r;
}

// A put that did not run: the keys found under the seat's prefix.
StoreReply held_by(const std::string& key, int64_t rev) {
  StoreReply r;
  r.revision = rev;
  r.kvs.push_back(StoreKv{key, "", rev, rev, 1});
  return r;
}

StoreReply failed(const std::string& why) {
  StoreReply r;
  r.error = why;
  return r;
}

struct Rig {
  explicit Rig(RelayConfig c) : seats(c, [this](const std::string& l) { log.push_back(l); }) {}
  // The requests due now, of one kind.
  std::vector<int> claims(double now) {
    std::vector<int> out;
    for (const auto& r : seats.due(now))
      if (r.kind == Seats::Request::claim) out.push_back(r.seat);
    return out;
  }
  std::vector<std::string> answers(int door) {
    std::vector<std::string> out;
    for (const auto& a : seats.take_answers())
      if (a.door == door) out.push_back(a.line);
    return out;
  }
  std::string logged() const {
    std::string s;
    for (const auto& l : log) s += l + "\n";
    return s;
  }
  std::vector<std::string> log;
  Seats seats;
};

TEST(RelaySeats, ClaimKeysNameTheNetworkTheSeatAndTheBoard) {
  Rig r(config(true));
  EXPECT_EQ(r.seats.key(3), "veldon/net/seats/3/alpha");
  EXPECT_EQ(r.seats.prefix(3), "veldon/net/seats/3/");
  EXPECT_EQ(r.seats.parse_key("veldon/net/seats/7/beta"), (std::pair<int, std::string>(7, "beta")));
  for (const char* bad : {"veldon/net/seats/10/beta", "veldon/other/seats/1/beta", "veldon/net/seats/1/", "veldon/net/seats/1/a/b",
                          "veldon/net/seats/x/beta"})
    EXPECT_FALSE(r.seats.parse_key(bad)) << bad;
}

TEST(RelaySeats, ACallerTakesTheFirstFreeSeatAndAHeldOneSendsTheClaimOn) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  r.seats.request(1, false, 0);
  EXPECT_EQ(r.claims(0), std::vector<int>{1});
  // Seat 1 went to beta a moment ago: the door's claim goes to seat 2.
  r.seats.claimed(1, held_by("veldon/net/seats/1/beta", 5), 0.01);
  EXPECT_TRUE(r.answers(1).empty());
  EXPECT_EQ(r.claims(0.02), std::vector<int>{2});
  r.seats.claimed(2, won(6), 0.03);
  EXPECT_EQ(r.answers(1), std::vector<std::string>{"SEAT 2"});
  const SeatMap h = r.seats.holders();
  EXPECT_EQ(h[1], "beta");
  EXPECT_EQ(h[2], "alpha");
  EXPECT_TRUE(r.seats.own().test(2));
  EXPECT_FALSE(r.seats.own().test(1));
}

TEST(RelaySeats, NineSeatsForCallersAndTheSysopsSeatZeroOnly) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  StoreReply all;
  all.revision = 20;
  for (int n = 1; n <= 9; ++n) all.kvs.push_back(StoreKv{"veldon/net/seats/" + std::to_string(n) + "/beta", "", n, n, 1});
  r.seats.read(all, 0);
  r.seats.request(1, false, 0);
  EXPECT_TRUE(r.claims(0).empty());  // seat 0 is never a caller's
  EXPECT_EQ(r.answers(1), std::vector<std::string>{"FULL"});
  r.seats.request(2, true, 0);
  EXPECT_EQ(r.claims(0), std::vector<int>{0});
  r.seats.claimed(0, won(21), 0);
  EXPECT_EQ(r.answers(2), std::vector<std::string>{"SEAT 0"});
  r.seats.request(3, true, 0);
  r.seats.due(0);
  EXPECT_EQ(r.answers(3), std::vector<std::string>{"FULL"});
}

TEST(RelaySeats, NoSeatOnAGuessWhenTheStoreFailsOrNodesIsFixed) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(failed("SEATSERVER http://127.0.0.1:1: Couldn't connect to server"), 0);
  r.seats.request(1, false, 0.5);
  EXPECT_TRUE(r.claims(0.5).empty());
  const auto a = r.answers(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], "FAIL the seat servers cannot be had: SEATSERVER http://127.0.0.1:1: Couldn't connect to server");
  EXPECT_NE(r.logged().find("no lease for the seats: SEATSERVER http://127.0.0.1:1: Couldn't connect to server; trying again in 1 s"),
            std::string::npos)
      << r.logged();
  // A claim that the store never answers: FAIL within the door's wait.
  r.seats.granted(lease(12), 1);
  r.seats.request(2, false, 1);
  EXPECT_EQ(r.claims(1), std::vector<int>{1});
  r.seats.due(4.9);
  EXPECT_TRUE(r.answers(2).empty());
  r.seats.due(5.0);
  EXPECT_EQ(r.answers(2), std::vector<std::string>{"FAIL the seat servers did not answer within 4 s"});
  // Its claim coming back late is let go at once.
  r.seats.claimed(1, won(30), 5.1);
  std::vector<Seats::Request::Kind> kinds;
  for (const auto& q : r.seats.due(5.2)) kinds.push_back(q.kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), Seats::Request::release), kinds.end());
  EXPECT_FALSE(r.seats.own().test(1));

  Rig fixed(config(false, "1-4"));
  fixed.seats.request(1, false, 0);
  const auto f = fixed.answers(1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].rfind("FAIL the relay's NODES is not ANY", 0), 0u) << f[0];
}

TEST(RelaySeats, ASeatIsFreedOnlyOnceItsSlotIsCleanAfterTheDoorLeft) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  r.seats.request(1, false, 0);
  r.claims(0);
  r.seats.claimed(1, won(6), 0);
  r.seats.door_closed(1);
  EXPECT_EQ(r.seats.to_clean(), std::vector<int>{1});
  for (const auto& q : r.seats.due(0.1)) EXPECT_NE(q.kind, Seats::Request::release);
  EXPECT_TRUE(r.seats.own().test(1));  // its record still goes out until it is clean
  r.seats.slot_clean(1);
  bool release = false;
  for (const auto& q : r.seats.due(0.2)) release = release || (q.kind == Seats::Request::release && q.seat == 1);
  EXPECT_TRUE(release);
  r.seats.released(1, StoreReply{}, 0.3);
  EXPECT_FALSE(r.seats.own().test(1));
  EXPECT_EQ(r.seats.holders()[1], "");
}

TEST(RelaySeats, ALapsedLeaseTakesSeatsAgainWhereFreeAndTellsLostWhereTaken) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  for (int door = 1; door <= 2; ++door) {
    r.seats.request(door, false, 0);
    const auto c = r.claims(0);
    ASSERT_EQ(c.size(), 1u);
    r.seats.claimed(c[0], won(5 + door), 0);
  }
  r.seats.take_answers();
  EXPECT_TRUE(r.seats.lease_confirmed(5.9));
  // No keep-alive answered since 0: at SILENT the claims stop counting.
  r.seats.due(5.9);
  r.seats.due(6.0);
  EXPECT_FALSE(r.seats.lease_confirmed(6.0));
  EXPECT_NE(r.logged().find("no keep-alive of the seats' lease confirmed for 6 s (SILENT)"), std::string::npos) << r.logged();
  StoreReply gone;
  gone.ttl = 0;
  r.seats.kept_alive(gone, 7);
  r.seats.due(7);
  r.seats.granted(lease(12), 7.1);
  const auto again = r.claims(7.1);
  EXPECT_EQ(again, (std::vector<int>{1, 2}));
  r.seats.claimed(1, won(40), 7.2);  // still free: silently ours
  r.seats.claimed(2, held_by("veldon/net/seats/2/beta", 35), 7.2);
  const auto told = r.seats.take_answers();
  ASSERT_EQ(told.size(), 1u);  // the door on seat 1 is told nothing
  EXPECT_EQ(told[0].door, 2);
  EXPECT_EQ(told[0].line, "LOST");
  EXPECT_EQ(r.seats.holders()[2], "beta");
  EXPECT_TRUE(r.seats.own().test(1));
  EXPECT_FALSE(r.seats.own().test(2));
  EXPECT_NE(r.logged().find("seat 2 was taken by board beta while this board was cut off: its door is told LOST"),
            std::string::npos)
      << r.logged();
}

TEST(RelaySeats, TheDoorOfASeatTakenMeanwhileIsToldLost) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  r.seats.request(7, false, 0);
  r.claims(0);
  r.seats.claimed(1, won(6), 0);
  EXPECT_EQ(r.answers(7), std::vector<std::string>{"SEAT 1"});
  r.seats.due(6);
  StoreReply expired;
  expired.ttl = 0;
  r.seats.kept_alive(expired, 7.5);  // the old lease expired while cut off
  r.seats.due(7.9);
  r.seats.granted(lease(12), 8);
  EXPECT_EQ(r.claims(8), std::vector<int>{1});
  r.seats.claimed(1, held_by("veldon/net/seats/1/gamma", 30), 8.1);
  const auto a = r.seats.take_answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].door, 7);
  EXPECT_EQ(a[0].line, "LOST");
  EXPECT_TRUE(a[0].ends);
}

TEST(RelaySeats, FixedNodesAreClaimsAndAHeldOneIsAConflictNotUsed) {
  Rig r(config(false, "1-2"));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  EXPECT_EQ(r.claims(0), (std::vector<int>{1, 2}));
  r.seats.claimed(1, won(6), 0);
  r.seats.claimed(2, held_by("veldon/net/seats/2/beta", 3), 0);
  EXPECT_TRUE(r.seats.own().test(1));
  EXPECT_FALSE(r.seats.own().test(2));
  EXPECT_EQ(r.seats.holders()[2], "beta");
  EXPECT_NE(r.logged().find("node 2 of NODES is held by board beta: a conflict, the node is not used"), std::string::npos)
      << r.logged();
  // Once beta lets it go, the node is claimed.
  StoreEvent gone;
  gone.put = false;
  gone.kv.key = "veldon/net/seats/2/beta";
  r.seats.changed({gone}, 50);
  EXPECT_EQ(r.claims(1), std::vector<int>{2});
}

TEST(RelaySeats, AClaimOfAnEarlierRunHoldsTheSeatForNobodyHere) {
  Rig r(config(true));
  StoreReply read;
  read.revision = 9;
  read.kvs.push_back(StoreKv{"veldon/net/seats/1/alpha", "", 4, 4, 99});
  r.seats.read(read, 0);
  EXPECT_EQ(r.seats.holders()[1], "");
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  r.seats.request(1, false, 0);
  EXPECT_EQ(r.claims(0), std::vector<int>{2});
}

// A claim whose answer was lost (the request timed out while the servers
// had no quorum) but that the servers carried out later: the key seen in a
// read holds the seat for nobody, so it is let go and the seat given again.
TEST(RelaySeats, AClaimCarriedOutAfterItsAnswerWasLostIsLetGo) {
  Rig r(config(true));
  r.seats.due(0);
  r.seats.granted(lease(11), 0);
  r.seats.request(1, false, 0);
  EXPECT_EQ(r.claims(0), std::vector<int>{1});
  r.seats.claimed(1, failed("SEATSERVER http://127.0.0.1:1: Operation timed out"), 2);
  r.seats.due(4.1);
  EXPECT_EQ(r.answers(1).size(), 1u);  // FAIL: the door gave up
  StoreReply read;
  read.revision = 20;
  read.kvs.push_back(StoreKv{"veldon/net/seats/1/alpha", "", 19, 19, 11});
  r.seats.read(read, 5);
  std::vector<int> released;
  for (const auto& q : r.seats.due(5.1))
    if (q.kind == Seats::Request::release) released.push_back(q.seat);
  EXPECT_EQ(released, std::vector<int>{1});
  r.seats.released(1, StoreReply{}, 5.2);
  r.seats.request(2, false, 5.3);
  EXPECT_EQ(r.claims(5.3), std::vector<int>{1});
}

}  // namespace
}  // namespace relay
