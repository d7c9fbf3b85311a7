#include "relay/seats.h"

#include <algorithm>

namespace relay {

namespace {

// The board of a seat's claims: the one whose key came first.
std::string first_of(const std::map<std::string, int64_t>& claims) {
  std::string best;
  int64_t at = 0;
  for (const auto& [board, rev] : claims)
    if (best.empty() || rev < at) {
      best = board;
      at = rev;
    }
  return best;
}

std::string seat_text(int n) { return "seat " + std::to_string(n); }

}  // namespace

Seats::Seats(const RelayConfig& cfg, Log log) : cfg_(cfg), log_(std::move(log)) {
  base_ = "veldon/" + cfg_.network + "/seats/";
  if (!cfg_.nodes_any)
    for (int n = 0; n < kPubNodes; ++n) mine_[static_cast<size_t>(n)].fixed = cfg_.nodes.test(static_cast<size_t>(n));
}

std::string Seats::all_prefix() const { return base_; }
std::string Seats::prefix(int n) const { return base_ + std::to_string(n) + "/"; }
std::string Seats::key(int n) const { return prefix(n) + cfg_.board; }

std::optional<std::pair<int, std::string>> Seats::parse_key(const std::string& key) const {
  if (key.size() < base_.size() + 3 || key.compare(0, base_.size(), base_) != 0) return std::nullopt;
  const char d = key[base_.size()];
  if (d < '0' || d > '9' || key[base_.size() + 1] != '/') return std::nullopt;
  std::string board = key.substr(base_.size() + 2);
  if (!valid_name(board)) return std::nullopt;
  return std::make_pair(d - '0', board);
}

bool Seats::lease_confirmed(double now) const { return lease_ != 0 && now - confirmed_at_ < cfg_.silent; }

Seats::Waiting* Seats::waiting_for(int door) {
  for (Waiting& w : waiting_)
    if (w.door == door) return &w;
  return nullptr;
}

std::string Seats::fail_text() const {
  std::string t = last_error_.empty() ? "the seat servers did not answer in time" : "the seat servers cannot be had: " + last_error_;
  if (t.size() > 200) t.resize(200);
  return t;
}

std::vector<Seats::Request> Seats::due(double now) {
  std::vector<Request> out;
  lease_due(now, out);
  const bool ok = lease_confirmed(now);
  claims_due(now, ok, out);
  doors_due(now, ok, out);
  return out;
}

void Seats::lease_due(double now, std::vector<Request>& out) {
  if (lease_ == 0 && !granting_ && now >= grant_at_) {
    granting_ = true;
    grant_sent_ = now;
    out.push_back({Request::grant, -1, 0});
  }
  if (lease_ != 0 && !keeping_ && now >= next_keepalive_) {
    keeping_ = true;
    keepalive_sent_ = now;
    next_keepalive_ = now + cfg_.heartbeat;
    out.push_back({Request::keepalive, -1, lease_});
  }
  if (!reading_ && now >= next_read_) {
    reading_ = true;
    next_read_ = now + cfg_.heartbeat;
    out.push_back({Request::read, -1, 0});
  }
  if (lease_ != 0 && !lease_confirmed(now) && !lapse_told_) {
    lapse_told_ = true;
    changed_ = true;
    log_("no keep-alive of the seats' lease confirmed for " + std::to_string(cfg_.silent) +
         " s (SILENT): our seats no longer count as held until the seat servers answer");
  }
}

void Seats::claims_due(double now, bool ok, std::vector<Request>& out) {
  for (int n = 0; n < kPubNodes; ++n) {
    Mine& m = mine_[static_cast<size_t>(n)];
    if (m.inflight || now < m.retry_at) continue;
    if (m.state == Mine::releasing && m.clean) {
      m.inflight = true;
      out.push_back({Request::release, n, 0});
    } else if (m.state == Mine::none && view_[static_cast<size_t>(n)].count(cfg_.board) != 0) {
      // Our key with no claim of ours behind it: a claim whose answer was
      // lost but that the servers carried out (a write cut off by a lost
      // quorum can be), or an earlier run's. Nobody sits there: let it go.
      m.state = Mine::releasing;
      m.clean = true;
      m.inflight = true;
      out.push_back({Request::release, n, 0});
    } else if (ok && m.state == Mine::claiming && m.again) {
      m.inflight = true;
      out.push_back({Request::claim, n, lease_});
    } else if (ok && m.state == Mine::none && m.fixed && view_[static_cast<size_t>(n)].empty()) {
      m.state = Mine::claiming;
      m.inflight = true;
      out.push_back({Request::claim, n, lease_});
    }
  }
}

void Seats::doors_due(double now, bool ok, std::vector<Request>& out) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Waiting& w = *it;
    if (now - w.since >= kAnswerWithin) {
      answer(w.door, "FAIL " + (ok ? std::string("the seat servers did not answer within 4 s") : fail_text()), true);
      if (w.claiming >= 0) mine_[static_cast<size_t>(w.claiming)].door = -1;
      it = waiting_.erase(it);
      continue;
    }
    if (w.claiming >= 0 || now < w.retry_at) {
      ++it;
      continue;
    }
    if (!ok) {
      // A lease on its way is waited for; a store that failed is told.
      if (!last_error_.empty() && !granting_) {
        answer(w.door, "FAIL " + fail_text(), true);
        it = waiting_.erase(it);
        continue;
      }
      ++it;
      continue;
    }
    int pick = -1;
    bool others_claiming = false;
    for (int n = w.sysop ? 0 : 1; n <= (w.sysop ? 0 : 9); ++n) {
      const Mine& m = mine_[static_cast<size_t>(n)];
      if (m.state == Mine::claiming && m.door >= 0) others_claiming = true;
      if (m.state != Mine::none || m.fixed || w.tried.test(static_cast<size_t>(n)) ||
          !view_[static_cast<size_t>(n)].empty())
        continue;
      pick = n;
      break;
    }
    if (pick < 0) {
      if (others_claiming) {
        ++it;
        continue;
      }
      answer(w.door, "FULL", true);
      it = waiting_.erase(it);
      continue;
    }
    Mine& m = mine_[static_cast<size_t>(pick)];
    m = Mine{};
    m.state = Mine::claiming;
    m.door = w.door;
    m.inflight = true;
    w.claiming = pick;
    out.push_back({Request::claim, pick, lease_});
    ++it;
  }
}

