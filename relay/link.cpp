#include "relay/link.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace relay {

std::string cafile_problem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "is not a file";
  }
  // libmosquitto loads PEM only; a certificate authority's file is small.
  std::string text(65536, '\0');
  size_t got = 0;
  ssize_t r;
  while (got < text.size() && (r = ::read(fd, text.data() + got, text.size() - got)) > 0) got += static_cast<size_t>(r);
  const int err = errno;
  ::close(fd);
  if (r < 0) return std::string("cannot be read: ") + std::strerror(err);
  text.resize(got);
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return "holds no PEM certificate";
  return {};
}

std::string tls_setup_problem(const RelayConfig& cfg) {
  if (!cfg.broker.tls || cfg.cafile.empty()) return {};
  const std::string p = cafile_problem(cfg.cafile);
  if (p.empty()) return {};
  return "CAFILE " + cfg.cafile + " " + p + " (mqtts:// needs the certificate of the authority that signed the broker's)";
}

// What the mosquitto handle's callbacks reach, and what a connect running in
// the worker thread shares with the loop. The loop leaves the handle alone
// while the worker runs; a link destroyed meanwhile leaves the handle to the
// worker, which frees it when its connect returns.
struct Link::Worker {
  std::mutex mu;
  Link* link = nullptr;  // null once the link is gone
  mosquitto* m = nullptr;
  bool running = false;
  int rc = 0;
  int err = 0;
  int pipe[2] = {-1, -1};
  std::vector<std::string> logs;  // libmosquitto's errors during the connect
  std::thread thread;
  std::thread::id loop = std::this_thread::get_id();

  ~Worker() {
    for (int fd : pipe)
      if (fd >= 0) ::close(fd);
  }
};

struct LinkCallbacks {
  // Only the loop's own calls into libmosquitto reach the link.
  static Link* link(void* wp) {
    Link::Worker* w = static_cast<Link::Worker*>(wp);
    return std::this_thread::get_id() == w->loop ? w->link : nullptr;
  }
  static void connect(mosquitto*, void* w, int rc, int, const mosquitto_property*) {
    if (Link* l = link(w)) l->connect_result(rc);
  }
  static void disconnect(mosquitto*, void* w, int rc, const mosquitto_property*) {
    if (Link* l = link(w)) l->lost(rc, l->now_);
  }
  static void message(mosquitto*, void* w, const mosquitto_message* m, const mosquitto_property* props) {
    Link* l = link(w);
    if (!l || !l->h_.message || !m->topic) return;
    uint32_t left = 0;
    l->message_age_ = mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &left, false) &&
                              left <= kAgedExpirySeconds
                          ? static_cast<long>(kAgedExpirySeconds - left)
                          : -1;
    l->h_.message(m->topic,
                  std::string_view(static_cast<const char*>(m->payload), static_cast<size_t>(std::max(0, m->payloadlen))),
                  m->retain);
    l->message_age_ = -1;
  }
  static void publish(mosquitto*, void* w, int mid, int, const mosquitto_property*) {
    Link* l = link(w);
    if (l && l->h_.acknowledged) l->h_.acknowledged(mid);
  }
  static void log(mosquitto*, void* wp, int level, const char* text) {
    // libmosquitto's own errors say what TLS found wrong.
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    Link::Worker* w = static_cast<Link::Worker*>(wp);
    const std::string line = std::string("broker link: ") + text;
    std::lock_guard<std::mutex> g(w->mu);
    if (w->running) {
      w->logs.push_back(line);  // from the worker: the loop takes it after
      return;
    }
    if (w->link) w->link->log_error(line);
  }
};

