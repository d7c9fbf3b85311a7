// A door's request line on the seat socket, and the gateway's answers as the
// seat store reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/etcd.h"
#include "relay/seat_socket.h"

namespace relay {
namespace {

TEST(RelaySeatSocket, RequestLines) {
  const struct {
    const char* line;
    bool ok;
    long node;
    bool sysop;
  } cases[] = {
      {"SEAT 1 caller", true, 1, false},     {"SEAT 0 sysop", true, 0, true},
      {"SEAT 12345 caller", true, 12345, false},
      {"SEAT 123456 caller", false, 0, false}, {"SEAT -1 caller", false, 0, false},
      {"SEAT 1 Caller", false, 0, false},    {"SEAT 1 caller ", false, 0, false},
      {"SEAT  1 caller", false, 0, false},   {"SEAT 1", false, 0, false},
      {"seat 1 caller", false, 0, false},    {"SEAT 1 admin", false, 0, false},
  };
  for (const auto& c : cases) {
    const auto a = parse_seat_ask(c.line);
    EXPECT_EQ(a.has_value(), c.ok) << c.line;
    if (a && c.ok) {
      EXPECT_EQ(a->bbs_node, c.node) << c.line;
      EXPECT_EQ(a->sysop, c.sysop) << c.line;
    }
  }
}

TEST(RelayEtcdReplies, AnswersErrorsAndALeaseGone) {
  const StoreReply kept = parse_reply(200, R"({"result":{"header":{"revision":"7"},"ID":"41","TTL":"3"}})");
  EXPECT_TRUE(kept.ok());
  EXPECT_EQ(kept.ttl, 3);
  EXPECT_EQ(kept.revision, 7);
  // A keep-alive of a lease that expired: no TTL.
  EXPECT_EQ(parse_reply(200, R"({"result":{"header":{"revision":"7"},"ID":"41"}})").ttl, 0);
  const StoreReply held = parse_reply(
      200, R"({"header":{"revision":"9"},"responses":[{"response_range":{"kvs":[{"key":")" +
               base64_encode("veldon/n/seats/1/beta") + R"(","create_revision":"5"}]}}]})");
  EXPECT_FALSE(held.succeeded);
  ASSERT_EQ(held.kvs.size(), 1u);
  EXPECT_EQ(held.kvs[0].key, "veldon/n/seats/1/beta");
  EXPECT_EQ(held.kvs[0].create_revision, 5);
  EXPECT_TRUE(parse_reply(200, R"({"header":{},"succeeded":true})").succeeded);
  const StoreReply denied = parse_reply(403, R"({"error":"etcdserver: permission denied","code":7})");
  EXPECT_EQ(denied.error, "etcdserver: permission denied");
  EXPECT_TRUE(denied.denied);
  const StoreReply junk = parse_reply(502, "<html>\x1b[2Jbad gateway</html>");
  EXPECT_EQ(junk.error, "answered HTTP 502 with what is not etcd's JSON: <html>?[2Jbad gateway</html>");
  EXPECT_FALSE(junk.denied);
}

TEST(RelayEtcdReplies, Base64AndPrefixEnds) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "veldon/net/seats/1/", std::string("\0\xff", 2)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("veldon/a"), "dmVsZG9uL2E=");
  EXPECT_FALSE(base64_decode("dmVsZG9uL2E"));
  EXPECT_FALSE(base64_decode("dm=sZG9u"));
  EXPECT_EQ(prefix_end("veldon/n/seats/1/"), "veldon/n/seats/10");
  EXPECT_EQ(prefix_end("a\xff"), "b");
}

}  // namespace
}  // namespace relay
