// The seat store over etcd's v3 JSON gateway: one HTTP POST per request
// through libcurl's multi interface, whose sockets and timeouts join the
// relay's own poll (curl_multi_poll); nothing waits outside it. A request
// that fails on a member goes to the next one next time.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relay/config.h"
#include "relay/seat_store.h"

namespace relay {

// Base64 as the gateway carries keys and values.
std::string base64_encode(std::string_view s);
std::optional<std::string> base64_decode(std::string_view s);
// The key just past every key that starts with prefix (etcd's range_end).
std::string prefix_end(std::string prefix);
// The answer of one gateway request from its HTTP status and body.
StoreReply parse_reply(long http_status, std::string_view body);

class EtcdStore : public SeatStore {
 public:
  using Log = std::function<void(const std::string&)>;
  // user empty: no authentication (an etcd without auth, on this machine).
  EtcdStore(std::vector<SeatEndpoint> endpoints, std::string cafile, std::string user, std::string password, Log log);
  ~EtcdStore() override;
  EtcdStore(const EtcdStore&) = delete;
  EtcdStore& operator=(const EtcdStore&) = delete;

  const std::string& setup_error() const override { return setup_error_; }
  void grant(int64_t ttl, Done done) override;
  void keepalive(int64_t lease, Done done) override;
  void revoke(int64_t lease, Done done) override;
  void put_if_empty(const std::string& key, const std::string& value, const std::string& prefix, int64_t lease,
                    Done done) override;
  void range(const std::string& prefix, Done done) override;
  void remove(const std::string& key, Done done) override;
  void watch(const std::string& prefix, int64_t from_revision, Events events, Done ended) override;
  bool watching() const override { return watch_ != nullptr; }
  int wait(pollfd* fds, int n, int timeout_ms) override;
  void service() override;
  std::string endpoint() const override;

  // Each request's limit; a watch has none.
  static constexpr long kConnectMs = 1000;
  static constexpr long kRequestMs = 2000;

 private:
  struct Request;
  void send(const std::string& path, std::string body, Done done);
  void start(Request* r);
  void finish(Request* r, StoreReply reply);
  void authenticate();
  void next_endpoint(size_t failed);

  std::vector<SeatEndpoint> endpoints_;
  std::string cafile_, user_, password_;
  Log log_;
  std::string setup_error_;
  void* multi_ = nullptr;
  size_t current_ = 0;
  std::string token_;
  bool authenticating_ = false;
  std::list<std::unique_ptr<Request>> requests_;  // running, or waiting for a token
  Request* watch_ = nullptr;
};

}  // namespace relay
