#include "relay/network.h"

#include <algorithm>

#include "pubdb/record.h"

namespace relay {

// Without a seat map, a node claimed here and by board oak gets two claimants and so an empty
// owner. With one, the owner is taken from the map as it stands, even when that board is offline
// or claims nothing. Claimants are filled in either way, because the conflict lines need them.
NodeMap resolve_nodes(const std::string& self, const NodeSet& self_nodes, const std::optional<SeatMap>& seats,
                      const std::map<std::string, NodeSet>& online_claims) {
  NodeMap m;
  for (int n = 0; n < kPubNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    if (self_nodes.test(i)) m.claimants[i].push_back(self);
    for (const auto& [name, nodes] : online_claims)
      if (name != self && nodes.test(i)) m.claimants[i].push_back(name);
    if (seats) {
      m.owner[i] = (*seats)[i];
    } else if (m.claimants[i].size() == 1) {
      m.owner[i] = m.claimants[i][0];
    }
  }
  m.from_seats = seats.has_value();
  return m;
}

bool LineBudget::pass(const std::string& key, double now) {
  if (key.empty()) return true;
  // Keys name boards from the broker's topics: a flood of made-up names
  // shares one budget.
  Budget& b = budgets_.size() < kMaxKeys || budgets_.count(key) ? budgets_[key] : budgets_["(other)"];
  if (now - b.start >= 60) {
    if (b.left_out > 0) pending_.push_back(told(key, b.left_out));
    b = Budget{now, 0, 0};
  }
  if (++b.count <= kLinesPerMinute) return true;
  ++b.left_out;
  return false;
}

std::vector<std::string> LineBudget::ended(double now) {
  std::vector<std::string> out = std::move(pending_);
  pending_.clear();
  for (auto& [key, b] : budgets_) {
    if (b.left_out == 0 || now - b.start < 60) continue;
    out.push_back(told(key, b.left_out));
    b.left_out = 0;
  }
  return out;
}

std::string LineBudget::told(const std::string& key, int left_out) {
  return "left out of the log: " + std::to_string(left_out) + " more lines on " +
         (key == "(other)" ? std::string("other kinds") : key) + " in 60 s";
}

bool SlotPacer::write_now(int n, bool differs, double now) {
  const size_t i = static_cast<size_t>(n);
  if (!differs) {
    waiting_.reset(i);
    return false;
  }
  if (now < next_[i]) {
    waiting_.set(i);
    return false;
  }
  waiting_.reset(i);
  next_[i] = now + kGap;
  return true;
}

std::optional<double> SlotPacer::due() const {
  std::optional<double> at;
  for (int n = 0; n < kPubNodes; ++n)
    if (waiting_.test(static_cast<size_t>(n)) && (!at || next_[static_cast<size_t>(n)] < *at))
      at = next_[static_cast<size_t>(n)];
  return at;
}

Network::Network(const RelayConfig& cfg, long record_size, uint64_t instance, Log log)
    : cfg_(cfg), topics_{cfg.network}, record_size_(record_size), layout_(veldon::layout_of_size(record_size)),
      instance_(instance), log_(std::move(log)) {
  own_ = cfg_.nodes;
  recompute();
}

BoardState* Network::board(const std::string& name, bool create, bool claims) {
  auto it = boards_.find(name);
  if (it != boards_.end()) return &it->second;
  if (!create) return nullptr;
  if (static_cast<int>(boards_.size()) >= kMaxBoards && !make_room(claims)) {
    log_("boards beyond the bound", "dropped: a message of board " + name + ", beyond the " +
                                        std::to_string(kMaxBoards) + " online boards this relay keeps");
    return nullptr;
  }
  return &boards_[name];
}

bool Network::holds_a_node(const std::string& name) const {
  for (const auto& o : map_.owner)
    if (o == name) return true;
  return false;
}

// Forgets one board to make room: the one unheard longest of those not
// online, else (for a board that claims nodes) of the online ones that hold
// none, those claiming nothing first. A board that holds a node stays.
bool Network::make_room(bool claims) {
  auto worse = [](const BoardState& a, const BoardState& b) {
    if (a.info.nodes.none() != b.info.nodes.none()) return a.info.nodes.none();
    return a.heard < b.heard;
  };
  auto pick = boards_.end();
  for (auto it = boards_.begin(); it != boards_.end(); ++it) {
    const BoardState& b = it->second;
    const bool online = b.info_seen && b.info.online && !b.silent;
    if (online) continue;
    if (pick == boards_.end() || b.heard < pick->second.heard) pick = it;
  }
  if (pick == boards_.end() && claims) {
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
      if (holds_a_node(it->first)) continue;
      if (pick == boards_.end() || worse(it->second, pick->second)) pick = it;
    }
  }
  if (pick == boards_.end()) return false;
  const bool online = pick->second.info_seen && pick->second.info.online;
  log_("boards beyond the bound", "board " + pick->first + " forgotten to keep at most " +
                                      std::to_string(kMaxBoards) + " boards");
  boards_.erase(pick);
  if (online) recompute();
  return true;
}

