#include "relay/admin.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "kit/term/cp437.h"
#include "pubdb/pubdb.h"
#include "pubdb/record.h"
#include "relay/clock.h"
#include "relay/etcd.h"
#include "relay/link.h"
#include "relay/network.h"
#include "relay/pub_file.h"
#include "relay/relay.h"
#include "relay/seats.h"
#include "relay/wire.h"

namespace relay {

namespace {

using veldon::NodeLock;

// A short session with the broker for the commands that ask or tell it
// something and end.
class Session {
 public:
  Session(const RelayConfig& cfg, const std::string& id, const std::string& password) : cfg_(cfg) {
    Broker::Handlers h;
    h.connected = [this] { up_ = true; };
    h.disconnected = [this] { up_ = false; };
    h.message = [this](const std::string& topic, std::string_view payload, bool) {
      messages_[topic] = std::string(payload);
      ages_[topic] = link_->message_age();
      last_message_ = monotonic_now();
    };
    h.acknowledged = [this](int) { ++acks_; };
    h.refused = [this] { refused_ = true; };
    h.log = [this](const std::string& line) {
      errors_.push_back(line);
    };
    link_ = std::make_unique<Link>(cfg, id, password, h);
  }
  // A start-up error of the link (exit code 1), or empty.
  std::string setup_error() const {
    return link_->setup_error().empty() ? std::string() : cfg_.file + ": " + link_->setup_error();
  }
  // Runs the link until done() says so or the time is up.
  bool run_until(const std::function<bool()>& done, double seconds) {
    const double until = monotonic_now() + seconds;
    link_->start(monotonic_now());
    while (monotonic_now() < until) {
      if (done()) return true;
      pollfd p{link_->fd(), static_cast<short>(POLLIN | (link_->want_write() ? POLLOUT : 0)), 0};
      if (p.fd >= 0) {
        ::poll(&p, 1, 50);
      } else {
        ::usleep(50000);
      }
      link_->service(p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)), p.fd >= 0 && (p.revents & POLLOUT),
                     monotonic_now());
    }
    return done();
  }
  // A refusal ends the wait: the same password is refused again.
  bool connect() {
    run_until([this] { return up_ || refused_; }, 10);
    return up_;
  }
  // Connects, or tells why not: the exit code of the failure, 0 when up.
  int open() {
    if (!setup_error().empty()) {
      std::fprintf(stderr, "veldon-relay: %s\n", setup_error().c_str());
      return kExitConfig;
    }
    if (!connect()) {
      std::fprintf(stderr, "veldon-relay: %s\n", failure().c_str());
      return kExitBroker;
    }
    return 0;
  }
  // The headline of a failed connect: a broker that answered with a refusal
  // was reached.
  std::string failure() const {
    return std::string(refused_ ? "the broker refused the connection:" : "the broker could not be reached:") + why();
  }
  std::string why() const {
    std::string s;
    for (const auto& e : errors_) s += "\n  " + e;
    return s.empty() ? std::string("\n  no answer from ") + cfg_.broker.host + ":" + std::to_string(cfg_.broker.port) : s;
  }
  Broker& link() { return *link_; }
  std::map<std::string, std::string>& messages() { return messages_; }
  // Seconds since the broker took a topic's message; -1 when not known.
  long age(const std::string& topic) const {
    const auto it = ages_.find(topic);
    return it == ages_.end() ? -1 : it->second;
  }
  double last_message() const { return last_message_; }
  int acks() const { return acks_; }

 private:
  RelayConfig cfg_;
  std::unique_ptr<Broker> link_;
  bool up_ = false;
  bool refused_ = false;
  std::map<std::string, std::string> messages_;
  std::map<std::string, long> ages_;
  double last_message_ = 0;
  int acks_ = 0;
  std::vector<std::string> errors_;
};

// Reads what the broker holds of the network: every retained message.
bool collect(Session& s, const Topics& t) {
  s.link().subscribe(t.all(), false);
  const double start = monotonic_now();
  // Retained copies come at once; a quiet half second ends the wait.
  s.run_until([&] {
    const double now = monotonic_now();
    const double last = std::max(start, s.last_message());
    return now - last > 0.5 && now - start > 0.5;
  }, 5);
  return true;
}

// How long ago a board was last heard: its heartbeat while online; once
// offline, its goodbye or the will the broker published when it lost the
// board. The broker's age of the message is best (no clocks compared); the
// info's own time serves where the broker gives none (MQTT 3.1.1), but not
// for a will, which holds the time of its connect.
std::string heard_text(const Info& i, long broker_age) {
  const char* what = i.online ? "heartbeat" : "last heard";
  if (broker_age >= 0) return std::string(what) + " " + std::to_string(broker_age) + " s ago";
  const uint64_t now = wall_seconds();
  if (i.time == 0 || !i.online) return std::string(what) + " unknown";
  if (i.time > now) return "heartbeat just now";
  return "heartbeat " + std::to_string(now - i.time) + " s ago";
}

