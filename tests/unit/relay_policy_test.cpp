// The relay's policy over its pub file: which slots it holds, what it writes
// there, and which own records go out, built with one constructor call.
#include <gtest/gtest.h>

#include <string>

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

TEST(Policy, OneUnacknowledgedPublishPerNodeAndAKilledDoorGoesOutInactive) {
  Policy p(nodes_1_to_4(), kL, true);
  std::string f = file_of_callers();
  const auto gone3 = [](int n) { return n == 3; };
  const NodeSet mine(0b0000001100);  // 2 and 3
  auto out = p.to_publish(f, mine, gone3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].node, 2);
  EXPECT_TRUE(active(out[0].bytes));
  EXPECT_EQ(out[1].node, 3);
  EXPECT_FALSE(active(out[1].bytes));
  p.published(out[0], 7);
  p.published(out[1], 8);
  EXPECT_TRUE(p.to_publish(f, mine, gone3).empty());
  f.replace(2 * static_cast<size_t>(kL.size), static_cast<size_t>(kL.size), record(true, "NEWER"));
  EXPECT_TRUE(p.to_publish(f, mine, gone3).empty());  // waits for 7
  EXPECT_FALSE(p.acknowledged(99));
  EXPECT_TRUE(p.acknowledged(7));
  out = p.to_publish(f, mine, gone3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(name(out[0].bytes), "NEWER");
  // A stale copy at the broker, or a new connection: sent again.
  EXPECT_TRUE(p.acknowledged(8));
  p.republish(NodeSet(0b1000));
  out = p.to_publish(f, mine, gone3);
  ASSERT_EQ(out.size(), 2u);
  p.published(out[0], 9);
  p.connected();
  EXPECT_EQ(p.to_publish(f, mine, gone3).size(), 2u);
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

}  // namespace
}  // namespace relay
