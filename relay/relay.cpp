#include "relay/relay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "kit/sys/fileutil.h"

#include "pubdb/pubdb.h"
#include "relay/admin.h"
#include "relay/boards_file.h"
#include "relay/broker.h"
#include "relay/clock.h"
#include "relay/config.h"
#include "relay/etcd.h"
#include "relay/instance.h"
#include "relay/link.h"
#include "relay/network.h"
#include "relay/policy.h"
#include "relay/pub_file.h"
#include "relay/seat_socket.h"
#include "relay/seats.h"
#include "relay/wire.h"

#ifndef VELDON_VERSION
#define VELDON_VERSION "1.0.0"
#endif

namespace relay {

namespace {

using veldon::NodeLock;

// One line per event on standard error. Lines of one key (one board's
// state, one board's faults) are let through ten a minute.
class Logger {
 public:
  void line(const std::string& text) {
    std::fprintf(stderr, "veldon-relay: %s\n", text.c_str());
    std::fflush(stderr);
  }
  void keyed(const std::string& key, const std::string& text, double now) {
    flush(now);
    if (budget_.pass(key, now)) line(text);
  }
  // Tells what was left out in minutes that have ended.
  void flush(double now) {
    for (const std::string& l : budget_.ended(now)) line(l);
  }

 private:
  LineBudget budget_;
};

volatile sig_atomic_t g_signal = 0;
// Wakes poll(): a signal that lands between the loop's test of g_signal and its call of poll()
// leaves a byte here, so poll() returns at once instead of sleeping on.
int g_wake[2] = {-1, -1};

// Calls only write(), which POSIX allows in a handler, and puts errno back so that the interrupted
// code does not see it change.
void on_signal(int sig) {
  g_signal = sig;
  const int saved = errno;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "x", 1);
  errno = saved;
}

void install_signals() {
  // Non-blocking, so a full pipe cannot hang the handler. Without a pipe both ends are -1, which
  // poll() and on_signal() pass over.
  if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A write to a socket the broker has closed then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

// Needs a non-blocking descriptor, or the last read would hang. The events are thrown away: that
// something changed is enough, as publish_own() compares the records itself.
void drain(int fd) {
  char buf[256];
  while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
  }
}

// The broker password of the settings: none without CLIENTPASSWORDFILE.
Secret password_of(const RelayConfig& c) {
  if (c.password_file.empty()) return {std::string(), {}};
  Secret s = read_password_file(c.password_file);
  if (!s.password) s.error = c.file + ": " + s.error;
  return s;
}

// The seat store's password: none without SEATPASSWORDFILE.
Secret seat_password_of(const RelayConfig& c) {
  if (c.seat_password_file.empty()) return {std::string(), {}};
  Secret s = read_password_file(c.seat_password_file);
  if (!s.password) s.error = c.file + ": SEATPASSWORDFILE: " + s.error;
  return s;
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The relay proper: the loop that feeds the network's model, the slot and
// publish policy and the heartbeat from the pub file, the broker and the
// clock, and carries out what they answer.
class Relay {
 public:
  explicit Relay(RelayConfig cfg) : cfg_(std::move(cfg)), topics_{cfg_.network}, beat_(cfg_.heartbeat) {}

  int run() {
    const Secret password = password_of(cfg_);
    if (!password.password) return fail(password.error);
    // A CAFILE that TLS cannot use stops the relay before the pub database
    // is touched; the link never goes out plain.
    if (const std::string p = tls_setup_problem(cfg_); !p.empty()) return fail(cfg_.file + ": " + p);
    const Secret seat_password = seat_password_of(cfg_);
    if (!seat_password.password) return fail(seat_password.error);
    if (!cfg_.seat_cafile.empty())
      if (const std::string p = cafile_problem(cfg_.seat_cafile); !p.empty()) return fail(cfg_.file + ": SEATCAFILE: " + p);
    if (const int r = open_pub()) return r;
    if (const int r = start_seats(*seat_password.password)) return r;
    const std::string instance_file = instance_path(cfg_);
    const Instance instance = next_instance(instance_file, wall_micros());
    if (!instance.instance) return fail(cfg_.file + ": " + instance.error);
    instance_ = *instance.instance;
    net_ = std::make_unique<Network>(cfg_, static_cast<long>(db_.record_size()), instance_,
                                     [this](const std::string& key, const std::string& line) {
                                       log_.keyed(key, line, monotonic_now());
                                     });
    install_signals();
    watch_file();
    log_.line("board " + cfg_.board + " of network " + cfg_.network + ", nodes " +
              (cfg_.nodes_any ? std::string("ANY") : node_list_text(cfg_.nodes)) + ", " +
              std::to_string(db_.record_size()) + "-byte records of " + db_.path() + ", instance " +
              std::to_string(instance_) + " (kept in " + instance_file + ")");
    take_locks(true);
    // Whatever the slots of other boards held comes from an earlier run.
    if (!apply_slots(monotonic_now())) return database_failed();
    if (seats_) net_->set_claims(seats_->holders());
    if (const int r = start_link(*password.password)) return r;
    return loop();
  }

 private:
  // What one wait in poll found.
  struct Woken {
    bool failed = false;
    bool file_changed = false;
    bool readable = false, writable = false;
  };

  int fail(const std::string& line) {
    log_.line(line);
    return kExitConfig;
  }

  int database_failed() {
    log_.line("pub database " + db_.path() + ": " + db_.error() + "; the relay ends");
    return kExitDatabase;
  }

  // The pub database and the relay's own lock on it; an exit code, or 0.
  int open_pub() {
    if (const std::string error = db_.open(cfg_.database); !error.empty()) return fail(cfg_.file + ": " + error);
    const NodeLock me = db_.db().take_relay_lock();
    if (me == NodeLock::held) {
      log_.line("another veldon-relay runs on " + db_.path() + "; only one relay may serve a pub database");
      return kExitTwin;
    }
    const bool locks = me != NodeLock::unknown;
    if (!locks) log_.line("the file system of " + db_.path() + " keeps no locks: doors cannot be kept off other boards' nodes");
    policy_ = std::make_unique<Policy>(cfg_.nodes_any ? NodeSet() : cfg_.nodes, db_.layout(), locks);
    return 0;
  }

  // The seat store, the seat model and (NODES ANY) the seat socket; an
  // exit code, or 0.
  int start_seats(const std::string& password) {
    if (cfg_.seat_servers.empty()) return 0;
    auto logline = [this](const std::string& line) { log_.keyed("the seats", line, monotonic_now()); };
    store_ = std::make_unique<EtcdStore>(cfg_.seat_servers, cfg_.seat_cafile,
                                         cfg_.seat_password_file.empty() ? std::string() : cfg_.board, password, logline);
    if (!store_->setup_error().empty()) return fail(cfg_.file + ": " + store_->setup_error());
    seats_ = std::make_unique<Seats>(cfg_, [this](const std::string& line) { log_.line(line); });
    std::string members;
    for (const SeatEndpoint& e : cfg_.seat_servers) members += (members.empty() ? "" : ", ") + e.url;
    log_.line("the seats are kept on the SEATSERVER " + members + " under " + seats_->all_prefix());
    if (!cfg_.nodes_any) return 0;
    const std::string real = kit::resolve_path(db_.path());
    socket_ = std::make_unique<SeatSocket>([this](const std::string& line) { log_.keyed("the seat socket", line, monotonic_now()); });
    if (const std::string e = socket_->open(real + ".seats", real); !e.empty()) return fail(cfg_.file + ": " + e);
    log_.line("doors ask for seats at " + socket_->path());
    return 0;
  }

  // One request of the seat model to the store, its answer fed back.
  void send_seat_request(const Seats::Request& r) {
    const int n = r.seat;
    switch (r.kind) {
      case Seats::Request::grant:
        store_->grant(cfg_.silent, [this](const StoreReply& a) { seats_->granted(a, monotonic_now()); });
        break;
      case Seats::Request::keepalive:
        store_->keepalive(r.lease, [this](const StoreReply& a) {
          if (!a.ok()) log_.keyed("the seats", "keep-alive of the seats' lease: " + a.error, monotonic_now());
          seats_->kept_alive(a, monotonic_now());
        });
        break;
      case Seats::Request::claim:
        store_->put_if_empty(seats_->key(n), cfg_.name, seats_->prefix(n), r.lease,
                             [this, n](const StoreReply& a) { seats_->claimed(n, a, monotonic_now()); });
        break;
      case Seats::Request::release:
        store_->remove(seats_->key(n), [this, n](const StoreReply& a) {
          if (!a.ok()) log_.keyed("the seats", "freeing seat " + std::to_string(n) + ": " + a.error, monotonic_now());
          seats_->released(n, a, monotonic_now());
        });
        break;
      case Seats::Request::read:
        store_->range(seats_->all_prefix(), [this](const StoreReply& a) {
          if (!a.ok()) log_.keyed("the seats", "reading the seats: " + a.error, monotonic_now());
          const int64_t rev = a.revision;
          seats_->read(a, monotonic_now());
          // The watch goes on from what was read.
          if (a.ok() && !store_->watching())
            store_->watch(seats_->all_prefix(), rev + 1,
                          [this](const std::vector<StoreEvent>& ev, int64_t at) { seats_->changed(ev, at); },
                          [this](const StoreReply& e) { log_.keyed("the seats", "the seats' watch ended: " + e.error, monotonic_now()); });
        });
        break;
    }
  }

  // The store's answers, the doors' requests and what the seat model says
  // to do with them; false when the pub database failed.
  bool serve_seats(double now) {
    store_->service();
    if (socket_)
      for (const SeatSocket::Event& e : socket_->service(fds_, first_seat_fd_)) {
        if (e.kind == SeatSocket::Event::asked) {
          seats_->request(e.door, e.request.sysop, now);
        } else {
          seats_->door_closed(e.door);
          clean_due_ = true;
        }
      }
    if (!clean_seats()) return false;
    for (const Seats::Request& r : seats_->due(now)) send_seat_request(r);
    if (seats_->take_changed() && !seats_changed()) return false;
    if (socket_)
      for (const Seats::Answer& a : seats_->take_answers()) {
        socket_->send(a.door, a.line, a.ends);
        if (a.line.rfind("FAIL", 0) == 0 || a.line == "FULL" || a.line == "LOST")
          log_.keyed("the seat socket", "seat socket: a door is told " + a.line, now);
      }
    return true;
  }

  // The seats held now in the network's model and the file's slots: the
  // slots of seats that became ours go inactive and their locks to the door.
  bool seats_changed() {
    const NodeSet before = net_->own_nodes();
    net_->set_claims(seats_->holders());
    // The other boards' status shows our seats at once, not a heartbeat later.
    if (net_->own_nodes() != before && link_ && link_->connected()) heartbeat(monotonic_now());
    if (!cfg_.nodes_any) return true;
    const NodeSet release = policy_->set_nodes(seats_->own());
    if (release.none()) return true;
    std::string file;
    if (!db_.read_all(file)) return false;
    for (int n = 0; n < kPubNodes; ++n) {
      if (!release.test(static_cast<size_t>(n))) continue;
      std::string rec = file.substr(static_cast<size_t>(n) * db_.record_size(), db_.record_size());
      if (veldon::record_active(rec, db_.layout())) {
        veldon::mark_inactive(rec, db_.layout());
        if (!db_.write(n, rec)) return false;
      }
      db_.db().release_lock(n);
    }
    return true;
  }

  // Seats whose door has gone: the node's lock taken back, a killed door's
  // record written inactive, and then the claim may go.
  bool clean_seats() {
    const std::vector<int> todo = seats_->to_clean();
    clean_due_ = !todo.empty();
    for (int n : todo) {
      const NodeLock l = db_.db().take_lock(n);
      if (l == NodeLock::held) continue;  // its door is still ending
      // The relay holds the node again, and lets it go to the next door.
      if (l == NodeLock::free) (void)policy_->lock_taken(n, l, false);
      std::string file;
      if (!db_.read_all(file)) return false;
      std::string rec = file.substr(static_cast<size_t>(n) * db_.record_size(), db_.record_size());
      if (veldon::record_active(rec, db_.layout())) {
        veldon::mark_inactive(rec, db_.layout());
        if (!db_.write(n, rec)) return false;
        publish_own();
      }
      seats_->slot_clean(n);
    }
    return true;
  }

  // The boards file, when what it should hold changed.
  void write_boards() {
    const std::string text = boards_text(cfg_.board, net_->node_map(), net_->boards());
    if (text == boards_written_) return;
    if (boards_path_.empty()) boards_path_ = kit::resolve_path(db_.path()) + ".boards";
    if (const std::string e = write_boards_file(boards_path_, text, db_.path()); !e.empty()) {
      log_.keyed("the boards file", e, monotonic_now());
      return;
    }
    boards_written_ = text;
  }

  // At the end: the lease revoked, every claim of ours gone with it, waited
  // for two seconds at most.
  void free_seats() {
    if (seats_->lease() == 0) return;
    bool done = false;
    store_->revoke(seats_->lease(), [this, &done](const StoreReply& a) {
      done = true;
      if (!a.ok()) log_.line("the seats' lease could not be revoked (its claims go when it expires): " + a.error);
    });
    const double until = monotonic_now() + 2;
    while (!done && monotonic_now() < until) {
      store_->wait(nullptr, 0, 100);
      store_->service();
    }
  }

  Broker::Handlers handlers() {
    Broker::Handlers h;
    h.connected = [this] { connected(); };
    h.disconnected = [this] { net_->on_disconnected(monotonic_now()); };
    h.message = [this](const std::string& topic, std::string_view payload, bool retained) {
      net_->on_message(topic, payload, retained, monotonic_now());
      const NodeSet again = net_->take_republish();
      policy_->republish(again);
      if (again.any()) publish_own();
      slots_due_ = true;
    };
    h.acknowledged = [this](int mid) { acknowledged(mid); };
    h.log = [this](const std::string& line) { log_.line(line); };
    return h;
  }

  // The broker link with its will, connecting; an exit code, or 0.
  int start_link(const std::string& password) {
    link_ = std::make_unique<Link>(cfg_, client_id(cfg_), password, handlers());
    if (!link_->setup_error().empty()) return fail(cfg_.file + ": " + link_->setup_error());
    link_->set_will(topics_.info(cfg_.board), encode_info(info(false)));
    const double now = monotonic_now();
    net_->on_disconnected(now);
    link_->start(now);
    next_ten_ = now + 10;
    next_tick_ = now + 1;
    return 0;
  }

  int loop() {
    while (g_signal == 0) {
      const Woken w = wait();
      if (w.failed) break;
      const double now = monotonic_now();
      link_->service(w.readable, w.writable, now);
      if (seats_ && !serve_seats(now)) return database_failed();
      if (w.file_changed && !publish_own()) return database_failed();
      if (!on_clock(now)) return database_failed();
      if (link_->connected() && now >= beat_.next_at()) heartbeat(now);
      if (const auto due = policy_->due(net_->own_nodes()); due && now >= *due && !publish_own()) return database_failed();
      if (const auto due = pacer_.due(); due && now >= *due) slots_due_ = true;
      if (net_->take_changed() || slots_due_) {
        slots_due_ = false;
        if (!apply_slots(now)) return database_failed();
        write_boards();
      }
    }
    return shut_down();
  }

  // Waits for the wake pipe, the link, the file's changes or the next thing
  // due.
  Woken wait() {
    const double now = monotonic_now();
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    int i_link = -1, i_watch = -1;
    fds.push_back({g_wake[0], POLLIN, 0});
    if (link_->fd() >= 0) {
      i_link = static_cast<int>(fds.size());
      fds.push_back({link_->fd(), static_cast<short>(POLLIN | (link_->want_write() ? POLLOUT : 0)), 0});
    }
    if (inotify_ >= 0) {
      i_watch = static_cast<int>(fds.size());
      fds.push_back({inotify_, POLLIN, 0});
    }
    first_seat_fd_ = fds.size();
    if (socket_) socket_->add_fds(fds);
    double wait = std::min({next_tick_ - now, next_ten_ - now, link_->next_due(now)});
    if (const auto due = pacer_.due()) wait = std::min(wait, *due - now);
    if (const auto due = policy_->due(net_->own_nodes()); due && link_->connected()) wait = std::min(wait, *due - now);
    if (link_->connected()) wait = std::min(wait, beat_.next_at() - now);
    if (inotify_ < 0) wait = std::min(wait, 0.2);
    if (seats_) wait = std::min({wait, seats_->next_due(now) - now, clean_due_ ? 0.2 : 1.0});
    const int timeout = static_cast<int>(std::max(0.0, wait) * 1000) + 1;
    Woken w;
    const int n = static_cast<int>(fds.size());
    const int polled = store_ ? store_->wait(fds.data(), n, timeout) : ::poll(fds.data(), static_cast<nfds_t>(n), timeout);
    if (polled < 0 && !store_ && errno != EINTR) {
      w.failed = true;
      return w;
    }
    w.file_changed = inotify_ < 0;
    if (i_watch >= 0 && (fds[static_cast<size_t>(i_watch)].revents & POLLIN)) {
      drain(inotify_);
      w.file_changed = true;
    }
    w.readable = i_link >= 0 && (fds[static_cast<size_t>(i_link)].revents & (POLLIN | POLLHUP | POLLERR));
    w.writable = i_link >= 0 && (fds[static_cast<size_t>(i_link)].revents & POLLOUT);
    return w;
  }

  // The clocks of every second and every ten; false when the pub database failed.
  bool on_clock(double now) {
    if (now >= next_tick_) {
      next_tick_ = now + 1;
      net_->tick(now);
      log_.flush(now);
    }
    if (now < next_ten_) return true;
    next_ten_ = now + 10;
    // A killed door changes nothing in the file: its lock is looked at.
    if (!db_.still_there() || !publish_own()) return false;
    take_locks(false);
    if (net_->own_info_missing(now) && !echo_warned_) {
      echo_warned_ = true;
      log_.line("our own info did not come back from the broker: its ACL must let user " +
                (cfg_.user.empty() ? std::string("(anonymous)") : cfg_.user) + " write " +
                topics_.board_all(cfg_.board) + " and read " + topics_.all());
    }
    return true;
  }

  void watch_file() {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && ::inotify_add_watch(inotify_, db_.path().c_str(), IN_MODIFY) < 0) {
      ::close(inotify_);
      inotify_ = -1;
    }
  }

  Info info(bool online) const {
    Info i;
    i.online = online;
    i.nodes = net_ ? net_->own_nodes() : cfg_.nodes;
    i.record = static_cast<int>(db_.record_size());
    i.name = cfg_.name;
    i.version = VELDON_VERSION;
    i.instance = instance_;
    i.beat = beat_.beat();
    i.time = wall_seconds();
    i.heartbeat = static_cast<uint64_t>(cfg_.heartbeat);
    return i;
  }

  // The node locks of every node outside NODES, and the marks that tell a
  // door these nodes are another board's.
  void take_locks(bool first) {
    const NodeSet todo = policy_->to_lock();
    for (int n = 0; n < kPubNodes; ++n) {
      if (!todo.test(static_cast<size_t>(n))) continue;
      (void)db_.db().take_board_mark(n);
      const Policy::LockNews news = policy_->lock_taken(n, db_.db().take_lock(n), first);
      if (!news.line.empty()) log_.line(news.line);
      if (news.slots_due) slots_due_ = true;
    }
  }

  // What our file's slots of other boards' nodes should hold, each written
  // at most 50 times a second (the pacer).
  bool apply_slots(double now) {
    std::string file;
    if (!db_.read_all(file)) return false;
    for (const Policy::Write& w : policy_->slot_writes(file, [this](int n) { return net_->want(n); }, pacer_, now))
      if (!db_.write(w.node, w.bytes)) return false;
    return true;
  }

  Policy::DoorGone door_gone() {
    return [this](int n) { return db_.db().lock_of(n) == NodeLock::free; };
  }

  // A whole record goes out retained; a change is never kept by the broker.
  int publish_record(const Policy::Write& w) {
    const Stamp s{instance_, ++counter_};
    const std::string topic = topics_.node(cfg_.board, w.node);
    const int mid = w.whole ? link_->publish(topic, encode_node_payload(s, bytes_of(w.bytes), w.bytes.size()))
                            : link_->publish(topic, encode_node_change(s, w.base_counter, w.base, w.bytes), false, false);
    if (mid >= 0) net_->sent_node(w.node, s);
    return mid;
  }

  // Publishes each of our nodes whose record differs from the one last
  // sent, and the whole records due; at the bound of publishes in flight
  // what changes meanwhile waits in the file, the newest replacing the rest.
  bool publish_own() {
    if (!link_ || !link_->connected()) return true;
    std::string file;
    if (!db_.read_all(file)) return false;
    const double now = monotonic_now();
    for (Policy::Write& w : policy_->to_publish(file, net_->own_nodes(), door_gone(), now)) {
      // Other nodes' publishes between put the base out of a change's reach.
      if (!w.whole && counter_ + 1 - w.base_counter > kMaxBack) w.whole = true;
      if (const int mid = publish_record(w); mid >= 0) policy_->published(w, mid, counter_, now);
    }
    return true;
  }

  void acknowledged(int mid) {
    if (shutting_) {
      --pending_acks_;
      return;
    }
    if (const auto beat = beat_.acknowledged(mid)) {
      net_->info_acknowledged(*beat, monotonic_now());
      return;
    }
    if (policy_->acknowledged(mid)) publish_own();
  }

  void heartbeat(double now) {
    beat_.next(now);
    const int mid = link_->publish(topics_.info(cfg_.board), encode_info(info(true)), true);
    if (mid < 0) return;
    beat_.sent(mid);
    net_->sent_info(beat_.beat(), now);
  }

  void connected() {
    const double now = monotonic_now();
    net_->on_connected(now);
    echo_warned_ = false;
    // Everything but our own copies, which come back only where a stale one
    // must be told (MQTT 5; a 3.1.1 broker sends them all back).
    link_->subscribe(topics_.all(), true);
    link_->subscribe(topics_.board_all(cfg_.board), false);
    policy_->connected();
    beat_.connected();
    heartbeat(now);
    if (!publish_own()) log_.line("pub database " + db_.path() + ": " + db_.error());
  }

  // The board offline and its nodes inactive on the network, waited for a
  // few seconds before the link closes.
  void say_goodbye() {
    std::string file;
    const bool have = db_.read_all(file);
    beat_.last();
    int left = link_->publish(topics_.info(cfg_.board), encode_info(info(false)), true) >= 0 ? 1 : 0;
    if (have)
      for (const Policy::Write& w : policy_->goodbye(file, net_->own_nodes(), door_gone()))
        if (publish_record(w) >= 0) ++left;
    shutting_ = true;
    const double until = monotonic_now() + 3;
    pending_acks_ = left;
    while (pending_acks_ > 0 && monotonic_now() < until && link_->connected()) {
      pollfd p{link_->fd(), static_cast<short>(POLLIN | (link_->want_write() ? POLLOUT : 0)), 0};
      if (p.fd < 0) break;
      ::poll(&p, 1, 100);
      link_->service(p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & POLLOUT, monotonic_now());
    }
    link_->disconnect();
  }

  // SIGTERM and friends: the board goes offline and its nodes inactive on the
  // network before the link closes; the slots of other boards go inactive.
  int shut_down() {
    log_.line(std::string("ending on signal ") + std::to_string(static_cast<int>(g_signal)));
    if (socket_) socket_->close_all();
    if (seats_) free_seats();
    if (!boards_path_.empty()) ::unlink(boards_path_.c_str());
    if (link_->connected()) say_goodbye();
    std::string file;
    if (db_.read_all(file))
      for (const Policy::Write& w : policy_->release_writes(file)) (void)db_.write(w.node, w.bytes);
    return kExitOk;
  }

  RelayConfig cfg_;
  Topics topics_;
  Logger log_;
  PubFile db_;
  uint64_t instance_ = 0;
  uint64_t counter_ = 0;
  Heartbeat beat_;
  std::unique_ptr<Network> net_;
  std::unique_ptr<Policy> policy_;
  SlotPacer pacer_;
  std::unique_ptr<Broker> link_;
  std::unique_ptr<SeatStore> store_;
  std::unique_ptr<Seats> seats_;
  std::unique_ptr<SeatSocket> socket_;
  std::vector<pollfd> fds_;
  std::string boards_path_, boards_written_;
  size_t first_seat_fd_ = 0;
  bool clean_due_ = false;
  int inotify_ = -1;
  double next_tick_ = 0, next_ten_ = 0;
  bool slots_due_ = false;
  bool echo_warned_ = false;
  int pending_acks_ = 0;
  bool shutting_ = false;
};

const char* kUsage =
    "Usage: veldon-relay CONFIG                 run the relay of one pub database (foreground)\n"
    "       veldon-relay status CONFIG          show the network as the broker holds it\n"
    "       veldon-relay retire CONFIG          clear the board's topics for good (relay stopped)\n"
    "       veldon-relay seats CONFIG N-M=BOARD...  write the network's seat map (an admin's CONFIG)\n"
    "       veldon-relay --help | --version\n"
    "\n"
    "CONFIG holds keyword lines: DATABASE, BROKER mqtt://host:port or mqtts://host:port, NETWORK,\n"
    "BOARD, NAME, NODES (like 1-4 or 1,3,5, or ANY), USER, CLIENTPASSWORDFILE, CAFILE, KEEPALIVE (5),\n"
    "HEARTBEAT (10), SILENT (30), STATEDIR, SEATSERVER https://host:port[,...], SEATCAFILE,\n"
    "SEATPASSWORDFILE.\n"
    "\n"
    "Exit codes: 0 fine; 1 bad settings, usage or start-up error; 2 the pub database failed while\n"
    "running; 3 another relay runs on the pub database (retire: the relay still runs);\n"
    "4 status, retire, seats: the broker could not be reached, refused the connection or did not keep\n"
    "what was sent.\n";

}  // namespace

