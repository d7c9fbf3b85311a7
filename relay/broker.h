// What the relay needs of its broker, whatever carries it: connect with a
// will, publish and subscribe retained messages, driven from the relay's own
// poll loop. Link is the MQTT one; a seat store of another kind is one more.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace relay {

class Broker {
 public:
  struct Handlers {
    std::function<void()> connected;
    std::function<void()> disconnected;
    // The broker answered the connect with a refusal (a password, an ACL),
    // as opposed to a link that failed.
    std::function<void()> refused;
    std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
    std::function<void(int mid)> acknowledged;
    std::function<void(const std::string& line)> log;
  };

  virtual ~Broker() = default;

  // Empty when the link can be used; else a start-up error naming the
  // setting. Nothing is ever sent then.
  virtual const std::string& setup_error() const = 0;
  // Sets the last will (retained, aged) for every connect.
  virtual void set_will(const std::string& topic, const std::string& payload) = 0;
  // Starts a connect now or when the backoff allows.
  virtual void start(double now) = 0;
  virtual bool connected() const = 0;

  // The descriptor to poll and what for; -1 while there is none.
  virtual int fd() const = 0;
  virtual bool want_write() const = 0;
  // After poll: reads, writes and keeps the link alive; reconnects when due.
  virtual void service(bool readable, bool writable, double now) = 0;
  // Seconds until service() must run again at the latest.
  virtual double next_due(double now) const = 0;

  virtual bool subscribe(const std::string& pattern, bool no_local) = 0;
  // Acknowledged, retained unless told; the message id, or -1 when it
  // could not be queued. aged: with what lets readers tell its age.
  virtual int publish(const std::string& topic, std::string_view payload, bool aged = false, bool retain = true) = 0;
  // While a message handler runs: the seconds since the broker took the
  // message; -1 when not known.
  virtual long message_age() const = 0;
  virtual void disconnect() = 0;
};

}  // namespace relay
