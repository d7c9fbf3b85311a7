#include "relay/etcd.h"

#include <curl/curl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace relay {

namespace {

using nlohmann::json;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The gateway writes 64-bit numbers as strings, small ones at times as numbers.
int64_t number_of(const json& j, const char* name) {
  if (!j.is_object()) return 0;
  const auto it = j.find(name);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.empty() || s.size() > 19) return 0;
  int64_t v = 0;
  size_t i = s[0] == '-' ? 1 : 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::optional<StoreKv> kv_of(const json& j) {
  if (!j.is_object() || !j.contains("key") || !j["key"].is_string()) return std::nullopt;
  StoreKv kv;
  const auto key = base64_decode(j["key"].get_ref<const std::string&>());
  if (!key) return std::nullopt;
  kv.key = *key;
  if (j.contains("value") && j["value"].is_string()) {
    const auto v = base64_decode(j["value"].get_ref<const std::string&>());
    if (!v) return std::nullopt;
    kv.value = *v;
  }
  kv.create_revision = number_of(j, "create_revision");
  kv.mod_revision = number_of(j, "mod_revision");
  kv.lease = number_of(j, "lease");
  return kv;
}

void take_kvs(const json& j, std::vector<StoreKv>& out) {
  if (!j.is_object() || !j.contains("kvs") || !j["kvs"].is_array()) return;
  for (const json& e : j["kvs"])
    if (const auto kv = kv_of(e)) out.push_back(*kv);
}

// Printable ASCII only, at most 200 bytes: texts from a server go to the log.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() >= 200) break;
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out;
}

size_t on_body(char* data, size_t size, size_t count, void* user);

}  // namespace