Link::Link(const RelayConfig& cfg, std::string client_id, std::string password, Handlers h)
    : cfg_(cfg), client_id_(std::move(client_id)), password_(std::move(password)), h_(std::move(h)) {
  mosquitto_lib_init();
  worker_ = std::make_shared<Worker>();
  worker_->link = this;
  if (::pipe2(worker_->pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    setup_error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  // A clean session: a persistent one would replay every queued key.
  m_ = mosquitto_new(client_id_.c_str(), true, worker_.get());
  if (!m_) {
    setup_error_ = std::string("libmosquitto cannot make a client: ") + std::strerror(errno);
    return;
  }
  worker_->m = m_;
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // We bound the publishes per node in flight ourselves; the library must
  // never queue behind a limit of its own.
  mosquitto_max_inflight_messages_set(m_, 0);
  mosquitto_connect_v5_callback_set(m_, LinkCallbacks::connect);
  mosquitto_disconnect_v5_callback_set(m_, LinkCallbacks::disconnect);
  mosquitto_message_v5_callback_set(m_, LinkCallbacks::message);
  mosquitto_publish_v5_callback_set(m_, LinkCallbacks::publish);
  mosquitto_log_callback_set(m_, LinkCallbacks::log);
  if (!cfg_.user.empty())
    mosquitto_username_pw_set(m_, cfg_.user.c_str(), password_.empty() ? nullptr : password_.c_str());
  if (cfg_.broker.tls) {
    // A link that was to be TLS never goes out plain: a CAFILE that cannot
    // be used is a start-up error, and start() refuses to connect.
    setup_error_ = tls_setup_problem(cfg_);
    if (!setup_error_.empty()) return;
    const int rc = mosquitto_tls_set(m_, cfg_.cafile.empty() ? nullptr : cfg_.cafile.c_str(),
                                     cfg_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      setup_error_ = cfg_.cafile.empty()
                         ? std::string("TLS cannot be set up with the system's authorities in /etc/ssl/certs: ") +
                               mosquitto_strerror(rc) + " (name the broker's authority in CAFILE)"
                         : "TLS cannot be set up with CAFILE " + cfg_.cafile + ": " + mosquitto_strerror(rc);
  }
}

Link::~Link() {
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> g(worker_->mu);
    worker_->link = nullptr;
    if (worker_->running) {
      // A look-up that never ends must not hold the stop: the worker frees
      // the handle once its connect returns (if the process still runs).
      abandoned = true;
      worker_->thread.detach();
    }
  }
  if (abandoned) return;
  if (worker_->thread.joinable()) worker_->thread.join();
  if (m_) mosquitto_destroy(m_);
  mosquitto_lib_cleanup();
}

void Link::log_error(const std::string& line) {
  if (line != last_error_ && h_.log) h_.log(line);
  last_error_ = line;
}

std::string Link::address() const { return cfg_.broker.host + ":" + std::to_string(cfg_.broker.port); }

std::string Link::why(int rc, int err, double now) const {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(err);
  if (rc == MOSQ_ERR_KEEPALIVE)
    return "no answer from the broker for " + std::to_string(std::max(1L, std::lround(now - heard_at_))) + " s";
  if (rc == MOSQ_ERR_TLS && cfg_.broker.tls && !cfg_.cafile.empty()) {
    const std::string p = cafile_problem(cfg_.cafile);
    if (!p.empty()) return "CAFILE " + cfg_.cafile + " " + p;
  }
  const std::string s = mosquitto_strerror(rc);
  if (s.find("Unknown error") != std::string::npos) return "libmosquitto error " + std::to_string(rc);
  return s;
}

std::string client_id(const RelayConfig& c) { return "veldon-" + c.network + "-" + c.board; }

std::string trying_again(double seconds) {
  return "; trying again in " + std::to_string(std::lround(seconds)) + " s";
}

void Link::retry_later(const std::string& line, double now) {
  log_error(line + trying_again(backoff_.delay()));
  retry_at_ = now + backoff_.take();
}

void Link::set_will(const std::string& topic, const std::string& payload) {
  will_topic_ = topic;
  will_payload_ = payload;
  apply_will();
}

// MQTT 3.1.1 knows no properties: its will goes without the age.
void Link::apply_will() {
  if (!m_ || !setup_error_.empty() || will_topic_.empty()) return;
  mosquitto_property* props = nullptr;
  if (v5_) mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, kAgedExpirySeconds);
  const int rc = mosquitto_will_set_v5(m_, will_topic_.c_str(), static_cast<int>(will_payload_.size()),
                                       will_payload_.data(), 1, true, props);
  if (rc == MOSQ_ERR_SUCCESS) return;  // the library owns the properties now
  mosquitto_property_free_all(&props);
  mosquitto_will_set(m_, will_topic_.c_str(), static_cast<int>(will_payload_.size()), will_payload_.data(), 1, true);
}

void Link::start(double now) {
  now_ = now;
  if (!m_ || !setup_error_.empty() || in_worker_ || connecting_ || connected_ || now < retry_at_) return;
  if (cfg_.broker.tls && !cfg_.cafile.empty()) {
    const std::string p = cafile_problem(cfg_.cafile);
    if (!p.empty()) {
      retry_later("CAFILE " + cfg_.cafile + " " + p + ": no connect to " + address() + " without TLS", now);
      return;
    }
  }
  mosquitto_property* props = nullptr;
  if (v5_) mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacketBytes);
  {
    std::lock_guard<std::mutex> g(worker_->mu);
    worker_->running = true;
    worker_->logs.clear();
  }
  in_worker_ = true;
  slow_told_ = false;
  heard_at_ = now;
  const std::shared_ptr<Worker> w = worker_;
  const std::string host = cfg_.broker.host;
  const int port = cfg_.broker.port, keepalive = cfg_.keepalive;
  w->thread = std::thread([w, host, port, keepalive, props]() mutable {
    // libmosquitto looks the name up and makes the TCP connection here,
    // blocking; TLS checks the certificate against this name as ever.
    const int rc = mosquitto_connect_bind_v5(w->m, host.c_str(), port, keepalive, nullptr, props);
    const int err = errno;
    mosquitto_property_free_all(&props);
    std::unique_lock<std::mutex> g(w->mu);
    w->rc = rc;
    w->err = err;
    w->running = false;
    if (!w->link) {
      g.unlock();
      mosquitto_destroy(w->m);
      return;
    }
    (void)!::write(w->pipe[1], "x", 1);
  });
}

