// The network as this relay knows it: the boards, their info, the newest
// record of every board's node, who holds which node, and what our file's
// slots of other boards' nodes should hold. No I/O here: the program feeds
// it messages and the clock and acts on what it answers.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "relay/config.h"
#include "relay/wire.h"
#include "pubdb/record.h"

namespace relay {

// Who holds each pub node. With a seat map, the map; without one, the one
// online board that claims it (a node claimed by two is held by neither).
struct NodeMap {
  std::array<std::string, kPubNodes> owner;
  std::array<std::vector<std::string>, kPubNodes> claimants;
  bool from_seats = false;
};
NodeMap resolve_nodes(const std::string& self, const NodeSet& self_nodes, const std::optional<SeatMap>& seats,
                      const std::map<std::string, NodeSet>& online_claims);

struct BoardState {
  bool info_seen = false;
  Info info;
  bool edition_ok = true;
  std::optional<Stamp> info_stamp;  // (instance, beat) of the newest info taken
  double last_life = -1e18;
  double heard = -1e18;  // the last message taken, for forgetting the board
  bool silent = false;
  uint64_t beat_told = 0;  // the heartbeat whose mismatch with SILENT was logged
  // Heartbeats of a run older than the newest taken: a second one tells a
  // live relay whose instance went back, not a stale copy.
  std::optional<Stamp> older;
  bool older_told = false;
  std::array<std::optional<Stamp>, kPubNodes> newest;
  // The newest payload's record per node; an empty string means gone.
  std::array<std::optional<std::string>, kPubNodes> record;
};

// What a slot of another board's node should hold.
struct SlotWant {
  enum Kind { inactive, record } kind = inactive;
  std::string bytes;  // the record, for kind record
};

// Log lines of one key (one board's state, one board's faults) go out ten
// a minute; what is left out is counted and told once when its minute ends.
class LineBudget {
 public:
  static constexpr int kLinesPerMinute = 10;
  static constexpr size_t kMaxKeys = 256;
  // True when a line of key may go out now; an empty key always may.
  bool pass(const std::string& key, double now);
  // The counts of lines left out in minutes that have ended, to log first.
  std::vector<std::string> ended(double now);

 private:
  struct Budget {
    double start = -1e18;
    int count = 0;
    int left_out = 0;
  };
  static std::string told(const std::string& key, int left_out);
  std::map<std::string, Budget> budgets_;
  std::vector<std::string> pending_;
};

// Our slots of other boards' nodes are written at most 50 times a second
// each: a change that comes sooner waits, and the newest one waiting is
// written when its turn comes, so the last change always lands.
class SlotPacer {
 public:
  static constexpr double kGap = 1.0 / 50;
  // Whether slot n, whose bytes differ (or not) from what it should hold,
  // is written now; one that must wait makes due() tell when.
  bool write_now(int n, bool differs, double now);
  // The earliest time a waiting slot may be written.
  std::optional<double> due() const;

 private:
  std::array<double, kPubNodes> next_ = [] {
    std::array<double, kPubNodes> a;
    a.fill(-1e18);
    return a;
  }();
  NodeSet waiting_;
};

class Network {
 public:
  using Log = std::function<void(const std::string& key, const std::string& line)>;

  Network(const RelayConfig& cfg, long record_size, uint64_t instance, Log log);

  // A message from the broker. retained: a stored copy delivered at subscribe.
  void on_message(const std::string& topic, std::string_view payload, bool retained, double now);
  void on_connected(double now);
  void on_disconnected(double now);
  // With the seats kept in a seat store: who holds each seat there, which
  // takes the place of the broker's seat map and of the boards' NODES.
  void set_claims(const SeatMap& holders);
  // Runs the clocks: silent boards, the broker lost for long.
  void tick(double now);

  // Nodes whose record this relay publishes: NODES, and with a seat map only
  // those it gives this board.
  NodeSet own_nodes() const { return own_; }
  SlotWant want(int node) const;
  const NodeMap& node_map() const { return map_; }
  const std::map<std::string, BoardState>& boards() const { return boards_; }
  const std::optional<SeatMap>& seats() const { return seats_; }

