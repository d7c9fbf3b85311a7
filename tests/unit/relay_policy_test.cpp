// The relay's policy over its pub file: which slots it holds, what it writes
// there, and which own records go out, built with one constructor call.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pubdb/record.h"
#include "relay/policy.h"

namespace relay {
namespace {

using veldon::NodeLock;

const veldon::RecordLayout& kL = veldon::kPlainLayout;

std::string record(bool active, const std::string& name) {
  veldon::NodeRecord r;
  r.active = active ? 1 : 0;
  r.sequence = 1;
  r.name = name;
  r.current_line = 1;
  std::string b(static_cast<size_t>(kL.size), '\0');
  veldon::encode_record(r, reinterpret_cast<uint8_t*>(b.data()), kL);
  return b;
}

// Node n holds an active caller "N<n>".
std::string file_of_callers() {
  std::string f;
  for (int n = 0; n < kPubNodes; ++n) f += record(true, "N" + std::to_string(n));
  return f;
}

NodeSet nodes_1_to_4() { return NodeSet(0b0000011110); }

bool active(const std::string& rec) { return veldon::record_active(rec, kL); }
std::string name(const std::string& rec) {
  return veldon::decode_record(reinterpret_cast<const uint8_t*>(rec.data()), kL).name;
}
const auto kNoneGone = [](int) { return false; };

TEST(Policy, ALocalDoorOutsideNodesIsToldOnceAndItsEndFreesTheSlot) {
  Policy p(nodes_1_to_4(), kL, true);
  EXPECT_EQ(p.to_lock(), NodeSet(0b1111100001));
  EXPECT_EQ(p.lock_taken(5, NodeLock::free, true).line, "");
  const Policy::LockNews running = p.lock_taken(0, NodeLock::held, true);
  EXPECT_EQ(running.line,
            "a local door runs on node 0, which is outside NODES 1-4: its slot is left alone while it runs");
  EXPECT_EQ(p.lock_taken(0, NodeLock::held, false).line, "");
  EXPECT_FALSE(p.held(0));
  const Policy::LockNews ended = p.lock_taken(0, NodeLock::free, false);
  EXPECT_EQ(ended.line, "the local door on node 0 has ended: the relay holds the node again");
  EXPECT_TRUE(ended.slots_due);
  EXPECT_TRUE(p.held(0));
  EXPECT_TRUE(p.held(5));
  EXPECT_EQ(p.to_lock(), NodeSet(0b1111000000));
}

TEST(Policy, WithoutLocksEverySlotOutsideNodesIsHeldAndNoDoorCountsAsKilled) {
  Policy p(nodes_1_to_4(), kL, false);
  EXPECT_TRUE(p.to_lock().none());
  for (int n = 0; n < kPubNodes; ++n) EXPECT_EQ(p.held(n), n < 1 || n > 4) << n;
  const std::string f = file_of_callers();
  EXPECT_TRUE(active(p.own_record(f, 2, [](int) { return true; })));
}

// Only held slots are written: inactive where the network has no record for
// them, the network's record otherwise, and nothing where they hold it.
TEST(Policy, HeldSlotsAreWrittenWithWhatTheNetworkWants) {
  Policy p(nodes_1_to_4(), kL, true);
  for (int n : {0, 5, 6}) p.lock_taken(n, NodeLock::free, true);
  p.lock_taken(7, NodeLock::held, true);
  const std::string f = file_of_callers();
  const std::string other = record(true, "FAR AWAY");
  SlotPacer pacer;
  const auto want = [&](int n) {
    SlotWant w;
    if (n == 5) w = {SlotWant::record, other};
    if (n == 6) w = {SlotWant::record, f.substr(6 * static_cast<size_t>(kL.size), static_cast<size_t>(kL.size))};
    return w;
  };
  const auto writes = p.slot_writes(f, want, pacer, 100);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].node, 0);
  EXPECT_FALSE(active(writes[0].bytes));
  EXPECT_EQ(name(writes[0].bytes), "N0");
  EXPECT_EQ(writes[1].node, 5);
  EXPECT_EQ(writes[1].bytes, other);
}

TEST(Policy, ChangedRecordsGoOutAndAKilledDoorGoesOutInactive) {
  Policy p(nodes_1_to_4(), kL, true);
  std::string f = file_of_callers();
  const auto gone3 = [](int n) { return n == 3; };
  const NodeSet mine(0b0000001100);  // 2 and 3
  auto out = p.to_publish(f, mine, gone3, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].node, 2);
  EXPECT_TRUE(active(out[0].bytes));
  EXPECT_TRUE(out[0].whole);
  EXPECT_EQ(out[1].node, 3);
  EXPECT_FALSE(active(out[1].bytes));
  p.published(out[0], 7, 1, 0);
  p.published(out[1], 8, 2, 0);
  EXPECT_TRUE(p.to_publish(f, mine, gone3, 0.1).empty());
  EXPECT_FALSE(p.acknowledged(99));
  EXPECT_TRUE(p.acknowledged(7));
  // A stale copy at the broker, or a new connection: sent again, whole.
  p.republish(NodeSet(0b1000));
  out = p.to_publish(f, mine, gone3, 0.2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].node, 3);
  EXPECT_TRUE(out[0].whole);
  p.published(out[0], 9, 3, 0.2);
  p.connected();
  out = p.to_publish(f, mine, gone3, 0.3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].whole && out[1].whole);
}

// Node 2 of a file whose caller is called name.
std::string file_with(const std::string& name) {
  std::string f = file_of_callers();
  f.replace(2 * static_cast<size_t>(kL.size), static_cast<size_t>(kL.size), record(true, name));
  return f;
}

