// What the relay does with its pub file: which slots of other boards' nodes
// it holds (the locks that keep local doors off them), what those slots
// should hold, and which of its own nodes' records go out, one
// unacknowledged publish per node. No I/O here: the loop feeds it the file's
// bytes, the locks it took and the acknowledgements, and does what it says.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pubdb/pubdb.h"
#include "pubdb/record.h"
#include "relay/config.h"
#include "relay/network.h"

namespace relay {

class Policy {
 public:
  // nodes: the board's NODES; locks: whether the file system keeps locks
  // (without them every slot outside NODES is held from the start).
  Policy(const NodeSet& nodes, const veldon::RecordLayout& layout, bool locks);

  // Seats at entry: the board's nodes change as its doors take seats and
  // leave them. The held nodes that became the board's: the loop writes
  // their slots inactive and lets their locks go for the door.
  NodeSet set_nodes(const NodeSet& nodes);
  // Nodes outside NODES not held yet: the loop tries their locks.
  NodeSet to_lock() const;
  struct LockNews {
    std::string line;  // for the log, or empty
    bool slots_due = false;
  };
  // The lock of such a node as taken; first: at start-up, when a door found
  // running is no news of its end.
  LockNews lock_taken(int n, veldon::NodeLock l, bool first);
  bool held(int n) const { return held_[static_cast<size_t>(n)]; }

  struct Write {
    int node;
    std::string bytes;
    // For an own record: whether it goes out whole, and else the record
    // last published (and its counter) that the change applies to.
    bool whole = true;
    std::string base;
    uint64_t base_counter = 0;
  };
  // The held slots whose bytes differ from what the network wants there,
  // as the pacer lets them be written now.
  std::vector<Write> slot_writes(std::string_view file, const std::function<SlotWant(int)>& want, SlotPacer& pacer,
                                 double now) const;
  // At the end: the held slots still active, written inactive.
  std::vector<Write> release_writes(std::string_view file) const;

  // door_gone(n): an own node's door was killed (its record is active but
  // nobody holds its lock); its record goes out inactive.
  using DoorGone = std::function<bool(int)>;
  std::string own_record(std::string_view file, int n, const DoorGone& door_gone) const;
  // A node's record goes out whole at its first publish on a connection,
  // when its last whole one is this old, and once more this long after
  // its last change; in between as changes.
  static constexpr double kWholeEvery = 5;
  static constexpr double kQuiet = 1;
  // Publishes of one node waiting for their acknowledgement; at the bound
  // the node's next state waits in the file, where a newer one replaces it.
  static constexpr int kMaxInflight = 8;
  // What of the own nodes goes out now: records that differ from those
  // last sent, and the whole record after a quiet second, each within the
  // bound of publishes in flight.
  std::vector<Write> to_publish(std::string_view file, const NodeSet& mine, const DoorGone& door_gone,
                                double now) const;
  // When to_publish has a whole record of mine due with no change in the file.
  std::optional<double> due(const NodeSet& mine) const;
  // Each own node's record, inactive: the goodbye.
  std::vector<Write> goodbye(std::string_view file, const NodeSet& mine, const DoorGone& door_gone) const;
  // A record of to_publish went out as message mid with that counter.
  void published(const Write& w, int mid, uint64_t counter, double now);
  // True when mid was a record's publish: the node may go out again.
  bool acknowledged(int mid);
  // The broker holds stale copies of these: they go out again.
  void republish(const NodeSet& nodes);
  // A new connection: nothing sent, nothing waiting.
  void connected();

 private:
  std::string_view record_of(std::string_view file, int n) const;

  struct Own {
    std::string sent;  // the record last published
    uint64_t counter = 0;  // its counter
    int inflight = 0;
    double whole_at = -1e18;
    double sent_at = -1e18;
    bool whole_due = false;  // the last publish was a change
  };
  NodeSet nodes_;
  veldon::RecordLayout layout_;
  bool locks_;
  std::array<bool, kPubNodes> held_{};
  std::array<bool, kPubNodes> door_logged_{};
  std::array<Own, kPubNodes> own_;
  std::map<int, int> mids_;
};

}  // namespace relay
