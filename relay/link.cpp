/*
 * Keeps one MQTT connection to the broker going inside the caller's own loop, with no thread
 * started here. The caller waits on fd() and want_write() for at most next_due() seconds and then
 * calls service(), which moves the traffic, notices a loss and starts the next try. libmosquitto
 * answers through LinkCallbacks, which update the state and pass events on to the Handlers.
 * connecting_, connected_ and retry_at_ are the shared state, and backoff_ is the wait that grows
 * with failures. A will has to be set before start(), since MQTT sends it with the connect.
 */
#include "relay/link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relay {

// The library's C callbacks; self is the Link given to mosquitto_new. They get no time of their
// own and so use now_, set by the latest start or service.
struct LinkCallbacks {
  static void connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    static_cast<Link*>(self)->connect_result(rc);
  }
  static void disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    Link* l = static_cast<Link*>(self);
    l->lost(rc, l->now_);
  }
  static void message(mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
    Link* l = static_cast<Link*>(self);
    if (!l->h_.message || !m->topic) return;
    // The view points into the library's message, which is freed after the callback, so a handler
    // must copy what it wants to keep.
    l->h_.message(m->topic,
                  std::string_view(static_cast<const char*>(m->payload), static_cast<size_t>(std::max(0, m->payloadlen))),
                  m->retain);
  }
  static void publish(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
    Link* l = static_cast<Link*>(self);
    if (l->h_.acknowledged) l->h_.acknowledged(mid);
  }
  static void log(mosquitto*, void* self, int level, const char* text) {
    Link* l = static_cast<Link*>(self);
    // libmosquitto's own errors say what TLS found wrong.
    if ((level & MOSQ_LOG_ERR) && text && l->h_.log) {
      const std::string line = std::string("broker link: ") + text;
      // The same error on each retry is logged once; a successful connect clears last_error_, so
      // it is told again after that.
      if (line != l->last_error_) l->h_.log(line);
      l->last_error_ = line;
    }
  }
};

Link::Link(const RelayConfig& cfg, std::string client_id, std::string password, Handlers h)
    : cfg_(cfg), client_id_(std::move(client_id)), password_(std::move(password)), h_(std::move(h)) {
  mosquitto_lib_init();
  // A clean session: a persistent one would replay every queued key.
  m_ = mosquitto_new(client_id_.c_str(), true, this);
  // Without m_ the Link stays idle: start does nothing, fd() is -1 and publish returns -1.
  if (!m_) return;
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // We keep at most one publish per node in flight ourselves; the library
  // must never queue behind a limit of its own.
  mosquitto_max_inflight_messages_set(m_, 0);
  mosquitto_connect_v5_callback_set(m_, LinkCallbacks::connect);
  mosquitto_disconnect_v5_callback_set(m_, LinkCallbacks::disconnect);
  mosquitto_message_v5_callback_set(m_, LinkCallbacks::message);
  mosquitto_publish_v5_callback_set(m_, LinkCallbacks::publish);
  mosquitto_log_callback_set(m_, LinkCallbacks::log);
  if (!cfg_.user.empty())
    mosquitto_username_pw_set(m_, cfg_.user.c_str(), password_.empty() ? nullptr : password_.c_str());
  if (cfg_.broker.tls) {
    // With no CAFILE the system's certificate directory is used to check the broker.
    const int rc = mosquitto_tls_set(m_, cfg_.cafile.empty() ? nullptr : cfg_.cafile.c_str(),
                                     cfg_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS && h_.log) h_.log(std::string("TLS set-up failed: ") + mosquitto_strerror(rc));
  }
}

Link::~Link() {
  if (m_) mosquitto_destroy(m_);
  mosquitto_lib_cleanup();
}

void Link::set_will(const std::string& topic, const std::string& payload) {
  if (m_) mosquitto_will_set(m_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
}

void Link::start(double now) {
  now_ = now;
  if (!m_ || connecting_ || connected_ || now < retry_at_) return;
  const int rc = mosquitto_connect_async(m_, cfg_.broker.host.c_str(), cfg_.broker.port, cfg_.keepalive);
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
    const std::string line = "cannot reach the broker " + cfg_.broker.host + ":" + std::to_string(cfg_.broker.port) +
                             ": " + why + "; trying again in " + std::to_string(static_cast<int>(backoff_)) + " s";
    if (h_.log && line != last_error_) h_.log(line);
    last_error_ = line;
    retry_at_ = now + backoff_;
    // After a successful connect the waits run 1, 2, 4, 8, 16 and then 30 seconds.
    backoff_ = std::min(backoff_ * 2, 30.0);
    return;
  }
  connecting_ = true;
  // While connecting_ is set, retry_at_ serves as the deadline that service() checks.
  retry_at_ = now + 20;  // a connect that gets no answer is given up
}