// What the broker holds of the network, by kind.
struct Held {
  std::map<std::string, Info> infos;
  std::map<std::string, std::map<int, std::string>> records;
  std::optional<SeatMap> seats;
};

Held sort_held(const std::map<std::string, std::string>& messages, const Topics& t) {
  Held h;
  for (const auto& [topic, payload] : messages) {
    const TopicName n = parse_topic(t, topic);
    if (n.kind == TopicName::info && !payload.empty()) {
      if (auto i = decode_info(payload)) h.infos[n.board] = *i;
    } else if (n.kind == TopicName::node && !payload.empty()) {
      h.records[n.board][n.node_number] = payload;
    } else if (n.kind == TopicName::seats && !payload.empty()) {
      h.seats = decode_seats(payload);
    }
  }
  return h;
}

// Who sits on a board's node n, from its retained record.
std::string node_text(const Info& i, const std::map<int, std::string>& records, int n) {
  const veldon::RecordLayout* layout = veldon::layout_of_size(i.record);
  const auto rec = records.find(n);
  if (!layout || rec == records.end()) return "empty";
  const auto p = decode_node_payload(rec->second, static_cast<size_t>(layout->size));
  if (!p || !veldon::check_record(p->record, *layout).empty()) return "unreadable record";
  const veldon::NodeRecord r = veldon::decode_record(reinterpret_cast<const uint8_t*>(p->record.data()), *layout);
  return r.active && i.online ? "caller " + shown_cp437(r.name) : "empty";
}

void print_board(const std::string& board, const Info& i, const std::map<int, std::string>& records, long age) {
  std::printf("board %s (%s): %s, %s, nodes %s, %d-byte records, version %s, instance %llu\n", board.c_str(),
              shown_utf8(i.name).c_str(), i.online ? "online" : "offline", heard_text(i, age).c_str(),
              i.nodes.none() ? "none" : node_list_text(i.nodes).c_str(), i.record, shown_utf8(i.version).c_str(),
              static_cast<unsigned long long>(i.instance));
  for (int n = 0; n < kPubNodes; ++n)
    if (i.nodes.test(static_cast<size_t>(n))) std::printf("  node %d: %s\n", n, node_text(i, records, n).c_str());
}

void print_node_map(const NodeMap& m, bool from_seats) {
  std::printf("node map (%s):", from_seats ? "seat map" : "the boards' NODES");
  for (int n = 0; n < kPubNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    std::string o = m.owner[i].empty() ? "-" : m.owner[i];
    if (m.claimants[i].size() > 1) {
      o += "(claimed by";
      for (const auto& c : m.claimants[i]) o += " " + c;
      o += ")";
    }
    std::printf(" %d=%s", n, o.c_str());
  }
  std::printf("\n");
}

// Who holds each seat on the SEATSERVER, read once (5 s at most); false
// with why when it could not be read.
bool read_claims(const RelayConfig& cfg, const std::string& seat_password, SeatMap& out, std::string& why) {
  EtcdStore store(cfg.seat_servers, cfg.seat_cafile, cfg.seat_password_file.empty() ? std::string() : cfg.board,
                  seat_password, [](const std::string&) {});
  if (!store.setup_error().empty()) {
    why = store.setup_error();
    return false;
  }
  const Seats seats(cfg, [](const std::string&) {});
  std::optional<StoreReply> answer;
  const double until = monotonic_now() + 5;
  // One try per member at most.
  for (size_t tries = 0; tries < cfg.seat_servers.size() && (!answer || !answer->ok()); ++tries) {
    answer.reset();
    store.range(seats.all_prefix(), [&answer](const StoreReply& r) { answer = r; });
    while (!answer && monotonic_now() < until) {
      store.wait(nullptr, 0, 100);
      store.service();
    }
  }
  if (!answer) {
    why = "no answer within 5 s";
    return false;
  }
  if (!answer->ok()) {
    why = answer->error;
    return false;
  }
  std::array<int64_t, kPubNodes> first{};
  for (const StoreKv& kv : answer->kvs) {
    const auto k = seats.parse_key(kv.key);
    if (!k) continue;
    const size_t i = static_cast<size_t>(k->first);
    if (out[i].empty() || kv.create_revision < first[i]) {
      out[i] = k->second;
      first[i] = kv.create_revision;
    }
  }
  return true;
}

}  // namespace

