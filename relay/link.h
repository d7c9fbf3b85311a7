// The relay's connection to its broker: libmosquitto driven from our own
// poll loop (its socket, loop_read/write/misc), reconnecting with backoff.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "relay/config.h"

struct mosquitto;

namespace relay {

class Link {
 public:
  struct Handlers {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
    std::function<void(int mid)> acknowledged;
    std::function<void(const std::string& line)> log;
  };

  Link(const RelayConfig& cfg, std::string client_id, std::string password, Handlers h);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Sets the last will (retained, QoS 1) for every connect.
  void set_will(const std::string& topic, const std::string& payload);
  // Starts a connect now or when the backoff allows.
  void start(double now);
  bool connected() const { return connected_; }
  bool mqtt5() const { return v5_; }

  // The descriptor to poll and what for; -1 while there is none.
  int fd() const;
  bool want_write() const;
  // After poll: reads, writes and keeps the link alive; reconnects when due.
  void service(bool readable, bool writable, double now);
  // Seconds until service() must run again at the latest.
  double next_due(double now) const;

  bool subscribe(const std::string& pattern, bool no_local);
  // QoS 1, retained; the message id, or -1 when it could not be queued.
  int publish(const std::string& topic, std::string_view payload);
  void disconnect();

 private:
  void connect_result(int rc);
  void lost(int rc, double now);

  RelayConfig cfg_;
  std::string client_id_;
  std::string password_;
  Handlers h_;
  mosquitto* m_ = nullptr;
  bool v5_ = true;
  bool connecting_ = false;
  bool connected_ = false;
  double retry_at_ = 0;
  double backoff_ = 1;
  double now_ = 0;
  std::string last_error_;
  friend struct LinkCallbacks;
};

}  // namespace relay
