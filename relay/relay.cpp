#include "relay/relay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>

#include "kit/sys/fileutil.h"
#include "kit/term/cp437.h"
#include "pubdb/pubdb.h"
#include "relay/config.h"
#include "relay/link.h"
#include "relay/network.h"
#include "pubdb/record.h"
#include "relay/wire.h"

#ifndef VELDON_VERSION
#define VELDON_VERSION "1.0.0"
#endif

namespace relay {

namespace {

using veldon::NodeLock;

double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds the tests put the relay's wall clock off by, as a machine's clock
// stepped wrong would be.
int64_t test_clock_skew() {
  static const int64_t skew = [] {
    const char* v = std::getenv("VELDON_RELAY_TEST_CLOCK_SKEW");
    return v ? std::strtoll(v, nullptr, 10) : 0;
  }();
  return skew;
}

uint64_t wall_micros() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(now + test_clock_skew() * 1000000);
}

uint64_t wall_seconds() { return wall_micros() / 1000000; }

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

// The instance file: the last instance of this board's relay, so that a new
// run's instance is above it whatever the clock says (a clock stepped back
// would otherwise make every other relay drop the new run as older).
std::string instance_path(const RelayConfig& c) {
  std::string dir = c.statedir;
  if (dir.empty()) {
    // systemd's StateDirectory=: a list separated by colons.
    const char* sd = std::getenv("STATE_DIRECTORY");
    if (sd && *sd) dir = std::string(sd).substr(0, std::string(sd).find(':'));
  }
  if (dir.empty()) {
    const size_t slash = c.database.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : c.database.substr(0, slash);
  }
  if (dir.back() != '/') dir += '/';
  return dir + "veldon-relay." + c.network + "." + c.board + ".instance";
}

// The new run's instance, written durably before it is used; an error text
// naming the file and the fix otherwise.
std::optional<uint64_t> next_instance(const std::string& path, uint64_t wall, std::string& error) {
  // Within 2^53, as the info's JSON keeps it exact.
  constexpr uint64_t kMax = uint64_t{1} << 53;
  uint64_t stored = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno != ENOENT) {
    error = "instance file " + path + " cannot be read: " + std::strerror(errno) +
            " (STATEDIR names a directory the relay's user may write)";
    return std::nullopt;
  }
  if (fd >= 0) {
    char buf[64];
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, buf, sizeof buf) : -1;
    ::close(fd);
    std::string text = got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    bool ok = !text.empty() && text.size() <= 16;
    for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
    if (ok) stored = std::strtoull(text.c_str(), nullptr, 10);
    if (!ok || stored >= kMax) {
      error = "instance file " + path + " does not hold the number of an instance: write the instance that "
              "`veldon-relay status` shows for this board into it, or delete it once this machine's clock is right";
      return std::nullopt;
    }
  }
  const uint64_t next = std::max(wall, stored + 1);
  const std::string tmp = path + ".new";
  const std::string text = std::to_string(next) + "\n";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = out >= 0 && ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(out) == 0;
  int saved = errno;
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    if (out >= 0) ::unlink(tmp.c_str());
    error = "instance file " + path + " cannot be written: " + std::strerror(saved) +
            " (STATEDIR names a directory the relay's user may write)";
    return std::nullopt;
  }
  // The rename itself must survive a crash too.
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return next;
}

volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

void on_signal(int sig) {
  g_signal = sig;
  const int saved = errno;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "x", 1);
  errno = saved;
}

void install_signals() {
  if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void drain(int fd) {
  char buf[256];
  while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
  }
}