double Seats::next_due(double now) const {
  double at = now + 1;
  if (lease_ == 0 && !granting_) at = std::min(at, grant_at_);
  if (lease_ != 0 && !keeping_) at = std::min(at, next_keepalive_);
  if (!reading_) at = std::min(at, next_read_);
  if (lease_ != 0 && !lapse_told_) at = std::min(at, confirmed_at_ + cfg_.silent);
  if (!waiting_.empty()) at = std::min(at, now + kRetryGap);
  for (const Mine& m : mine_)
    if (!m.inflight && (m.state == Mine::claiming || (m.state == Mine::releasing && m.clean)))
      at = std::min(at, std::max(now, m.retry_at));
  return std::max(at, now);
}

void Seats::granted(const StoreReply& r, double now) {
  granting_ = false;
  if (!r.ok() || r.id == 0) {
    last_error_ = r.ok() ? "the seat servers granted no lease" : r.error;
    const double wait = backoff_.take();
    grant_at_ = now + wait;
    log_("no lease for the seats: " + last_error_ + trying_again(wait));
    return;
  }
  backoff_.reset();
  last_error_.clear();
  lease_ = r.id;
  confirmed_at_ = grant_sent_;
  next_keepalive_ = now + cfg_.heartbeat;
  lapse_told_ = false;
  bool again = false;
  for (Mine& m : mine_)
    if (m.state == Mine::held || (m.state == Mine::claiming && m.again)) {
      m.state = Mine::claiming;
      m.again = true;
      m.inflight = false;
      m.retry_at = 0;
      again = true;
    }
  log_("the seat servers granted lease " + std::to_string(lease_) + " (time to live " + std::to_string(cfg_.silent) +
       " s)" + (again ? ": our seats are claimed again where still free" : ""));
  changed_ = true;
}

void Seats::kept_alive(const StoreReply& r, double now) {
  (void)now;
  keeping_ = false;
  if (!r.ok()) {
    last_error_ = r.error;
    return;
  }
  if (r.ttl <= 0) {
    log_("the seats' lease " + std::to_string(lease_) +
         " expired on the seat servers: taking a new one, and our seats again where still free");
    lease_ = 0;
    grant_at_ = 0;
    for (Mine& m : mine_)
      if (m.state == Mine::held) {
        m.state = Mine::claiming;
        m.again = true;
      }
    changed_ = true;
    return;
  }
  last_error_.clear();
  confirmed_at_ = keepalive_sent_;
  if (lapse_told_) {
    lapse_told_ = false;
    changed_ = true;
    log_("the seat servers kept our lease alive again: our seats count as held");
  }
}