// Keys typed at 10 a second from t=0 to t=12, every publish acknowledged at
// once: what goes out, as (time, whole) pairs.
TEST(Policy, WholeRecordsGoOutAtTheStartEveryFiveSecondsAndAfterAQuietSecond) {
  Policy p(nodes_1_to_4(), kL, true);
  const NodeSet mine(0b0000000100);
  std::vector<std::pair<double, bool>> sent;
  uint64_t counter = 0;
  int mid = 0;
  std::string last;
  for (int tick = 0; tick <= 150; ++tick) {  // 0.1 s apart, keys until 12 s
    const double now = tick * 0.1;
    const std::string f = file_with(tick <= 120 ? "K" + std::to_string(tick) : "K120");
    for (const Policy::Write& w : p.to_publish(f, mine, kNoneGone, now)) {
      if (!w.whole) {
        EXPECT_EQ(w.base_counter, counter);
        EXPECT_EQ(name(w.base), last);
      }
      last = name(w.bytes);
      p.published(w, ++mid, ++counter, now);
      EXPECT_TRUE(p.acknowledged(mid));
      sent.emplace_back(now, w.whole);
    }
  }
  std::vector<double> whole;
  for (const auto& [t, w] : sent)
    if (w) whole.push_back(t);
  // 121 keys, each its own publish, and the quiet one after the last.
  EXPECT_EQ(sent.size(), 122u);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_NEAR(whole[0], 0.0, 1e-9);
  EXPECT_NEAR(whole[1], 5.0, 1e-9);
  EXPECT_NEAR(whole[2], 10.0, 1e-9);
  EXPECT_NEAR(whole[3], 13.0, 1e-9);  // a quiet second after the key of 12.0
  EXPECT_EQ(last, "K120");
  // Nothing more is due once the whole record has gone out.
  EXPECT_FALSE(p.due(mine));
}

TEST(Policy, AtTheBoundOfPublishesInFlightTheNewestWaitsAndGoesOutAgainstTheLastSent) {
  Policy p(nodes_1_to_4(), kL, true);
  const NodeSet mine(0b0000000100);
  uint64_t counter = 0;
  int mid = 0;
  for (int k = 0; k < Policy::kMaxInflight; ++k) {
    const auto out = p.to_publish(file_with("K" + std::to_string(k)), mine, kNoneGone, 0.01 * k);
    ASSERT_EQ(out.size(), 1u) << k;
    p.published(out[0], ++mid, ++counter, 0.01 * k);
  }
  EXPECT_EQ(Policy::kMaxInflight, 8);
  // Keys typed now wait in the file; nothing is due meanwhile.
  EXPECT_TRUE(p.to_publish(file_with("K8"), mine, kNoneGone, 0.1).empty());
  EXPECT_TRUE(p.to_publish(file_with("K9"), mine, kNoneGone, 2.0).empty());
  EXPECT_FALSE(p.due(mine));
  EXPECT_TRUE(p.acknowledged(1));
  const auto out = p.to_publish(file_with("K9"), mine, kNoneGone, 2.1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(name(out[0].bytes), "K9");  // the newest; K8 was never sent
  EXPECT_FALSE(out[0].whole);
  EXPECT_EQ(name(out[0].base), "K7");
  EXPECT_EQ(out[0].base_counter, counter);
}

TEST(Policy, TheEndClearsHeldActiveSlotsAndSaysGoodbyeForEveryOwnNode) {
  Policy p(nodes_1_to_4(), kL, true);
  p.lock_taken(0, NodeLock::free, true);
  p.lock_taken(9, NodeLock::free, true);
  std::string f = file_of_callers();
  f.replace(9 * static_cast<size_t>(kL.size), static_cast<size_t>(kL.size), record(false, "N9"));
  const auto off = p.release_writes(f);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].node, 0);
  EXPECT_FALSE(active(off[0].bytes));
  EXPECT_EQ(name(off[0].bytes), "N0");
  const auto bye = p.goodbye(f, NodeSet(0b0000000110), kNoneGone);
  ASSERT_EQ(bye.size(), 2u);
  EXPECT_EQ(bye[0].node, 1);
  EXPECT_EQ(bye[1].node, 2);
  EXPECT_FALSE(active(bye[0].bytes));
  EXPECT_EQ(name(bye[1].bytes), "N2");
}

// Seats at entry: a seat the board's door takes leaves the relay's hands
// (its lock to be let go), and one it leaves comes back to be locked again.
TEST(Policy, SeatsTakenAndLeftMoveBetweenTheRelayAndTheDoors) {
  Policy p(NodeSet(), kL, true);
  EXPECT_EQ(p.to_lock(), NodeSet().set());
  for (int n = 0; n < kPubNodes; ++n) p.lock_taken(n, NodeLock::free, true);
  EXPECT_EQ(p.to_lock(), NodeSet());
  EXPECT_EQ(p.set_nodes(NodeSet(0b0000000100)), NodeSet(0b0000000100));
  EXPECT_FALSE(p.held(2));
  // Nothing of seat 2 is written by the relay while the door sits there.
  std::string file = file_of_callers();
  for (const auto& w : p.release_writes(file)) EXPECT_NE(w.node, 2);
  EXPECT_EQ(p.set_nodes(NodeSet()), NodeSet());
  EXPECT_EQ(p.to_lock(), NodeSet(0b0000000100));
  // Without locks the slot is the relay's again at once.
  Policy q(NodeSet(), kL, false);
  EXPECT_EQ(q.set_nodes(NodeSet(0b10)), NodeSet());
  EXPECT_FALSE(q.held(1));
  q.set_nodes(NodeSet());
  EXPECT_TRUE(q.held(1));
}

}  // namespace
}  // namespace relay
