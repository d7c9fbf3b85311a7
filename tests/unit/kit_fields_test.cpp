#include "kit/bbsfiles/fields.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/bbsfiles/control_file.h"

namespace {

TEST(Fields, Trims) {
  struct Case {
    const char* text;
    const char* blanks;           // trim_blanks
    const char* blanks_and_tabs;  // trim_blanks_and_tabs
  } cases[] = {
      {"  a b  ", "a b", "a b"},
      {"\t a \t", "\t a \t", "a"},
      {" \ta\t ", "\ta\t", "a"},
      {"a\r", "a\r", "a\r"},
      {"", "", ""},
      {"   ", "", ""},
      {" \t ", "\t", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::trim_blanks(c.text), c.blanks) << '"' << c.text << '"';
    EXPECT_EQ(kit::trim_blanks_and_tabs(c.text), c.blanks_and_tabs) << '"' << c.text << '"';
  }
  EXPECT_EQ(kit::trim("\t1-4 \r\r", " \t", " \t\r"), "1-4");
  EXPECT_EQ(kit::trim("\r1-4", " \t", " \t\r"), "\r1-4");
}

TEST(Fields, HostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
    bool has_port;
    bool bracketed;
  } cases[] = {
      {"host:23", true, "host", "23", true, false},
      {"host", true, "host", "", false, false},
      {"2323", true, "2323", "", false, false},
      {"host:", true, "host", "", true, false},
      {":23", true, "", "23", true, false},
      {"fd00::17", true, "fd00:", "17", true, false},  // the last colon splits
      {"[fd00::17]", true, "fd00::17", "", false, true},
      {"[fd00::17]:9000", true, "fd00::17", "9000", true, true},
      {"[::1]:", true, "::1", "", true, true},
      {"[]:23", true, "", "23", true, true},
      {"", true, "", "", false, false},
      {"[::1", false, "", "", false, false},
      {"[::1]23", false, "", "", false, false},
      {"[::1]]:23", false, "", "", false, false},
      {"a[b]:1", true, "a[b]", "1", true, false},  // brackets count only in front
  };
  for (const auto& c : cases) {
    const auto hp = kit::split_host_port(c.text);
    ASSERT_EQ(hp.has_value(), c.ok) << c.text;
    if (!hp) continue;
    EXPECT_EQ(hp->host, c.host) << c.text;
    EXPECT_EQ(hp->port, c.port) << c.text;
    EXPECT_EQ(hp->has_port, c.has_port) << c.text;
    EXPECT_EQ(hp->bracketed, c.bracketed) << c.text;
  }
}

// The forms of /S beyond its basic ones, over the shared splitter.
TEST(Fields, ConnectBackForms) {
  struct Case {
    const char* value;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"::1:2323", "::1", 2323},  {"[fd00::17]:23", "fd00::17", 23},
      {"00023", "127.0.0.1", 23}, {"[::1]", nullptr, 0},
      {"[2323]", nullptr, 0},     {"[::1]:", nullptr, 0},
      {"[]:23", nullptr, 0},      {"[::1:23", nullptr, 0},
      {"065535", nullptr, 0},     {"h:065535", nullptr, 0},
      {"host", nullptr, 0},       {"h:+23", nullptr, 0},
      {"h: 23", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto cb = kit::parse_connect_back(c.value);
    ASSERT_EQ(cb.has_value(), c.host != nullptr) << c.value;
    if (!cb) continue;
    EXPECT_EQ(cb->host, c.host) << c.value;
    EXPECT_EQ(cb->port, c.port) << c.value;
  }
}

}  // namespace