void Seats::seat_lost(int n, const std::string& holder) {
  Mine& m = mine_[static_cast<size_t>(n)];
  if (m.door >= 0) {
    log_(seat_text(n) + " was taken by board " + holder + " while this board was cut off: its door is told LOST");
    answer(m.door, "LOST", true);
  } else if (m.fixed) {
    log_("node " + std::to_string(n) + " of NODES was taken by board " + holder +
         " while this board was cut off: not used while it holds it");
    m.conflict = holder;
  }
  const bool fixed = m.fixed;
  const std::string conflict = m.conflict;
  m = Mine{};
  m.fixed = fixed;
  m.conflict = conflict;
  changed_ = true;
}

void Seats::claimed(int n, const StoreReply& r, double now) {
  Mine& m = mine_[static_cast<size_t>(n)];
  m.inflight = false;
  Waiting* w = m.door >= 0 ? waiting_for(m.door) : nullptr;
  if (!r.ok()) {
    last_error_ = r.error;
    m.retry_at = now + kRetryGap;
    if (m.again) return;  // tried again while the lease holds
    if (w) {
      w->claiming = -1;
      w->retry_at = now + kRetryGap;
    }
    if (r.denied) log_("the seat servers refused our claim of " + seat_text(n) + ": " + r.error);
    const bool fixed = m.fixed;
    m = Mine{};
    m.fixed = fixed;
    m.retry_at = now + (fixed ? cfg_.heartbeat : kRetryGap);
    return;
  }
  last_error_.clear();
  view_revision_ = std::max(view_revision_, r.revision);
  auto& seen = view_[static_cast<size_t>(n)];
  if (r.succeeded) {
    seen.clear();
    seen[cfg_.board] = r.revision;
    const bool again = m.again;
    m.state = Mine::held;
    m.again = false;
    m.conflict.clear();
    if (w) {
      answer(w->door, "SEAT " + std::to_string(n));
      waiting_.erase(waiting_.begin() + (w - waiting_.data()));
    } else if (m.door < 0 && !m.fixed) {
      // The door gave up meanwhile: the seat was never its, nothing to clean.
      m.state = Mine::releasing;
      m.clean = true;
    }
    if (again) log_(seat_text(n) + " is ours again under the new lease");
    changed_ = true;
    return;
  }
  seen.clear();
  for (const StoreKv& kv : r.kvs)
    if (const auto k = parse_key(kv.key); k && k->first == n) seen[k->second] = kv.create_revision;
  const std::string holder = first_of(seen);
  changed_ = true;
  if (holder == cfg_.board || holder.empty()) {
    // Our own key of a lease that has not expired yet (an earlier run), or
    // a key gone meanwhile: tried again a little later.
    m.retry_at = now + kRetryGap;
    if (m.again) return;
    if (w) {
      w->claiming = -1;
      if (holder == cfg_.board) w->tried.set(static_cast<size_t>(n));
    }
    const bool fixed = m.fixed;
    const std::string told = m.conflict;
    m = Mine{};
    m.fixed = fixed;
    m.conflict = told;
    m.retry_at = now + kRetryGap;
    if (fixed && holder == cfg_.board && told != holder) {
      m.conflict = holder;
      log_("node " + std::to_string(n) + " is still held by a claim of an earlier run of this board until its lease expires");
    }
    return;
  }
  if (m.again) {
    seat_lost(n, holder);
    return;
  }
  if (m.fixed) {
    if (m.conflict != holder)
      log_("node " + std::to_string(n) + " of NODES is held by board " + holder + ": a conflict, the node is not used");
    m = Mine{};
    m.fixed = true;
    m.conflict = holder;
    return;
  }
  if (w) {
    w->claiming = -1;
    w->tried.set(static_cast<size_t>(n));
  }
  m = Mine{};
}