void Link::take_worker_logs() {
  std::vector<std::string> logs;
  {
    std::lock_guard<std::mutex> g(worker_->mu);
    logs.swap(worker_->logs);
  }
  for (const auto& l : logs) log_error(l);
}

// The worker's connect has returned: the handle is the loop's again.
void Link::begun(int rc, int err, double now) {
  take_worker_logs();
  if (rc != MOSQ_ERR_SUCCESS) {
    retry_later("cannot reach the broker " + address() + ": " + why(rc, err, now), now);
    return;
  }
  connecting_ = true;
  heard_at_ = now;
  retry_at_ = now + 20;  // a connect that gets no answer is given up
}

void Link::connect_result(int rc) {
  connecting_ = false;
  if (rc == 0) {
    connected_ = true;
    backoff_.reset();
    retry_at_ = 0;  // a link lost later is tried again after the backoff alone
    last_error_.clear();
    if (h_.log) h_.log("connected to the broker " + address() + (v5_ ? " (MQTT 5)" : " (MQTT 3.1.1)"));
    if (h_.connected) h_.connected();
    return;
  }
  if (v5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
    // A broker of MQTT 3.1.1 only: it alone bounds what it sends us.
    v5_ = false;
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    apply_will();
    retry_at_ = 0;
    mosquitto_disconnect(m_);
    return;
  }
  std::string why = v5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
  const bool auth = rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                    (!v5_ && (rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED));
  const std::string line = "the broker refused the connection: " + why +
                           (auth ? " (check USER and the password in CLIENTPASSWORDFILE)" : "") +
                           trying_again(backoff_.delay());
  if (h_.log) h_.log(line);
  last_error_ = line;
  if (h_.refused) h_.refused();
  retry_at_ = now_ + backoff_.take();
  mosquitto_disconnect(m_);
}

