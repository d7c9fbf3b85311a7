// The relay's connection to its broker: libmosquitto driven from our own
// poll loop (its socket, loop_read/write/misc), reconnecting with backoff.
// The connect itself (a blocking look-up of the broker's name and TCP
// connect inside libmosquitto) runs in a worker thread, so a name server that never
// answers holds neither the loop nor a stop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "relay/broker.h"
#include "relay/config.h"
#include "relay/wire.h"

struct mosquitto;

namespace relay {

// The largest MQTT packet we take (MQTT 5 tells the broker in CONNECT): an
// info (the largest message a relay sends) under the longest topic, with the
// packet's own header, id and properties, and room to spare.
inline constexpr uint32_t kMaxPacketBytes = 8192;
inline constexpr size_t kLongestTopic = 7 + 64 + 1 + 64 + 7;  // veldon/NETWORK/BOARD/node/9
static_assert(kMaxPacketBytes >= kMaxInfoBytes + kLongestTopic + 64);
static_assert(kMaxPacketBytes >= 4 * (kHeaderSize + 1085 + kLongestTopic + 64));

// Infos go out with this message expiry (MQTT 5), so that the broker tells
// a reader how long ago it took each one: a will it publishes when it loses
// a relay is aged from that moment, whatever the boards' clocks say. Ten
// years: in practice never expires.
inline constexpr uint32_t kAgedExpirySeconds = 10u * 365 * 24 * 3600;

// Why a CAFILE cannot serve TLS (it cannot be read, is no file, holds no PEM
// certificate); empty when it can.
std::string cafile_problem(const std::string& path);
// The start-up error of an mqtts:// broker whose CAFILE cannot be used,
// naming CAFILE and the file; empty otherwise.
std::string tls_setup_problem(const RelayConfig& cfg);

// The wait before the next connect: 1 s, doubled after each failure up to
// 30 s, 1 s again once connected.
class Backoff {
 public:
  double delay() const { return delay_; }
  // The wait for this failure; the next one waits twice as long.
  double take() {
    const double d = delay_;
    delay_ = std::min(delay_ * 2, kMaxDelay);
    return d;
  }
  void reset() { delay_ = 1; }
  static constexpr double kMaxDelay = 30;

 private:
  double delay_ = 1;
};

// "; trying again in N s", the end of every line that tells of a retry.
std::string trying_again(double seconds);

// The client id of a board's relay on the broker.
std::string client_id(const RelayConfig& cfg);

class Link : public Broker {
 public:
  Link(const RelayConfig& cfg, std::string client_id, std::string password, Handlers h);
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Empty when the link can be used; else a start-up error naming the
  // setting (a CAFILE that TLS cannot use). Nothing is ever sent then.
  const std::string& setup_error() const override { return setup_error_; }

  // Sets the last will (retained, QoS 1, aged) for every connect.
  void set_will(const std::string& topic, const std::string& payload) override;
  // Starts a connect now or when the backoff allows.
  void start(double now) override;
  bool connected() const override { return connected_; }
  bool mqtt5() const { return v5_; }

  // The descriptor to poll and what for; -1 while there is none.
  int fd() const override;
  bool want_write() const override;
  // After poll: reads, writes and keeps the link alive; reconnects when due.
  void service(bool readable, bool writable, double now) override;
  // Seconds until service() must run again at the latest.
  double next_due(double now) const override;

  bool subscribe(const std::string& pattern, bool no_local) override;
  // QoS 1, retained; the message id, or -1 when it could not be queued.
  // aged: with the message expiry that lets readers tell its age.
  int publish(const std::string& topic, std::string_view payload, bool aged = false, bool retain = true) override;
  // While a message handler runs: the seconds since the broker took the
  // message, when it was sent aged over MQTT 5; -1 when not known.
  long message_age() const override { return message_age_; }
  void disconnect() override;

  struct Worker;

 private:
  void connect_result(int rc);
  void lost(int rc, double now);
  void begun(int rc, int err, double now);
  void take_worker_logs();
  // Tells line and when the next connect comes, and waits for it.
  void retry_later(const std::string& line, double now);
  std::string why(int rc, int err, double now) const;
  std::string address() const;
  void log_error(const std::string& line);
  void apply_will();

  RelayConfig cfg_;
  std::string client_id_;
  std::string password_;
  Handlers h_;
  mosquitto* m_ = nullptr;
  std::shared_ptr<Worker> worker_;  // shared with a connect running off the loop
  bool in_worker_ = false;
  std::string setup_error_;
  bool v5_ = true;
  bool connecting_ = false;
  bool connected_ = false;
  bool slow_told_ = false;
  double retry_at_ = 0;
  Backoff backoff_;
  double now_ = 0;
  double heard_at_ = 0;  // the last bytes from the broker, or the connect's start
  std::string last_error_;
  std::string will_topic_, will_payload_;
  long message_age_ = -1;
  friend struct LinkCallbacks;
};

}  // namespace relay