void Seats::released(int n, const StoreReply& r, double now) {
  Mine& m = mine_[static_cast<size_t>(n)];
  m.inflight = false;
  if (!r.ok()) {
    last_error_ = r.error;
    m.retry_at = now + kRetryGap * 4;
    return;
  }
  view_revision_ = std::max(view_revision_, r.revision);
  view_[static_cast<size_t>(n)].erase(cfg_.board);
  const bool fixed = m.fixed;
  m = Mine{};
  m.fixed = fixed;
  changed_ = true;
}

void Seats::read(const StoreReply& r, double now) {
  (void)now;
  reading_ = false;
  if (!r.ok()) {
    last_error_ = r.error;
    return;
  }
  if (r.revision < view_revision_) return;  // older than a claim or change taken since
  view_revision_ = r.revision;
  for (auto& v : view_) v.clear();
  for (const StoreKv& kv : r.kvs)
    if (const auto k = parse_key(kv.key)) view_[static_cast<size_t>(k->first)][k->second] = kv.create_revision;
  for (int n = 0; n < kPubNodes; ++n) {
    Mine& m = mine_[static_cast<size_t>(n)];
    const std::string holder = first_of(view_[static_cast<size_t>(n)]);
    if (m.state == Mine::held && holder != cfg_.board) {
      // Our key is gone (its lease expired): claimed again, or lost.
      if (holder.empty()) {
        m.state = Mine::claiming;
        m.again = true;
      } else {
        m.again = true;
        seat_lost(n, holder);
      }
    }
  }
  changed_ = true;
}

void Seats::changed(const std::vector<StoreEvent>& events, int64_t revision) {
  for (const StoreEvent& e : events) {
    const auto k = parse_key(e.kv.key);
    if (!k) continue;
    auto& seen = view_[static_cast<size_t>(k->first)];
    if (e.put)
      seen[k->second] = e.kv.create_revision;
    else
      seen.erase(k->second);
    Mine& m = mine_[static_cast<size_t>(k->first)];
    if (k->second == cfg_.board && !e.put && m.state == Mine::held) {
      m.state = Mine::claiming;
      m.again = true;
    }
    if (k->second != cfg_.board && e.put && m.state == Mine::held)
      log_("board " + k->second + " put a claim of " + seat_text(k->first) + ", which we hold: the seat servers let it");
  }
  view_revision_ = std::max(view_revision_, revision);
  changed_ = true;
}

void Seats::request(int door, bool sysop, double now) {
  if (!cfg_.nodes_any) {
    answer(door, "FAIL the relay's NODES is not ANY: its doors sit on fixed nodes (NODEOFFSET)", true);
    return;
  }
  waiting_.push_back(Waiting{door, sysop, now, {}, 0, -1});
}

void Seats::door_closed(int door) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [door](const Waiting& w) { return w.door == door; }),
                 waiting_.end());
  for (Mine& m : mine_) {
    if (m.door != door) continue;
    m.door = -1;
    if (m.state == Mine::held || (m.state == Mine::claiming && m.again)) {
      m.state = Mine::releasing;
      m.again = false;
      m.clean = false;
    }
    // A claim on its way is let go when it comes back (claimed).
  }
}

std::vector<int> Seats::to_clean() const {
  std::vector<int> out;
  for (int n = 0; n < kPubNodes; ++n)
    if (mine_[static_cast<size_t>(n)].state == Mine::releasing && !mine_[static_cast<size_t>(n)].clean) out.push_back(n);
  return out;
}

void Seats::slot_clean(int n) { mine_[static_cast<size_t>(n)].clean = true; }

std::vector<Seats::Answer> Seats::take_answers() {
  std::vector<Answer> a = std::move(answers_);
  answers_.clear();
  return a;
}

NodeSet Seats::own() const {
  NodeSet s;
  for (int n = 0; n < kPubNodes; ++n) {
    const Mine& m = mine_[static_cast<size_t>(n)];
    const bool sitting = m.state == Mine::held || (m.state == Mine::claiming && m.again) ||
                         (m.state == Mine::releasing && !m.clean);
    s[static_cast<size_t>(n)] = sitting;
  }
  return s;
}

SeatMap Seats::holders() const {
  SeatMap map;
  const NodeSet mine = own();
  for (int n = 0; n < kPubNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    if (mine.test(i)) {
      map[i] = cfg_.board;
      continue;
    }
    const std::string h = first_of(view_[i]);
    // A key of ours that no door of ours sits on (an earlier run's) holds
    // the seat for nobody here.
    if (h != cfg_.board) map[i] = h;
  }
  return map;
}

}  // namespace relay