int status_command(const RelayConfig& cfg, const std::string& password, const std::string& seat_password) {
  Session s(cfg, client_id(cfg) + "-status", password);
  if (const int failed = s.open()) return failed;
  const Topics t{cfg.network};
  collect(s, t);
  s.link().disconnect();
  Held held = sort_held(s.messages(), t);
  std::printf("network %s at %s://%s:%d\n", cfg.network.c_str(), cfg.broker.tls ? "mqtts" : "mqtt",
              cfg.broker.host.c_str(), cfg.broker.port);
  if (held.infos.empty()) std::printf("no boards\n");
  std::map<std::string, NodeSet> claims;
  for (const auto& [board, i] : held.infos) {
    print_board(board, i, held.records[board], s.age(t.info(board)));
    if (i.online) claims[board] = i.nodes;
  }
  if (cfg.seat_servers.empty()) {
    print_node_map(resolve_nodes(std::string(), NodeSet(), held.seats, claims), held.seats.has_value());
    return kExitOk;
  }
  // The claims on the seat servers are the map.
  SeatMap claimed;
  std::string why;
  if (!read_claims(cfg, seat_password, claimed, why)) {
    std::printf("seats: the SEATSERVER could not be read: %s\n", why.c_str());
    return kExitBroker;
  }
  std::printf("seats (claims on the SEATSERVER):");
  for (int n = 0; n < kPubNodes; ++n) {
    const std::string& o = claimed[static_cast<size_t>(n)];
    std::printf(" %d=%s", n, o.empty() ? "-" : o.c_str());
  }
  std::printf("\n");
  return kExitOk;
}

int retire_command(const RelayConfig& cfg, const std::string& password) {
  PubFile db;
  if (db.open(cfg.database).empty() && db.db().take_relay_lock() == NodeLock::held) {
    std::fprintf(stderr, "veldon-relay: the relay of %s still runs; stop it first, then retire the board\n",
                 db.path().c_str());
    return kExitTwin;
  }
  Session s(cfg, client_id(cfg), password);
  if (const int failed = s.open()) return failed;
  const Topics t{cfg.network};
  int sent = 0;
  if (s.link().publish(t.info(cfg.board), "") >= 0) ++sent;
  for (int n = 0; n < kPubNodes; ++n)
    if (s.link().publish(t.node(cfg.board, n), "") >= 0) ++sent;
  s.run_until([&] { return s.acks() >= sent; }, 5);
  // What the broker still holds of the board tells whether its ACL let us.
  s.link().subscribe(t.board_all(cfg.board), false);
  const double start = monotonic_now();
  s.run_until([&] { return monotonic_now() - start > 1; }, 2);
  s.link().disconnect();
  for (const auto& [topic, payload] : s.messages()) {
    if (!payload.empty()) {
      std::fprintf(stderr, "veldon-relay: the broker still holds %s: does its ACL let user %s write it?\n",
                   topic.c_str(), cfg.user.empty() ? "(anonymous)" : cfg.user.c_str());
      return kExitBroker;
    }
  }
  std::printf("board %s retired from network %s: its info and node records are cleared\n", cfg.board.c_str(),
              cfg.network.c_str());
  return kExitOk;
}

int seats_command(const RelayConfig& cfg, const std::string& password, const std::vector<std::string>& args) {
  if (!cfg.seat_servers.empty()) {
    std::fprintf(stderr, "veldon-relay: %s: the seat map does not apply with a SEATSERVER: the claims on the seat "
                 "servers are the map (see veldon-relay status)\n", cfg.file.c_str());
    return kExitConfig;
  }
  const SeatArgs a = parse_seat_args(args);
  if (!a.map) {
    std::fprintf(stderr, "veldon-relay: %s\n", a.error.c_str());
    return kExitConfig;
  }
  Session s(cfg, "veldon-" + cfg.network + "-seats", password);
  if (const int failed = s.open()) return failed;
  const Topics t{cfg.network};
  const std::string payload = encode_seats(*a.map);
  s.link().publish(t.seats(), payload);
  s.run_until([&] { return s.acks() >= 1; }, 5);
  s.link().subscribe(t.seats(), false);
  s.run_until([&] { return s.messages().count(t.seats()) > 0; }, 3);
  s.link().disconnect();
  const auto got = s.messages().find(t.seats());
  if (got == s.messages().end() || got->second != payload) {
    std::fprintf(stderr,
                 "veldon-relay: the broker did not keep the seat map: its ACL must let user %s write %s\n",
                 cfg.user.empty() ? "(anonymous)" : cfg.user.c_str(), t.seats().c_str());
    return kExitBroker;
  }
  std::printf("seat map of network %s: %s\n", cfg.network.c_str(), payload.c_str());
  return kExitOk;
}

std::string shown_cp437(std::string_view cp437) { return kit::cp437_to_utf8(cp437); }

std::string shown_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if (b < 32 || b == 127) {
      out += kit::cp437_utf8(b);
    } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) <= 0x9F &&
               static_cast<uint8_t>(utf8[i + 1]) >= 0x80) {
      out += "\uFFFD";  // a C1 control: 0x9B starts a sequence on many terminals
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace relay
