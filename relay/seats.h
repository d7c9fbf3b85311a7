// The network's seats as this relay knows them from the seat store: who
// holds every seat (the claim keys read and watched), this board's lease and
// claims, and the doors waiting for a seat or sitting on one. No I/O here:
// the loop feeds it the store's answers, the doors' requests and the clock,
// sends the requests it asks for and tells the doors what it answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "relay/config.h"
#include "relay/link.h"
#include "relay/seat_store.h"
#include "relay/wire.h"

namespace relay {

class Seats {
 public:
  using Log = std::function<void(const std::string& line)>;
  // cfg: NETWORK, BOARD, NODES (or ANY), HEARTBEAT and SILENT.
  Seats(const RelayConfig& cfg, Log log);

  // veldon/<network>/seats/, and one seat's prefix and this board's key in it.
  std::string all_prefix() const;
  std::string prefix(int n) const;
  std::string key(int n) const;
  // The seat and board a claim key names; nothing for a key of another form.
  std::optional<std::pair<int, std::string>> parse_key(const std::string& key) const;

  // What to send to the store now.
  struct Request {
    enum Kind { grant, keepalive, claim, release, read } kind;
    int seat = -1;
    int64_t lease = 0;
  };
  std::vector<Request> due(double now);
  // When due() has something, at the latest.
  double next_due(double now) const;

  // The store's answers to those requests.
  void granted(const StoreReply& r, double now);
  void kept_alive(const StoreReply& r, double now);
  void claimed(int n, const StoreReply& r, double now);
  void released(int n, const StoreReply& r, double now);
  void read(const StoreReply& r, double now);
  // Changes seen by the watch.
  void changed(const std::vector<StoreEvent>& events, int64_t revision);

  // A door's request: caller (seats 1 to 9) or sysop (seat 0 only).
  void request(int door, bool sysop, double now);
  // The door's connection closed: its seat is freed once its record is
  // inactive in the file (slot_clean).
  void door_closed(int door);
  // Seats whose door has gone and whose record the loop must see inactive
  // (taking the node's lock) before the claim is deleted.
  std::vector<int> to_clean() const;
  void slot_clean(int n);

  // What to tell the doors: "SEAT n", "FULL", "FAIL ...", "LOST".
  struct Answer {
    int door;
    std::string line;
    bool ends = false;  // the connection closes after it
  };
  std::vector<Answer> take_answers();

  // Who holds each seat as the store last said, our own claims included
  // while they count as ours; empty: nobody.
  SeatMap holders() const;
  // The seats this board's doors and NODES sit on now.
  NodeSet own() const;
  // Whether our claims count as ours: a keep-alive confirmed within SILENT.
  bool lease_confirmed(double now) const;
  // Changes of holders() or own() since last asked.
  bool take_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }
  int64_t lease() const { return lease_; }

  // A door's request is answered within this, FAIL at the latest.
  static constexpr double kAnswerWithin = 4;
  // Between tries of a claim that the store failed.
  static constexpr double kRetryGap = 0.25;

 private:
  struct Mine {
    enum State { none, claiming, held, releasing } state = none;
    int door = -1;  // the door seated here; -1 none
    bool fixed = false;
    bool again = false;  // a claim taken anew under a new lease: lost means LOST
    bool inflight = false;
    bool clean = false;  // releasing: the record is inactive, the claim may go
    double retry_at = 0;
    std::string conflict;  // the holder last logged for a fixed node
  };
  struct Waiting {
    int door;
    bool sysop;
    double since;
    NodeSet tried;  // seats found held meanwhile
    double retry_at = 0;
    int claiming = -1;
  };
  // The parts of due(): the lease's grant, keep-alive and read; this
  // board's claims and releases; the doors waiting for a seat.
  void lease_due(double now, std::vector<Request>& out);
  void claims_due(double now, bool ok, std::vector<Request>& out);
  void doors_due(double now, bool ok, std::vector<Request>& out);
  void seat_lost(int n, const std::string& holder);
  void fail_all(const std::string& why);
  std::string fail_text() const;
  void answer(int door, std::string line, bool ends = false) { answers_.push_back({door, std::move(line), ends}); }
  Waiting* waiting_for(int door);

  RelayConfig cfg_;
  Log log_;
  std::string base_;
  // The claims under each seat's prefix as last read or watched: board to
  // its key's create revision.
  std::array<std::map<std::string, int64_t>, kPubNodes> view_;
  int64_t view_revision_ = 0;
  std::array<Mine, kPubNodes> mine_;
  std::vector<Waiting> waiting_;
  std::vector<Answer> answers_;

  int64_t lease_ = 0;
  bool granting_ = false, keeping_ = false, reading_ = false;
  double confirmed_at_ = -1e18;  // when the last keep-alive (or grant) answered was sent
  double keepalive_sent_ = 0, grant_sent_ = 0;
  double next_keepalive_ = 0, next_read_ = 0, grant_at_ = 0;
  Backoff backoff_;
  std::string last_error_;
  bool lapse_told_ = false;
  bool changed_ = true;
};

}  // namespace relay