void Link::lost(int rc, double now) {
  const bool was = connected_;
  connected_ = false;
  connecting_ = false;
  if (retry_at_ <= now) retry_at_ = now + backoff_.take();
  if (was) {
    if (h_.log)
      h_.log("lost the broker: " + (rc == 0 ? std::string("disconnected") : why(rc, errno, now)) +
             trying_again(retry_at_ - now));
    if (h_.disconnected) h_.disconnected();
  }
}

int Link::fd() const {
  if (in_worker_) return worker_->pipe[0];
  return m_ ? mosquitto_socket(m_) : -1;
}

bool Link::want_write() const { return !in_worker_ && m_ && mosquitto_want_write(m_); }

void Link::service(bool readable, bool writable, double now) {
  now_ = now;
  if (!m_) return;
  if (in_worker_) {
    char c;
    if (::read(worker_->pipe[0], &c, 1) != 1) {
      if (!slow_told_ && now - heard_at_ >= 5) {
        slow_told_ = true;
        if (h_.log)
          h_.log("connecting to the broker " + address() +
                 ": no answer yet from the name server or the address after 5 s; still trying");
      }
      return;
    }
    worker_->thread.join();
    in_worker_ = false;
    begun(worker_->rc, worker_->err, now);
    if (!connecting_) return;
    readable = writable = false;
  }
  if (fd() < 0) {
    if (connecting_ || connected_) lost(MOSQ_ERR_CONN_LOST, now);
    start(now);
    return;
  }
  const bool was_up = connected_;
  int rc = MOSQ_ERR_SUCCESS;
  if (readable) {
    rc = mosquitto_loop_read(m_, 1);
    if (rc == MOSQ_ERR_SUCCESS) heard_at_ = now;
  }
  if (rc == MOSQ_ERR_SUCCESS && (writable || want_write())) rc = mosquitto_loop_write(m_, 1);
  const int err = errno;
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    if (!was_up)
      log_error("cannot connect to the broker " + address() + ": " + why(rc, err, now) + trying_again(backoff_.delay()));
    mosquitto_disconnect(m_);
    lost(rc, now);  // told already when libmosquitto called back
    return;
  }
  if (connecting_ && now >= retry_at_) {
    log_error("no answer from the broker " + address() + " for " + std::to_string(std::lround(now - heard_at_)) +
              " s to the connect; trying again");
    mosquitto_disconnect(m_);
    lost(MOSQ_ERR_CONN_LOST, now);
  }
  if (fd() < 0 && !connected_ && !connecting_) start(now);
}

double Link::next_due(double now) const {
  if (in_worker_) return 1.0;
  if (!connected_ && !connecting_) return std::max(0.0, retry_at_ - now);
  return 1.0;
}

bool Link::subscribe(const std::string& pattern, bool no_local) {
  if (!m_ || in_worker_) return false;
  const int opts = (v5_ && no_local) ? MQTT_SUB_OPT_NO_LOCAL : 0;
  return mosquitto_subscribe_v5(m_, nullptr, pattern.c_str(), 1, opts, nullptr) == MOSQ_ERR_SUCCESS;
}

int Link::publish(const std::string& topic, std::string_view payload, bool aged, bool retain) {
  if (!m_ || !connected_) return -1;
  int mid = 0;
  mosquitto_property* props = nullptr;
  if (aged && v5_) mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, kAgedExpirySeconds);
  const int rc = mosquitto_publish_v5(m_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                      retain, props);
  mosquitto_property_free_all(&props);
  return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void Link::disconnect() {
  connected_ = false;
  connecting_ = false;
  if (m_ && !in_worker_) mosquitto_disconnect(m_);
}

}  // namespace relay
