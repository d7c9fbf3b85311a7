// What the relay needs of the store that keeps the network's seats, beside
// its broker: leases, a put that succeeds only while a prefix is empty, reads,
// deletes and a watch, each answered later through a callback, all driven
// from the relay's own poll loop. EtcdStore is the one over etcd's JSON
// gateway; the tests drive the seat model without one.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace relay {

struct StoreKv {
  std::string key;
  std::string value;
  int64_t create_revision = 0;
  int64_t mod_revision = 0;
  int64_t lease = 0;
};

struct StoreEvent {
  bool put = true;  // else a delete (or a lease that expired)
  StoreKv kv;
};

struct StoreReply {
  std::string error;  // empty: answered; else one line for the log
  bool denied = false;  // the store refused it (permission, password), not a link that failed
  int64_t revision = 0;
  bool succeeded = false;  // a conditional put that ran
  std::vector<StoreKv> kvs;  // a range; the keys under the prefix of a put that did not run
  int64_t id = 0;  // a lease
  int64_t ttl = 0;  // a lease's seconds left; 0 after a keep-alive: the lease is gone
  bool ok() const { return error.empty(); }
};

class SeatStore {
 public:
  using Done = std::function<void(const StoreReply&)>;
  using Events = std::function<void(const std::vector<StoreEvent>&, int64_t revision)>;

  virtual ~SeatStore() = default;
  // Empty when the store can be used; else a start-up error naming the setting.
  virtual const std::string& setup_error() const = 0;

  virtual void grant(int64_t ttl, Done done) = 0;
  virtual void keepalive(int64_t lease, Done done) = 0;
  // The lease and every key under it gone at once.
  virtual void revoke(int64_t lease, Done done) = 0;
  // Puts key under lease only while no key exists under prefix; else the
  // reply holds the keys found there.
  virtual void put_if_empty(const std::string& key, const std::string& value, const std::string& prefix,
                            int64_t lease, Done done) = 0;
  virtual void range(const std::string& prefix, Done done) = 0;
  virtual void remove(const std::string& key, Done done) = 0;
  // Changes under prefix from revision on, until the watch ends (ended: why).
  virtual void watch(const std::string& prefix, int64_t from_revision, Events events, Done ended) = 0;
  virtual bool watching() const = 0;

  // The relay's poll with the store's own sockets in it: fds are the
  // relay's, their revents set as poll sets them.
  virtual int wait(pollfd* fds, int n, int timeout_ms) = 0;
  // After the wait: moves every request on, runs the callbacks of those done.
  virtual void service() = 0;
  // The member the next request goes to, for lines.
  virtual std::string endpoint() const = 0;
};

}  // namespace relay