std::string base64_encode(std::string_view s) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(s[i])) << 16) | (uint32_t(uint8_t(s[i + 1])) << 8) | uint8_t(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
  }
  if (i + 1 == s.size()) {
    const uint32_t v = uint32_t(uint8_t(s[i])) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    const uint32_t v = (uint32_t(uint8_t(s[i])) << 16) | (uint32_t(uint8_t(s[i + 1])) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s[i + k];
      int d;
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        d = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        const char* at = std::find(kB64, kB64 + 64, c);
        if (at == kB64 + 64) return std::nullopt;
        d = static_cast<int>(at - kB64);
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 255);
    if (pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

std::string prefix_end(std::string prefix) {
  while (!prefix.empty()) {
    if (static_cast<uint8_t>(prefix.back()) < 0xFF) {
      prefix.back() = static_cast<char>(static_cast<uint8_t>(prefix.back()) + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');
}

StoreReply parse_reply(long http_status, std::string_view body) {
  StoreReply r;
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    r.error = "answered HTTP " + std::to_string(http_status) + " with what is not etcd's JSON: " +
              printable(body.substr(0, 80));
    return r;
  }
  // A keep-alive's answer comes wrapped as a stream's first message.
  const json& o = j.contains("result") && j["result"].is_object() ? j["result"] : j;
  if (http_status != 200 || o.contains("error")) {
    std::string text = o.contains("error") && o["error"].is_string() ? o["error"].get<std::string>()
                                                                     : "HTTP " + std::to_string(http_status);
    const int64_t code = number_of(o, "code");
    r.error = printable(text);
    // PermissionDenied, Unauthenticated, and a wrong user or password.
    r.denied = code == 7 || code == 16 || text.find("authentication failed") != std::string::npos ||
               text.find("permission denied") != std::string::npos;
    return r;
  }
  if (o.contains("header")) r.revision = number_of(o["header"], "revision");
  r.succeeded = o.contains("succeeded") && o["succeeded"].is_boolean() && o["succeeded"].get<bool>();
  take_kvs(o, r.kvs);
  if (o.contains("responses") && o["responses"].is_array())
    for (const json& resp : o["responses"])
      if (resp.is_object() && resp.contains("response_range")) take_kvs(resp["response_range"], r.kvs);
  r.id = number_of(o, "ID");
  r.ttl = number_of(o, "TTL");
  return r;
}

struct EtcdStore::Request {
  std::string path;
  std::string body;
  Done done;
  Events events;  // a watch
  bool is_watch = false;
  bool is_auth = false;
  bool retried = false;  // once after a token that had expired
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  size_t endpoint = 0;
  std::string out;
  size_t parsed = 0;  // a watch: bytes of out taken as lines
  char errbuf[CURL_ERROR_SIZE] = {};
  bool ended = false;
  ~Request() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  // No answer of ours is this large; a member that sends more is not one.
  if (out->size() + n > 4 * 1024 * 1024) return 0;
  out->append(data, n);
  return n;
}

}  // namespace

EtcdStore::EtcdStore(std::vector<SeatEndpoint> endpoints, std::string cafile, std::string user, std::string password,
                     Log log)
    : endpoints_(std::move(endpoints)), cafile_(std::move(cafile)), user_(std::move(user)),
      password_(std::move(password)), log_(std::move(log)) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready || !(multi_ = curl_multi_init())) {
    setup_error_ = "SEATSERVER: libcurl could not be started";
    return;
  }
  if (endpoints_.empty()) setup_error_ = "SEATSERVER: no member given";
}

EtcdStore::~EtcdStore() {
  for (auto& r : requests_)
    if (r->easy) curl_multi_remove_handle(static_cast<CURLM*>(multi_), r->easy);
  requests_.clear();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::string EtcdStore::endpoint() const { return endpoints_.empty() ? std::string() : endpoints_[current_].url; }

void EtcdStore::next_endpoint(size_t failed) {
  if (failed == current_ && !endpoints_.empty()) current_ = (current_ + 1) % endpoints_.size();
}

void EtcdStore::send(const std::string& path, std::string body, Done done) {
  auto r = std::make_unique<Request>();
  r->path = path;
  r->body = std::move(body);
  r->done = std::move(done);
  Request* p = r.get();
  requests_.push_back(std::move(r));
  if (!user_.empty() && token_.empty()) {
    authenticate();
    return;  // started once the token is in
  }
  start(p);
}

void EtcdStore::authenticate() {
  if (authenticating_) return;
  authenticating_ = true;
  auto r = std::make_unique<Request>();
  r->path = "/v3/auth/authenticate";
  r->body = json{{"name", user_}, {"password", password_}}.dump();
  r->is_auth = true;
  r->done = [this](const StoreReply& reply) {
    authenticating_ = false;
    std::vector<Request*> waiting;
    for (auto& q : requests_)
      if (!q->easy && !q->is_auth && !q->ended) waiting.push_back(q.get());
    if (!reply.ok()) {
      const std::string why = reply.denied ? "etcd refused user " + user_ + " with the password of SEATPASSWORDFILE: " + reply.error
                                           : reply.error;
      StoreReply failed;
      failed.error = why;
      failed.denied = reply.denied;
      for (Request* q : waiting) finish(q, failed);
      return;
    }
    for (Request* q : waiting) start(q);
  };
  Request* p = r.get();
  requests_.push_back(std::move(r));
  start(p);
}

void EtcdStore::start(Request* r) {
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* e = curl_easy_init();
  if (!e) {
    StoreReply f;
    f.error = "libcurl could not make a request";
    finish(r, f);
    return;
  }
  r->easy = e;
  r->endpoint = current_;
  r->out.clear();
  r->parsed = 0;
  const std::string url = endpoints_[current_].url + r->path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r->body.size()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
  if (!r->is_watch) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kRequestMs);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy of the environment (http_proxy) is never the way to the seats.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r->out);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errbuf);
  curl_easy_setopt(e, CURLOPT_PRIVATE, r);
  if (!cafile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, cafile_.c_str());
  curl_slist_free_all(r->headers);
  r->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token_.empty() && !r->is_auth) r->headers = curl_slist_append(r->headers, ("Authorization: " + token_).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
  curl_multi_add_handle(multi, e);
}