  // Our own copies coming back: nodes whose retained copy is older than
  // what we sent (a broker that holds a stale copy), to publish again.
  NodeSet take_republish() {
    NodeSet r = republish_;
    republish_.reset();
    return r;
  }
  // Bookkeeping of our own publishes.
  void sent_node(int n, const Stamp& s) { sent_[static_cast<size_t>(n)] = s; }
  void sent_info(uint64_t beat, double now);
  // The broker acknowledged that info.
  void info_acknowledged(uint64_t beat, double now);
  // True while an info the broker acknowledged on this connection has not
  // come back after 5 seconds.
  bool own_info_missing(double now) const;
  bool broker_lost() const { return broker_lost_; }

  // Changes the slot wants since last asked (claims, boards, records).
  bool take_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }

  static constexpr int kMaxBoards = 64;
  // An offline or silent board unheard this long is forgotten; a retired one at once.
  static constexpr double kForgetSeconds = 3600;
  static constexpr int kMaxHeartbeat = 3600;
  static constexpr double kBrokerLossSeconds = 15;
  static constexpr double kEchoSeconds = 5;
  static constexpr int kStormCopies = 200;  // older or repeated copies in ten seconds

 private:
  void on_info(const std::string& board, std::string_view payload, bool retained, double now);
  void on_own_info(std::string_view payload, bool retained, double now);
  void on_retired(const std::string& board);
  void on_node(const std::string& board, int n, std::string_view payload, bool retained, double now);
  void on_change(const std::string& board, int n, std::string_view payload, const std::string& what, double now);
  void take_record(BoardState& b, const std::string& name, int n, const Stamp& stamp, std::string rec,
                   const std::string& what, double now);
  void on_own_copy(const TopicName& t, std::string_view payload, bool retained);
  void on_seats(std::string_view payload);
  void recompute();
  bool usable(const std::string& board) const;
  void stale_copy(const std::string& board, double now);
  void older_run(BoardState& b, const std::string& name, const Stamp& s);
  void alive(BoardState& b, const std::string& name, double now);
  // Seconds without a sign of life before a board is shown gone.
  double silence(const BoardState& b) const;
  // claims: the message is an online info that claims nodes, which may
  // take the place of an online board that holds none.
  BoardState* board(const std::string& name, bool create, bool claims = false);
  bool make_room(bool claims);
  bool holds_a_node(const std::string& name) const;

  RelayConfig cfg_;
  Topics topics_;
  long record_size_;
  const veldon::RecordLayout* layout_;
  uint64_t instance_;
  Log log_;
  std::map<std::string, BoardState> boards_;
  std::optional<SeatMap> seats_;
  bool store_ = false;
  bool store_map_told_ = false;
  NodeMap map_;
  NodeSet own_;
  bool changed_ = true;
  bool connected_ = false;
  double disconnected_at_ = 0;
  bool disconnect_known_ = false;
  bool broker_lost_ = false;
  std::array<std::optional<Stamp>, kPubNodes> sent_;
  std::array<std::optional<Stamp>, kPubNodes> echoed_;
  NodeSet republish_;
  std::optional<uint64_t> info_beat_sent_;
  struct Acked {
    uint64_t beat;
    double at;
  };
  std::optional<Acked> info_acked_;
  std::optional<uint64_t> info_echoed_beat_;
  std::deque<std::pair<double, std::string>> stale_;  // time and board of each older or repeated copy
  double storm_logged_at_ = -1e18;
  std::string last_map_text_;
  std::string last_against_text_;
};

// The sending half of the heartbeat, beside Network's half that watches our
// info come back: the beat numbers, when the next beat is due, and which
// message carries which beat until the broker acknowledges it.
class Heartbeat {
 public:
  explicit Heartbeat(double every) : every_(every) {}
  uint64_t beat() const { return beat_; }
  double next_at() const { return next_; }
  // A new beat; the next one is due a period later.
  uint64_t next(double now) {
    next_ = now + every_;
    return ++beat_;
  }
  // The goodbye's beat, after which none is due.
  uint64_t last() { return ++beat_; }
  // The current beat went out as message mid.
  void sent(int mid) { mids_[mid] = beat_; }
  // The beat that message mid carried, once.
  std::optional<uint64_t> acknowledged(int mid);
  // A new connection: nothing is waiting.
  void connected() { mids_.clear(); }

 private:
  double every_;
  double next_ = 0;
  uint64_t beat_ = 0;
  std::map<int, uint64_t> mids_;
};

}  // namespace relay