void Network::on_connected(double now) {
  (void)now;
  connected_ = true;
  if (broker_lost_) changed_ = true;
  broker_lost_ = false;
  echoed_ = {};
  info_acked_.reset();  // what a dead link swallowed tells nothing of the ACL
}

// The time is set once per outage: with a link lost at 100 and a second call at 108, the loss
// still counts from 100 and tick() gives the broker up at 115.
void Network::on_disconnected(double now) {
  // From the first call (the start, before any connect) or the loss of a link.
  if (connected_ || !disconnect_known_) disconnected_at_ = now;
  disconnect_known_ = true;
  connected_ = false;
}

void Network::tick(double now) {
  if (!connected_ && !broker_lost_ && now - disconnected_at_ >= kBrokerLossSeconds) {
    broker_lost_ = true;
    changed_ = true;
    log_("", "broker unreachable for " + std::to_string(static_cast<int>(kBrokerLossSeconds)) +
                 " s: the other boards' nodes are shown gone until it is back");
  }
  bool forgot_online = false;
  for (auto it = boards_.begin(); it != boards_.end();) {
    const std::string& name = it->first;
    BoardState& b = it->second;
    const bool online = b.info_seen && b.info.online;
    if ((!online || b.silent) && now - b.heard >= kForgetSeconds) {
      log_("the state of board " + name, "board " + name + " forgotten: nothing heard from it for " +
                                             std::to_string(static_cast<int>(kForgetSeconds)) + " s");
      forgot_online = forgot_online || online;
      it = boards_.erase(it);
      changed_ = true;
      continue;
    }
    ++it;
    if (!online) continue;
    const double wait = silence(b);
    if (now - b.last_life > wait && !b.silent && connected_) {
      b.silent = true;
      changed_ = true;
      log_("the state of board " + name, "board " + name + " fell silent (nothing heard for " +
                                             std::to_string(static_cast<int>(wait)) + " s): its nodes are shown gone");
    }
  }
  if (forgot_online) recompute();
  // A storm's count is of the last ten seconds only.
  while (!stale_.empty() && now - stale_.front().first > 10) stale_.pop_front();
}

double Network::silence(const BoardState& b) const {
  const uint64_t beat = std::min<uint64_t>(b.info.heartbeat, kMaxHeartbeat);
  return std::max(static_cast<double>(cfg_.silent), 2.0 * static_cast<double>(beat));
}

void Network::alive(BoardState& b, const std::string& name, double now) {
  b.last_life = now;
  if (b.silent) {
    b.silent = false;
    changed_ = true;
    log_("the state of board " + name, "board " + name + " is heard again: its nodes are shown");
  }
}

void Network::sent_info(uint64_t beat, double now) {
  (void)now;
  info_beat_sent_ = beat;
}

void Network::info_acknowledged(uint64_t beat, double now) {
  // The wait starts at the broker's acknowledgement: over a stalled link
  // nothing is acknowledged, and nothing could have come back. The first
  // unanswered one is kept, so the check goes on failing.
  if (info_acked_ || (info_echoed_beat_ && *info_echoed_beat_ >= beat)) return;
  info_acked_ = Acked{beat, now};
}