void Link::connect_result(int rc) {
  connecting_ = false;
  if (rc == 0) {
    connected_ = true;
    backoff_ = 1;
    last_error_.clear();
    if (h_.log) h_.log("connected to the broker " + cfg_.broker.host + ":" + std::to_string(cfg_.broker.port) +
                       (v5_ ? " (MQTT 5)" : " (MQTT 3.1.1)"));
    if (h_.connected) h_.connected();
    return;
  }
  // A 3.1.1 broker may answer in its own numbers, so the refusal is looked for in both codes.
  // Nothing here sets v5_ back, so later tries stay with 3.1.1.
  if (v5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
    // A broker of MQTT 3.1.1 only.
    v5_ = false;
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    retry_at_ = 0;
    mosquitto_disconnect(m_);
    return;
  }
  // Each protocol numbers its refusals differently: not authorised is 135 in MQTT 5 and 5 in
  // 3.1.1.
  std::string why = v5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
  const bool auth = rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                    (!v5_ && (rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED));
  const std::string line = "the broker refused the connection: " + why +
                           (auth ? " (check USER and the password in CLIENTPASSWORDFILE)" : "") + "; trying again in " +
                           std::to_string(static_cast<int>(backoff_)) + " s";
  if (h_.log) h_.log(line);
  last_error_ = line;
  retry_at_ = now_ + backoff_;
  backoff_ = std::min(backoff_ * 2, 30.0);
  mosquitto_disconnect(m_);
}

// One loss can arrive here twice, from the disconnect callback and from service(). The second call
// finds connected_ already false and neither logs nor calls the handler again. The flags are
// cleared before the handler runs, so a publish from inside it returns -1.
void Link::lost(int rc, double now) {
  const bool was = connected_;
  connected_ = false;
  connecting_ = false;
  // A retry time still ahead, such as the one connect_result sets on a refusal, is kept, so that
  // one failure does not double the wait twice.
  if (retry_at_ <= now) {
    retry_at_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, 30.0);
  }
  if (was) {
    if (h_.log)
      h_.log(std::string("lost the broker: ") + (rc == 0 ? "disconnected" : mosquitto_strerror(rc)) +
             "; trying again in " + std::to_string(static_cast<int>(retry_at_ - now)) + " s");
    if (h_.disconnected) h_.disconnected();
  }
}

int Link::fd() const { return m_ ? mosquitto_socket(m_) : -1; }

bool Link::want_write() const { return m_ && mosquitto_want_write(m_); }

void Link::service(bool readable, bool writable, double now) {
  now_ = now;
  if (!m_) return;
  if (fd() < 0) {
    // The socket is gone while the flags still say otherwise; start() would do nothing until
    // lost() has cleared them.
    if (connecting_ || connected_) lost(MOSQ_ERR_CONN_LOST, now);
    start(now);
    return;
  }
  int rc = MOSQ_ERR_SUCCESS;
  if (readable) rc = mosquitto_loop_read(m_, 1);
  // want_write is asked again because reading may have queued answers, such as acknowledgements.
  if (rc == MOSQ_ERR_SUCCESS && (writable || want_write())) rc = mosquitto_loop_write(m_, 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    // Before a connect succeeds lost() logs nothing, so the reason has to be logged here.
    if (!connected_ && h_.log) {
      const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
      const std::string line = "cannot connect to the broker " + cfg_.broker.host + ":" +
                               std::to_string(cfg_.broker.port) + ": " + why + "; trying again in " +
                               std::to_string(static_cast<int>(backoff_)) + " s";
      if (line != last_error_) h_.log(line);
      last_error_ = line;
    }
    mosquitto_disconnect(m_);
    lost(rc, now);
    return;
  }
  if (connecting_ && now >= retry_at_) {
    if (h_.log) h_.log("the broker " + cfg_.broker.host + " did not answer the connect; trying again");
    mosquitto_disconnect(m_);
    lost(MOSQ_ERR_CONN_LOST, now);
  }
  if (fd() < 0 && !connected_ && !connecting_) start(now);
}

// In seconds. One second while connected or connecting, because mosquitto_loop_misc must run
// regularly to send the keepalive pings; otherwise the time left until the next try.
double Link::next_due(double now) const {
  if (!connected_ && !connecting_) return std::max(0.0, retry_at_ - now);
  return 1.0;
}

// True means the request was handed to the library, not that the broker granted it. No-local
// exists in MQTT 5 alone; with 3.1.1 the caller gets its own messages back.
bool Link::subscribe(const std::string& pattern, bool no_local) {
  if (!m_) return false;
  const int opts = (v5_ && no_local) ? MQTT_SUB_OPT_NO_LOCAL : 0;
  return mosquitto_subscribe_v5(m_, nullptr, pattern.c_str(), 1, opts, nullptr) == MOSQ_ERR_SUCCESS;
}

// Sent at QoS 1 and retained; an empty payload therefore clears what the broker keeps for the
// topic. The number returned is the one the acknowledged handler gets later.
int Link::publish(const std::string& topic, std::string_view payload) {
  if (!m_ || !connected_) return -1;
  int mid = 0;
  const int rc = mosquitto_publish(m_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
  return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void Link::disconnect() {
  // Cleared first, so that a disconnect callback finds no connection to report as lost. After a
  // regular disconnect the broker drops the will without publishing it.
  connected_ = false;
  connecting_ = false;
  if (m_) mosquitto_disconnect(m_);
}

}  // namespace relay