int relay_main(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("veldon-relay %s\n", VELDON_VERSION);
    return kExitOk;
  }
  std::string command;
  std::vector<std::string> rest = args;
  if (!rest.empty() && (rest[0] == "status" || rest[0] == "retire" || rest[0] == "seats")) {
    command = rest[0];
    rest.erase(rest.begin());
  }
  if (rest.empty() || (command != "seats" && rest.size() != 1) || (!rest[0].empty() && rest[0][0] == '-')) {
    std::fputs(kUsage, stderr);
    return kExitConfig;
  }
  const ConfigResult c = read_relay_config(rest[0], command == "seats" ? ConfigUse::admin : ConfigUse::relay);
  if (!c.config) {
    std::fprintf(stderr, "veldon-relay: %s\n", c.error.c_str());
    return kExitConfig;
  }
  if (command.empty()) {
    Relay r(*c.config);
    return r.run();
  }
  const Secret password = password_of(*c.config);
  if (!password.password) {
    std::fprintf(stderr, "veldon-relay: %s\n", password.error.c_str());
    return kExitConfig;
  }
  if (command == "status") {
    const Secret seat_password = seat_password_of(*c.config);
    if (!seat_password.password) {
      std::fprintf(stderr, "veldon-relay: %s\n", seat_password.error.c_str());
      return kExitConfig;
    }
    return status_command(*c.config, *password.password, *seat_password.password);
  }
  if (command == "retire") return retire_command(*c.config, *password.password);
  return seats_command(*c.config, *password.password, std::vector<std::string>(rest.begin() + 1, rest.end()));
}

}  // namespace relay