bool Network::own_info_missing(double now) const {
  return connected_ && info_acked_ && now - info_acked_->at >= kEchoSeconds;
}

void Network::stale_copy(const std::string& board, double now) {
  stale_.emplace_back(now, board);
  while (!stale_.empty() && now - stale_.front().first > 10) stale_.pop_front();
  if (static_cast<int>(stale_.size()) < kStormCopies || now - storm_logged_at_ < 60) return;
  storm_logged_at_ = now;
  std::map<std::string, int> per_board;
  for (const auto& [t, name] : stale_) ++per_board[name];
  std::vector<std::pair<int, std::string>> most;
  for (const auto& [name, count] : per_board) most.emplace_back(count, name);
  std::sort(most.begin(), most.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string from;
  const size_t shown = std::min<size_t>(most.size(), 5);
  for (size_t k = 0; k < shown; ++k)
    from += (k ? ", " : "") + most[k].second + " (" + std::to_string(most[k].first) + ")";
  if (most.size() > shown) from += " and " + std::to_string(most.size() - shown) + " more";
  log_("", "storm: " + std::to_string(stale_.size()) + " repeated or older copies of records in 10 s, from board" +
               (most.size() > 1 ? "s " : " ") + from +
               (most.size() > 1 ? ": the brokers' bridges probably form a loop (bridges must form a tree)"
                                : ": its relay resends them, or the brokers' bridges form a loop (bridges must form a tree)"));
}

void Network::on_message(const std::string& topic, std::string_view payload, bool retained, double now) {
  const TopicName t = parse_topic(topics_, topic);
  switch (t.kind) {
    case TopicName::seats:
      on_seats(payload);
      return;
    case TopicName::info:
      on_info(t.board, payload, retained, now);
      return;
    case TopicName::node:
      if (t.board == cfg_.board) {
        on_own_copy(t, payload, retained);
        return;
      }
      on_node(t.board, t.node_number, payload, retained, now);
      return;
    case TopicName::other:
      log_("messages on other topics", "dropped: a message on " + topic.substr(0, 120) + ", which is no topic of the network");
      return;
  }
}

void Network::set_claims(const SeatMap& holders) {
  store_ = true;
  seats_ = holders;
  recompute();
}

void Network::on_seats(std::string_view payload) {
  if (store_) {
    if (!payload.empty() && !store_map_told_)
      log_("the seat map", "the broker's seat map does not apply: the seats are kept on the SEATSERVER");
    store_map_told_ = true;
    return;
  }
  if (payload.empty()) {
    if (seats_) log_("the seat map", "the seat map was removed: nodes go by the boards' NODES again");
    seats_.reset();
    recompute();
    return;
  }
  const auto m = decode_seats(payload);
  if (!m) {
    log_("the seat map", "dropped: a seat map that is not a JSON object of pub nodes 0 to 9 and board names");
    return;
  }
  seats_ = *m;
  NodeSet mine;
  for (int n = 0; n < kPubNodes; ++n)
    if ((*m)[static_cast<size_t>(n)] == cfg_.board) mine.set(static_cast<size_t>(n));
  if (mine != cfg_.nodes)
    log_("the seat map", "the seat map gives board " + cfg_.board + " nodes " +
                 (mine.none() ? std::string("none") : node_list_text(mine)) + " but NODES says " +
                 node_list_text(cfg_.nodes) + ": taking " +
                 ((mine & cfg_.nodes).none() ? std::string("none") : node_list_text(mine & cfg_.nodes)));
  recompute();
}

// Our own info coming back: the echo that tells the broker's ACL lets us,
// or another relay that publishes as this board.
void Network::on_own_info(std::string_view payload, bool retained, double now) {
  if (payload.empty()) return;
  const auto i = decode_info(payload);
  if (!i) return;
  if (i->instance == instance_) {
    if (!info_echoed_beat_ || i->beat > *info_echoed_beat_) info_echoed_beat_ = i->beat;
    if (info_acked_ && i->beat >= info_acked_->beat) {
      if (now - info_acked_->at >= kEchoSeconds) log_("", "our own info comes back from the broker again");
      info_acked_.reset();
    }
  } else if (!retained && i->online) {
    log_("a second relay of board " + cfg_.board, "another relay publishes as board " + cfg_.board + " (instance " +
                                                      std::to_string(i->instance) + ", ours " + std::to_string(instance_) +
                                                      "): only one relay may run per board");
  }
}

// A board retired: forgotten at once.
void Network::on_retired(const std::string& name) {
  const auto it = boards_.find(name);
  if (it == boards_.end()) return;
  if (it->second.info_seen)
    log_("the state of board " + name, "board " + name + " retired: its nodes are shown gone");
  boards_.erase(it);
  recompute();
}

void Network::on_info(const std::string& name, std::string_view payload, bool retained, double now) {
  if (name == cfg_.board) {
    on_own_info(payload, retained, now);
    return;
  }
  if (payload.empty()) {
    on_retired(name);
    return;
  }
  const auto i = decode_info(payload);
  if (!i) {
    log_("bad messages of board " + name, "dropped: info of board " + name + " that is no info object (junk JSON)");
    return;
  }
  BoardState* b = board(name, true, i->online && i->nodes.any());
  if (!b) return;
  const std::string state_key = "the state of board " + name;
  // Retained or live, a copy counts by its (instance, beat): newer is news.
  const Stamp s{i->instance, i->beat};
  if (i->online) {
    // A copy no newer than one already taken is a repeat or a ghost from a
    // broker's snapshot: it brings nothing back.
    if (b->info_stamp && s <= *b->info_stamp) {
      if (i->instance < b->info_stamp->instance) older_run(*b, name, s);
      return;
    }
  } else if (b->info_stamp && i->instance < b->info_stamp->instance) {
    return;  // the will of an older run
  }
  b->heard = now;
  if (i->online && i->record != record_size_) {
    if (b->edition_ok || !b->info_seen)
      log_(state_key, "board " + name + " runs the edition of " + std::to_string(i->record) +
                          "-byte records, ours has " + std::to_string(record_size_) + ": its records are not taken");
    b->edition_ok = false;
  } else if (i->online) {
    b->edition_ok = true;
  }
  const bool was_online = b->info_seen && b->info.online;
  b->info_seen = true;
  b->info = *i;
  // A will carries the beat of its connect: it never lowers the newest seen.
  if (!b->info_stamp || *b->info_stamp < s) b->info_stamp = s;
  if (i->online) {
    if (!was_online) log_(state_key, "board " + name + " online with nodes " +
                                           (i->nodes.none() ? std::string("none (yet)") : node_list_text(i->nodes)));
    const uint64_t beat = std::min<uint64_t>(i->heartbeat, kMaxHeartbeat);
    if (2 * beat > static_cast<uint64_t>(cfg_.silent) && b->beat_told != beat) {
      b->beat_told = beat;
      log_(state_key, "board " + name + " beats every " + std::to_string(beat) + " s, more than half our SILENT " +
                          std::to_string(cfg_.silent) + ": it is shown gone only after " + std::to_string(2 * beat) +
                          " s without a sign of life (give the boards' HEARTBEAT and SILENT alike)");
    }
    // Only a newer beat gets here: a repeated retained copy is no sign of life.
    alive(*b, name, now);
  } else if (was_online) {
    log_(state_key, "board " + name + " went offline: its nodes are shown gone");
  }
  recompute();
}

// A heartbeat of an older run than the newest taken. One copy is a stale
// one (a healed bridge, a broker's snapshot); a second, newer beat of that
// run is a live relay whose instance went back, whose every message is lost.
void Network::older_run(BoardState& b, const std::string& name, const Stamp& s) {
  if (b.older_told) return;
  if (!b.older || b.older->instance != s.instance) {
    b.older = s;
    return;
  }
  if (s.counter <= b.older->counter) return;
  b.older_told = true;
  log_("", "board " + name + ": the messages of its relay's instance " + std::to_string(s.instance) +
               " are dropped as older than its instance " + std::to_string(b.info_stamp->instance) +
               " taken before: that relay started with its clock behind and without its earlier run's instance "
               "file (STATEDIR); restart this relay to take board " + name + " anew");
}

void Network::on_node(const std::string& name, int n, std::string_view payload, bool retained, double now) {
  (void)retained;
  const size_t i = static_cast<size_t>(n);
  if (payload.empty()) {
    BoardState* b = board(name, false);
    if (!b || !b->record[i] || b->record[i]->empty()) return;
    b->record[i] = std::string();
    changed_ = true;
    return;
  }
  const std::string what = "record of node " + std::to_string(n) + " from board " + name;
  if (is_node_change(payload)) {
    on_change(name, n, payload, what, now);
    return;
  }
  const auto p = decode_node_payload(payload, static_cast<size_t>(record_size_));
  if (!p) {
    log_("bad messages of board " + name, "dropped: " + what + " of " + std::to_string(payload.size()) +
                            " bytes, not a header and a record of our edition (" +
                            std::to_string(kHeaderSize + static_cast<size_t>(record_size_)) + " bytes)");
    return;
  }
  const std::string fault = veldon::check_record(p->record, *layout_);
  if (!fault.empty()) {
    log_("bad messages of board " + name, "dropped: " + what + " with " + fault);
    return;
  }
  BoardState* b = board(name, true);
  if (!b) return;
  if (b->newest[i] && p->stamp <= *b->newest[i]) {
    stale_copy(name, now);
    return;
  }
  take_record(*b, name, n, p->stamp, std::string(p->record), what, now);
}

// A change applies only onto the very record it names; any other (a change
// missed, a whole record newer, a relay restarted) waits for the next whole
// record, without a word: it is no fault of the sender's.
void Network::on_change(const std::string& name, int n, std::string_view payload, const std::string& what,
                        double now) {
  const size_t i = static_cast<size_t>(n);
  const auto c = decode_node_change(payload);
  if (!c) {
    log_("bad messages of board " + name, "dropped: a change of the " + what + " of " + std::to_string(payload.size()) +
                                               " bytes, not a change's header");
    return;
  }
  BoardState* b = board(name, false);
  if (!b || !b->newest[i] || *b->newest[i] != Stamp{c->stamp.instance, c->base} || c->stamp.counter <= c->base ||
      !b->record[i] || b->record[i]->empty())
    return;
  auto rec = apply_runs(c->runs, *b->record[i]);
  if (!rec) {
    log_("bad messages of board " + name,
         "dropped: a change of the " + what + " whose runs are cut short or write past the record");
    return;
  }
  const std::string fault = veldon::check_record(*rec, *layout_);
  if (!fault.empty()) {
    log_("bad messages of board " + name, "dropped: " + what + " with " + fault);
    return;
  }
  take_record(*b, name, n, c->stamp, std::move(*rec), what, now);
}

void Network::take_record(BoardState& bs, const std::string& name, int n, const Stamp& stamp, std::string rec,
                          const std::string& what, double now) {
  const size_t i = static_cast<size_t>(n);
  BoardState* b = &bs;
  b->newest[i] = stamp;
  b->record[i] = std::move(rec);
  b->heard = now;
  alive(*b, name, now);
  if (b->info_seen && b->info.online && map_.owner[i] != name) {
    if (cfg_.nodes.test(i))
      log_("claims of board " + name, "dropped: " + what + ", a node board " + cfg_.board + " claims");
    else
      log_("claims of board " + name, "dropped: " + what + ", which that board does not hold");
  }
  changed_ = true;
}

void Network::on_own_copy(const TopicName& t, std::string_view payload, bool retained) {
  const size_t i = static_cast<size_t>(t.node_number);
  // Our changes coming back bring nothing: the broker keeps none of them.
  if (!own_.test(i) || is_node_change(payload)) return;
  const auto p = decode_node_payload(payload, static_cast<size_t>(record_size_));
  if (!p) {
    // A cleared or foreign copy of our own node: put ours back.
    republish_.set(i);
    return;
  }
  if (p->stamp.instance > instance_) {
    log_("a second relay of board " + cfg_.board, "another relay publishes node " + std::to_string(t.node_number) + " of board " + cfg_.board +
                     " (instance " + std::to_string(p->stamp.instance) + ", ours " + std::to_string(instance_) +
                     "): only one relay may run per board");
    return;
  }
  // Copies of our own come back in the order sent; one older than a copy
  // already seen is a stale one the broker took back in (a healed bridge).
  if (echoed_[i] && p->stamp < *echoed_[i]) {
    republish_.set(i);
    return;
  }
  if (p->stamp.instance < instance_ && !retained) republish_.set(i);
  echoed_[i] = p->stamp;
}

bool Network::usable(const std::string& name) const {
  if (broker_lost_) return false;
  const auto it = boards_.find(name);
  if (it == boards_.end()) return false;
  const BoardState& b = it->second;
  return b.info_seen && b.info.online && b.edition_ok && !b.silent;
}

void Network::recompute() {
  std::map<std::string, NodeSet> claims;
  for (const auto& [name, b] : boards_)
    if (b.info_seen && b.info.online) claims[name] = b.info.nodes;
  NodeMap m = resolve_nodes(cfg_.board, cfg_.nodes, seats_, claims);
  own_ = store_ ? NodeSet().set() : cfg_.nodes;
  if (m.from_seats)
    for (int n = 0; n < kPubNodes; ++n)
      if (m.owner[static_cast<size_t>(n)] != cfg_.board) own_.reset(static_cast<size_t>(n));
  if (store_) {
    // The claims are the map: the boards' NODES tell nothing more.
    map_ = m;
    changed_ = true;
    return;
  }
  // One line per change of the conflicts, on both sides.
  std::string text;
  for (int n = 0; n < kPubNodes; ++n) {
    const auto& c = m.claimants[static_cast<size_t>(n)];
    if (c.size() < 2) continue;
    text += " node " + std::to_string(n) + " by";
    for (const auto& name : c) text += " " + name;
    text += m.from_seats ? " (the seat map gives it to " + (m.owner[static_cast<size_t>(n)].empty() ? std::string("nobody") : m.owner[static_cast<size_t>(n)]) + ");"
                         : " (taken from neither);";
  }
  // Boards whose NODES the seat map does not give them, once per change.
  std::string against;
  if (m.from_seats) {
    for (const auto& [name, nodes] : claims) {
      NodeSet given;
      for (int n = 0; n < kPubNodes; ++n)
        if (m.owner[static_cast<size_t>(n)] == name) given.set(static_cast<size_t>(n));
      if (given == nodes) continue;
      against += " board " + name + " claims " + (nodes.none() ? std::string("none") : node_list_text(nodes)) +
                 ", the map gives it " + (given.none() ? std::string("none") : node_list_text(given)) + ";";
    }
  }
  if (against != last_against_text_) {
    if (!against.empty()) log_("the node claims", "the seat map decides:" + against + " only the map's nodes are taken");
    last_against_text_ = against;
  }
  if (text != last_map_text_) {
    if (!text.empty()) log_("the node claims", "nodes claimed twice:" + text);
    else if (!last_map_text_.empty()) log_("the node claims", "no node is claimed twice any more");
    last_map_text_ = text;
  }
  map_ = m;
  changed_ = true;
}

SlotWant Network::want(int n) const {
  SlotWant w;
  const size_t i = static_cast<size_t>(n);
  const std::string& owner = map_.owner[i];
  if (owner.empty() || owner == cfg_.board || (!store_ && cfg_.nodes.test(i)) || !usable(owner)) return w;
  const BoardState& b = boards_.at(owner);
  if (!b.record[i] || b.record[i]->empty()) return w;
  w.kind = SlotWant::record;
  w.bytes = *b.record[i];
  return w;
}

std::optional<uint64_t> Heartbeat::acknowledged(int mid) {
  const auto it = mids_.find(mid);
  if (it == mids_.end()) return std::nullopt;
  const uint64_t beat = it->second;
  mids_.erase(it);
  return beat;
}

}  // namespace relay