void EtcdStore::finish(Request* r, StoreReply reply) {
  r->ended = true;
  if (r == watch_) watch_ = nullptr;
  // The callback may send more; this request is dropped after it.
  Done done = std::move(r->done);
  if (done) done(reply);
  requests_.remove_if([r](const std::unique_ptr<Request>& q) { return q.get() == r; });
}

void EtcdStore::grant(int64_t ttl, Done done) {
  send("/v3/lease/grant", json{{"TTL", std::to_string(ttl)}}.dump(), std::move(done));
}

void EtcdStore::keepalive(int64_t lease, Done done) {
  send("/v3/lease/keepalive", json{{"ID", std::to_string(lease)}}.dump(), std::move(done));
}

void EtcdStore::revoke(int64_t lease, Done done) {
  send("/v3/lease/revoke", json{{"ID", std::to_string(lease)}}.dump(), std::move(done));
}

void EtcdStore::put_if_empty(const std::string& key, const std::string& value, const std::string& prefix,
                             int64_t lease, Done done) {
  const std::string p = base64_encode(prefix), end = base64_encode(prefix_end(prefix));
  json body = {
      {"compare", json::array({{{"target", "CREATE"}, {"key", p}, {"range_end", end}, {"create_revision", "0"}}})},
      {"success", json::array({{{"request_put",
                                 {{"key", base64_encode(key)}, {"value", base64_encode(value)}, {"lease", std::to_string(lease)}}}}})},
      {"failure", json::array({{{"request_range", {{"key", p}, {"range_end", end}, {"keys_only", true}}}}})},
  };
  send("/v3/kv/txn", body.dump(), std::move(done));
}

void EtcdStore::range(const std::string& prefix, Done done) {
  // Only who holds what: a board's values, however large, are never fetched.
  send("/v3/kv/range",
       json{{"key", base64_encode(prefix)}, {"range_end", base64_encode(prefix_end(prefix))}, {"keys_only", true}}.dump(),
       std::move(done));
}

void EtcdStore::remove(const std::string& key, Done done) {
  send("/v3/kv/deleterange", json{{"key", base64_encode(key)}}.dump(), std::move(done));
}

void EtcdStore::watch(const std::string& prefix, int64_t from_revision, Events events, Done ended) {
  if (watch_) return;
  json create = {{"key", base64_encode(prefix)}, {"range_end", base64_encode(prefix_end(prefix))}};
  if (from_revision > 0) create["start_revision"] = std::to_string(from_revision);
  auto r = std::make_unique<Request>();
  r->path = "/v3/watch";
  r->body = json{{"create_request", create}}.dump();
  r->done = std::move(ended);
  r->events = std::move(events);
  r->is_watch = true;
  watch_ = r.get();
  Request* p = r.get();
  requests_.push_back(std::move(r));
  if (!user_.empty() && token_.empty()) {
    authenticate();
    return;
  }
  start(p);
}

int EtcdStore::wait(pollfd* fds, int n, int timeout_ms) {
  std::vector<curl_waitfd> extra(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) extra[static_cast<size_t>(i)] = {fds[i].fd, fds[i].events, 0};
  int numfds = 0;
  const CURLMcode rc = curl_multi_poll(static_cast<CURLM*>(multi_), extra.data(), static_cast<unsigned>(n), timeout_ms, &numfds);
  for (int i = 0; i < n; ++i) fds[i].revents = extra[static_cast<size_t>(i)].revents;
  return rc == CURLM_OK ? numfds : -1;
}