// The pub database as the relay keeps it open: ten records of the edition
// its size tells.
class PubFile {
 public:
  // An error text naming the file and the fix; empty when open.
  std::string open(const std::string& path) {
    switch (db_.open_file(path, true, {veldon::kPlainLayout, veldon::kNoticeLayout})) {
      case veldon::PubDb::Open::ok:
        return {};
      case veldon::PubDb::Open::wrong_size:
        return "pub database " + path + " is " + std::to_string(db_.found_size()) +
               " bytes long, not a pub of 10840 or 10850 bytes (veldon-db check tells more)";
      default:
        return "pub database " + path + " cannot be opened for reading and writing: " + std::strerror(db_.error()) +
               " (DATABASE names the pub's VELDONDB.ASE; veldon-db create makes one)";
    }
  }
  veldon::PubDb& db() { return db_; }
  const std::string& path() const { return db_.path(); }
  const veldon::RecordLayout& layout() const { return db_.layout(); }
  size_t record_size() const { return static_cast<size_t>(db_.layout().size); }
  // The whole file; false on an error or a file whose size changed.
  bool read_all(std::string& out) {
    out.assign(static_cast<size_t>(db_.file_size()), '\0');
    return db_.read_all(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  }
  bool write(int node, std::string_view bytes) {
    db_.seek(node);
    return db_.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  std::string error() const {
    if (!replaced_.empty()) return replaced_;
    return db_.size_changed() ? std::string("its size changed") : std::string(std::strerror(db_.error()));
  }
  // False once the path names another file or none (a pub made anew and
  // renamed over this one): the doors follow the path, so must the relay.
  bool still_there() {
    switch (db_.check_path()) {
      case veldon::PubDb::Path::same:
        return true;
      case veldon::PubDb::Path::gone:
        replaced_ = "it was deleted or renamed";
        return false;
      case veldon::PubDb::Path::other:
        break;
    }
    replaced_ = "another file was put in its place (start the relay again to serve it)";
    return false;
  }

 private:
  veldon::PubDb db_{veldon::kPlainLayout};
  std::string replaced_;
};

std::string client_id(const RelayConfig& c) { return "veldon-" + c.network + "-" + c.board; }

std::optional<std::string> password_of(const RelayConfig& c, std::string& error) {
  if (c.password_file.empty()) return std::string();
  const Secret s = read_password_file(c.password_file);
  if (!s.password) {
    error = c.file + ": " + s.error;
    return std::nullopt;
  }
  return s.password;
}

// The relay proper.
class Relay {
 public:
  explicit Relay(RelayConfig cfg) : cfg_(std::move(cfg)), topics_{cfg_.network} {}

  int run() {
    std::string error;
    const auto password = password_of(cfg_, error);
    if (!password) return fail(error);
    // A CAFILE that TLS cannot use stops the relay before the pub database
    // is touched; the link never goes out plain.
    if (const std::string p = tls_setup_problem(cfg_); !p.empty()) return fail(cfg_.file + ": " + p);
    error = db_.open(cfg_.database);
    if (!error.empty()) return fail(cfg_.file + ": " + error);
    const NodeLock me = db_.db().take_relay_lock();
    if (me == NodeLock::held) {
      log_.line("another veldon-relay runs on " + db_.path() + "; only one relay may serve a pub database");
      return kExitTwin;
    }
    locks_ = me != NodeLock::unknown;
    if (!locks_) log_.line("the file system of " + db_.path() + " keeps no locks: doors cannot be kept off other boards' nodes");
    const std::string instance_file = instance_path(cfg_);
    const auto instance = next_instance(instance_file, wall_micros(), error);
    if (!instance) return fail(cfg_.file + ": " + error);
    instance_ = *instance;
    net_ = std::make_unique<Network>(cfg_, static_cast<long>(db_.record_size()), instance_,
                                     [this](const std::string& key, const std::string& line) {
                                       log_.keyed(key, line, monotonic_now());
                                     });
    install_signals();
    watch_file();
    log_.line("board " + cfg_.board + " of network " + cfg_.network + ", nodes " + node_list_text(cfg_.nodes) + ", " +
              std::to_string(db_.record_size()) + "-byte records of " + db_.path() + ", instance " +
              std::to_string(instance_) + " (kept in " + instance_file + ")");
    take_locks(true);
    // Whatever the slots of other boards held comes from an earlier run.
    if (!apply_slots(monotonic_now())) return database_failed();

    Link::Handlers h;
    h.connected = [this] { connected(); };
    h.disconnected = [this] { net_->on_disconnected(monotonic_now()); };
    h.message = [this](const std::string& topic, std::string_view payload, bool retained) {
      net_->on_message(topic, payload, retained, monotonic_now());
      const NodeSet again = net_->take_republish();
      for (int n = 0; n < kPubNodes; ++n)
        if (again.test(static_cast<size_t>(n))) own_[static_cast<size_t>(n)].sent.clear();
      if (again.any()) publish_own();
      slots_due_ = true;
    };
    h.acknowledged = [this](int mid) {
      if (shutting_) {
        --pending_acks_;
        return;
      }
      if (const auto info = info_mids_.find(mid); info != info_mids_.end()) {
        net_->info_acknowledged(info->second, monotonic_now());
        info_mids_.erase(info);
        return;
      }
      const auto it = mids_.find(mid);
      if (it == mids_.end()) return;
      own_[static_cast<size_t>(it->second)].inflight = false;
      mids_.erase(it);
      publish_own();
    };
    h.log = [this](const std::string& line) { log_.line(line); };
    link_ = std::make_unique<Link>(cfg_, client_id(cfg_), *password, h);
    if (!link_->setup_error().empty()) return fail(cfg_.file + ": " + link_->setup_error());
    Info will = info(false);
    link_->set_will(topics_.info(cfg_.board), encode_info(will));
    double now = monotonic_now();
    net_->on_disconnected(now);
    link_->start(now);
    next_ten_ = now + 10;
    next_tick_ = now + 1;

    while (g_signal == 0) {
      now = monotonic_now();
      pollfd fds[3];
      int n = 0, i_link = -1, i_watch = -1;
      fds[n++] = {g_wake[0], POLLIN, 0};
      if (link_->fd() >= 0) {
        i_link = n;
        fds[n++] = {link_->fd(), static_cast<short>(POLLIN | (link_->want_write() ? POLLOUT : 0)), 0};
      }
      if (inotify_ >= 0) {
        i_watch = n;
        fds[n++] = {inotify_, POLLIN, 0};
      }
      double wait = std::min({next_tick_ - now, next_ten_ - now, link_->next_due(now)});
      if (const auto due = pacer_.due()) wait = std::min(wait, *due - now);
      if (link_->connected()) wait = std::min(wait, next_beat_ - now);
      if (inotify_ < 0) wait = std::min(wait, 0.2);
      const int timeout = static_cast<int>(std::max(0.0, wait) * 1000) + 1;
      const int r = ::poll(fds, static_cast<nfds_t>(n), timeout);
      if (r < 0 && errno != EINTR) break;
      now = monotonic_now();
      bool file_changed = inotify_ < 0;
      if (i_watch >= 0 && (fds[i_watch].revents & POLLIN)) {
        drain(inotify_);
        file_changed = true;
      }
      const bool rd = i_link >= 0 && (fds[i_link].revents & (POLLIN | POLLHUP | POLLERR));
      const bool wr = i_link >= 0 && (fds[i_link].revents & POLLOUT);
      link_->service(rd, wr, now);
      if (file_changed && !publish_own()) return database_failed();
      if (now >= next_tick_) {
        next_tick_ = now + 1;
        net_->tick(now);
        log_.flush(now);
      }
      if (now >= next_ten_) {
        next_ten_ = now + 10;
        // A killed door changes nothing in the file: its lock is looked at.
        if (!db_.still_there() || !publish_own()) return database_failed();
        take_locks(false);
        if (net_->own_info_missing(now) && !echo_warned_) {
          echo_warned_ = true;
          log_.line("our own info did not come back from the broker: its ACL must let user " +
                    (cfg_.user.empty() ? std::string("(anonymous)") : cfg_.user) + " write " + topics_.board_all(cfg_.board) +
                    " and read " + topics_.all());
        }
      }
      if (link_->connected() && now >= next_beat_) heartbeat(now);
      if (const auto due = pacer_.due(); due && now >= *due) slots_due_ = true;
      if (net_->take_changed() || slots_due_) {
        slots_due_ = false;
        if (!apply_slots(now)) return database_failed();
      }
    }
    return shut_down();
  }

 private:
  struct Own {
    std::string sent;  // the record last published
    bool inflight = false;
  };

  int fail(const std::string& line) {
    log_.line(line);
    return kExitConfig;
  }

  int database_failed() {
    log_.line("pub database " + db_.path() + ": " + db_.error() + "; the relay ends");
    return kExitDatabase;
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
    i.beat = beat_;
    i.time = wall_seconds();
    i.heartbeat = static_cast<uint64_t>(cfg_.heartbeat);
    return i;
  }

  // The node locks of every node outside NODES, and the marks that tell a
  // door these nodes are another board's.
  void take_locks(bool first) {
    if (!locks_) {
      for (int n = 0; n < kPubNodes; ++n) held_[static_cast<size_t>(n)] = !cfg_.nodes.test(static_cast<size_t>(n));
      return;
    }
    for (int n = 0; n < kPubNodes; ++n) {
      const size_t i = static_cast<size_t>(n);
      if (cfg_.nodes.test(i) || held_[i]) continue;
      (void)db_.db().take_board_mark(n);
      const NodeLock l = db_.db().take_lock(n);
      if (l == NodeLock::held) {
        if (!door_logged_[i])
          log_.line("a local door runs on node " + std::to_string(n) + ", which is outside NODES " +
                    node_list_text(cfg_.nodes) + ": its slot is left alone while it runs");
        door_logged_[i] = true;
        continue;
      }
      held_[i] = true;
      if (!first && door_logged_[i]) {
        log_.line("the local door on node " + std::to_string(n) + " has ended: the relay holds the node again");
        slots_due_ = true;
      }
      door_logged_[i] = false;
    }
  }

  // What our file's slots of other boards' nodes should hold, each written
  // at most 50 times a second (the pacer).
  bool apply_slots(double now) {
    std::string file;
    if (!db_.read_all(file)) return false;
    const size_t size = db_.record_size();
    for (int n = 0; n < kPubNodes; ++n) {
      const size_t i = static_cast<size_t>(n);
      if (!held_[i]) continue;
      const std::string_view cur(file.data() + i * size, size);
      const SlotWant w = net_->want(n);
      std::string target;
      if (w.kind == SlotWant::record) {
        target = w.bytes;
      } else {
        target = std::string(cur);
        veldon::mark_inactive(target, db_.layout());
      }
      if (pacer_.write_now(n, target != cur, now) && !db_.write(n, target)) return false;
    }
    return true;
  }

  // The record to publish for one of our nodes: a killed door's (active,
  // but nobody holds its lock) goes out inactive.
  std::string own_record(const std::string& file, int n) {
    const size_t size = db_.record_size();
    std::string rec = file.substr(static_cast<size_t>(n) * size, size);
    if (veldon::record_active(rec, db_.layout()) && locks_ && db_.db().lock_of(n) == NodeLock::free)
      veldon::mark_inactive(rec, db_.layout());
    return rec;
  }

  // Publishes each of our nodes whose record differs from the one last
  // sent, one unacknowledged publish per node: what changes meanwhile waits
  // in the file, the newest replacing the rest.
  bool publish_own() {
    if (!link_ || !link_->connected()) return true;
    std::string file;
    if (!db_.read_all(file)) return false;
    const NodeSet mine = net_->own_nodes();
    for (int n = 0; n < kPubNodes; ++n) {
      const size_t i = static_cast<size_t>(n);
      Own& o = own_[i];
      if (!mine.test(i) || o.inflight) continue;
      std::string rec = own_record(file, n);
      if (rec == o.sent) continue;
      const Stamp s{instance_, ++counter_};
      const int mid = link_->publish(topics_.node(cfg_.board, n),
                                     encode_node_payload(s, reinterpret_cast<const uint8_t*>(rec.data()), rec.size()));
      if (mid < 0) continue;
      o.inflight = true;
      o.sent = std::move(rec);
      mids_[mid] = n;
      net_->sent_node(n, s);
    }
    return true;
  }

  void heartbeat(double now) {
    ++beat_;
    next_beat_ = now + cfg_.heartbeat;
    const int mid = link_->publish(topics_.info(cfg_.board), encode_info(info(true)), true);
    if (mid < 0) return;
    info_mids_[mid] = beat_;
    net_->sent_info(beat_, now);
  }

  void connected() {
    const double now = monotonic_now();
    net_->on_connected(now);
    echo_warned_ = false;
    // Everything but our own copies, which come back only where a stale one
    // must be told (MQTT 5; a 3.1.1 broker sends them all back).
    link_->subscribe(topics_.all(), true);
    link_->subscribe(topics_.board_all(cfg_.board), false);
    mids_.clear();
    info_mids_.clear();
    for (Own& o : own_) o = Own{};
    heartbeat(now);
    if (!publish_own()) log_.line("pub database " + db_.path() + ": " + db_.error());
  }

  // SIGTERM and friends: the board goes offline and its nodes inactive on the
  // network before the link closes; the slots of other boards go inactive.
  int shut_down() {
    log_.line(std::string("ending on signal ") + std::to_string(static_cast<int>(g_signal)));
    if (link_->connected()) {
      std::string file;
      const bool have = db_.read_all(file);
      ++beat_;
      int left = link_->publish(topics_.info(cfg_.board), encode_info(info(false)), true) >= 0 ? 1 : 0;
      for (int n = 0; n < kPubNodes && have; ++n) {
        if (!net_->own_nodes().test(static_cast<size_t>(n))) continue;
        std::string rec = own_record(file, n);
        veldon::mark_inactive(rec, db_.layout());
        const Stamp s{instance_, ++counter_};
        const int mid = link_->publish(topics_.node(cfg_.board, n),
                                       encode_node_payload(s, reinterpret_cast<const uint8_t*>(rec.data()), rec.size()));
        if (mid >= 0) ++left;
      }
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
    std::string file;
    if (db_.read_all(file)) {
      const size_t size = db_.record_size();
      for (int n = 0; n < kPubNodes; ++n) {
        const size_t i = static_cast<size_t>(n);
        std::string off = file.substr(i * size, size);
        if (!held_[i] || !veldon::record_active(off, db_.layout())) continue;
        veldon::mark_inactive(off, db_.layout());
        (void)db_.write(n, off);
      }
    }
    return kExitOk;
  }

  RelayConfig cfg_;
  Topics topics_;
  Logger log_;
  PubFile db_;
  bool locks_ = true;
  uint64_t instance_ = 0;
  uint64_t counter_ = 0;
  uint64_t beat_ = 0;
  std::unique_ptr<Network> net_;
  SlotPacer pacer_;
  std::unique_ptr<Link> link_;
  std::array<Own, kPubNodes> own_;
  std::map<int, int> mids_;
  std::map<int, uint64_t> info_mids_;  // heartbeats not yet acknowledged, by message id
  std::array<bool, kPubNodes> held_{};
  std::array<bool, kPubNodes> door_logged_{};
  int inotify_ = -1;
  double next_tick_ = 0, next_ten_ = 0, next_beat_ = 0;
  bool slots_due_ = false;
  bool echo_warned_ = false;
  int pending_acks_ = 0;
  bool shutting_ = false;
};

// A short session with the broker for the commands that ask or tell it
// something and end.
class Session {
 public:
  Session(const RelayConfig& cfg, const std::string& id, const std::string& password) : cfg_(cfg) {
    Link::Handlers h;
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
  Link& link() { return *link_; }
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
  std::unique_ptr<Link> link_;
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

}  // namespace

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

namespace {

int status_command(const RelayConfig& cfg, const std::string& password) {
  Session s(cfg, client_id(cfg) + "-status", password);
  if (!s.setup_error().empty()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.setup_error().c_str());
    return kExitConfig;
  }
  if (!s.connect()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.failure().c_str());
    return kExitBroker;
  }
  const Topics t{cfg.network};
  collect(s, t);
  s.link().disconnect();
  std::map<std::string, Info> infos;
  std::map<std::string, std::map<int, std::string>> records;
  std::optional<SeatMap> seats;
  for (const auto& [topic, payload] : s.messages()) {
    const TopicName n = parse_topic(t, topic);
    if (n.kind == TopicName::info && !payload.empty()) {
      if (auto i = decode_info(payload)) infos[n.board] = *i;
    } else if (n.kind == TopicName::node && !payload.empty()) {
      records[n.board][n.node_number] = payload;
    } else if (n.kind == TopicName::seats && !payload.empty()) {
      seats = decode_seats(payload);
    }
  }
  std::printf("network %s at %s://%s:%d\n", cfg.network.c_str(), cfg.broker.tls ? "mqtts" : "mqtt",
              cfg.broker.host.c_str(), cfg.broker.port);
  if (infos.empty()) std::printf("no boards\n");
  std::map<std::string, NodeSet> claims;
  for (const auto& [board, i] : infos) {
    std::printf("board %s (%s): %s, %s, nodes %s, %d-byte records, version %s, instance %llu\n", board.c_str(),
                shown_utf8(i.name).c_str(), i.online ? "online" : "offline",
                heard_text(i, s.age(t.info(board))).c_str(),
                i.nodes.none() ? "none" : node_list_text(i.nodes).c_str(), i.record, shown_utf8(i.version).c_str(),
                static_cast<unsigned long long>(i.instance));
    if (i.online) claims[board] = i.nodes;
    const veldon::RecordLayout* layout = veldon::layout_of_size(i.record);
    for (int n = 0; n < kPubNodes; ++n) {
      if (!i.nodes.test(static_cast<size_t>(n))) continue;
      std::string who = "empty";
      const auto rec = records[board].find(n);
      if (layout && rec != records[board].end()) {
        const auto p = decode_node_payload(rec->second, static_cast<size_t>(layout->size));
        if (p && veldon::check_record(p->record, *layout).empty()) {
          const veldon::NodeRecord r = veldon::decode_record(reinterpret_cast<const uint8_t*>(p->record.data()), *layout);
          if (r.active && i.online) who = "caller " + shown_cp437(r.name);
        } else if (!p || !veldon::check_record(p->record, *layout).empty()) {
          who = "unreadable record";
        }
      }
      std::printf("  node %d: %s\n", n, who.c_str());
    }
  }
  const NodeMap m = resolve_nodes(std::string(), NodeSet(), seats, claims);
  std::printf("node map (%s):", seats ? "seat map" : "the boards' NODES");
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
  if (!s.setup_error().empty()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.setup_error().c_str());
    return kExitConfig;
  }
  if (!s.connect()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.failure().c_str());
    return kExitBroker;
  }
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
  const SeatArgs a = parse_seat_args(args);
  if (!a.map) {
    std::fprintf(stderr, "veldon-relay: %s\n", a.error.c_str());
    return kExitConfig;
  }
  Session s(cfg, "veldon-" + cfg.network + "-seats", password);
  if (!s.setup_error().empty()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.setup_error().c_str());
    return kExitConfig;
  }
  if (!s.connect()) {
    std::fprintf(stderr, "veldon-relay: %s\n", s.failure().c_str());
    return kExitBroker;
  }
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

const char* kUsage =
    "Usage: veldon-relay CONFIG                 run the relay of one pub database (foreground)\n"
    "       veldon-relay status CONFIG          show the network as the broker holds it\n"
    "       veldon-relay retire CONFIG          clear the board's topics for good (relay stopped)\n"
    "       veldon-relay seats CONFIG N-M=BOARD...  write the network's seat map (an admin's CONFIG)\n"
    "       veldon-relay --help | --version\n"
    "\n"
    "CONFIG holds keyword lines: DATABASE, BROKER mqtt://host:port or mqtts://host:port, NETWORK,\n"
    "BOARD, NAME, NODES (like 1-4 or 1,3,5), USER, CLIENTPASSWORDFILE, CAFILE, KEEPALIVE (5),\n"
    "HEARTBEAT (10), SILENT (30), STATEDIR.\n"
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
  std::string error;
  const auto password = password_of(*c.config, error);
  if (!password) {
    std::fprintf(stderr, "veldon-relay: %s\n", error.c_str());
    return kExitConfig;
  }
  if (command == "status") return status_command(*c.config, *password);
  if (command == "retire") return retire_command(*c.config, *password);
  return seats_command(*c.config, *password, std::vector<std::string>(rest.begin() + 1, rest.end()));
}

}  // namespace relay