void EtcdStore::service() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  int running = 0;
  curl_multi_perform(multi, &running);
  // A watch's lines as they come: one JSON message each.
  if (watch_ && watch_->easy) {
    Request* w = watch_;
    size_t nl;
    while (w == watch_ && (nl = w->out.find('\n', w->parsed)) != std::string::npos) {
      const std::string line = w->out.substr(w->parsed, nl - w->parsed);
      w->parsed = nl + 1;
      const json j = json::parse(line, nullptr, false);
      const json* o = !j.is_discarded() && j.is_object() && j.contains("result") ? &j["result"] : nullptr;
      if (!o || !o->is_object() || (j.contains("error"))) {
        StoreReply f = parse_reply(200, line);
        if (f.ok()) f.error = "the watch sent what is not etcd's JSON";
        curl_multi_remove_handle(multi, w->easy);
        curl_easy_cleanup(w->easy);
        w->easy = nullptr;
        finish(w, f);
        break;
      }
      if (o->contains("canceled") && (*o)["canceled"].is_boolean() && (*o)["canceled"].get<bool>()) {
        StoreReply f;
        f.error = "the watch was cancelled" +
                  (o->contains("cancel_reason") && (*o)["cancel_reason"].is_string()
                       ? ": " + printable((*o)["cancel_reason"].get<std::string>())
                       : std::string());
        curl_multi_remove_handle(multi, w->easy);
        curl_easy_cleanup(w->easy);
        w->easy = nullptr;
        finish(w, f);
        break;
      }
      std::vector<StoreEvent> evs;
      if (o->contains("events") && (*o)["events"].is_array())
        for (const json& e : (*o)["events"]) {
          if (!e.is_object() || !e.contains("kv")) continue;
          const auto kv = kv_of(e["kv"]);
          if (!kv) continue;
          StoreEvent ev;
          ev.put = !(e.contains("type") && e["type"] == "DELETE");
          ev.kv = *kv;
          evs.push_back(ev);
        }
      const int64_t rev = o->contains("header") ? number_of((*o)["header"], "revision") : 0;
      if (!evs.empty() && w->events) w->events(evs, rev);
    }
    if (watch_ == w && w->parsed > 0) {
      w->out.erase(0, w->parsed);
      w->parsed = 0;
    }
  }
  std::vector<std::pair<Request*, CURLcode>> done;
  while (CURLMsg* m = curl_multi_info_read(multi, &running)) {
    if (m->msg != CURLMSG_DONE) continue;
    Request* r = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &r);
    if (r) done.emplace_back(r, m->data.result);
  }
  for (auto& [r, result] : done) {
    long status = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, r->easy);
    curl_easy_cleanup(r->easy);
    r->easy = nullptr;
    const std::string& url = endpoints_[r->endpoint].url;
    StoreReply reply;
    if (result != CURLE_OK) {
      const std::string why = r->errbuf[0] ? printable(r->errbuf) : curl_easy_strerror(result);
      const bool tls = result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CONNECT_ERROR ||
                       result == CURLE_SSL_CACERT_BADFILE || result == CURLE_SSL_CERTPROBLEM;
      reply.error = "SEATSERVER " + url + ": " + why + (tls ? " (check SEATCAFILE)" : "");
      next_endpoint(r->endpoint);
    } else if (r->is_watch) {
      reply.error = "SEATSERVER " + url + ": the watch ended";
    } else {
      reply = parse_reply(status, r->out);
      if (!reply.ok()) {
        // An expired token is taken anew and the request sent again once.
        if (!r->is_auth && !r->retried && reply.error.find("auth token") != std::string::npos && !user_.empty()) {
          r->retried = true;
          token_.clear();
          authenticate();
          continue;
        }
        if (!reply.denied) next_endpoint(r->endpoint);
        reply.error = "SEATSERVER " + url + ": " + reply.error;
      } else if (r->is_auth) {
        const json j = json::parse(r->out, nullptr, false);
        if (j.is_object() && j.contains("token") && j["token"].is_string())
          token_ = printable(j["token"].get<std::string>());
        else
          reply.error = "SEATSERVER " + url + ": authenticate answered no token";
      }
    }
    finish(r, reply);
  }
}

}  // namespace relay
