// The relay's settings file: what it takes, and the line and fix it names
// for what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "kit/sys/fileutil.h"
#include "relay/config.h"
#include "tests/unit/tempdir.h"

namespace relay {
namespace {

const char* kGood =
    "; the relay of board alpha\n"
    "DATABASE /bbs/veldon/VELDONDB.ASE\n"
    "broker mqtt://127.0.0.1:1883\n"
    "Network pubnet\n"
    "BOARD alpha\n"
    "# seats\n"
    "NODES 1-4\n";

TEST(RelayConfig, TakesEveryKeywordInAnyCaseWithDefaults) {
  const ConfigResult r = parse_relay_config(kGood, "relay.conf", ConfigUse::relay);
  ASSERT_TRUE(r.config) << r.error;
  const RelayConfig& c = *r.config;
  EXPECT_EQ(c.database, "/bbs/veldon/VELDONDB.ASE");
  EXPECT_FALSE(c.broker.tls);
  EXPECT_EQ(c.broker.host, "127.0.0.1");
  EXPECT_EQ(c.broker.port, 1883);
  EXPECT_EQ(c.network, "pubnet");
  EXPECT_EQ(c.board, "alpha");
  EXPECT_EQ(c.name, "alpha");
  EXPECT_EQ(node_list_text(c.nodes), "1-4");
  EXPECT_EQ(c.keepalive, 5);
  EXPECT_EQ(c.heartbeat, 10);
  EXPECT_EQ(c.silent, 30);
  EXPECT_EQ(c.statedir, "");  // files of earlier versions: the instance file goes beside the pub
}

// An editor may save the file with a UTF-8 byte-order mark.
TEST(RelayConfig, AByteOrderMarkAtTheStartIsSkipped) {
  const ConfigResult r = parse_relay_config("\xEF\xBB\xBF" "DATABASE /d/VELDONDB.ASE\nbroker mqtt://127.0.0.1:1883\n"
                                            "NETWORK n\nBOARD b\nNODES 1-4\n",
                                            "relay.conf", ConfigUse::relay);
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_EQ(r.config->database, "/d/VELDONDB.ASE");
  // Only at the start: elsewhere it is part of a line.
  const ConfigResult later = parse_relay_config(std::string(kGood) + "\xEF\xBB\xBF" "NAME x\n", "relay.conf",
                                                ConfigUse::relay);
  EXPECT_FALSE(later.config);
  EXPECT_NE(later.error.find("line 8: unknown keyword"), std::string::npos) << later.error;
}

TEST(RelayConfig, AnIpv6AddressInBracketsWithOrWithoutAPort) {
  struct Case {
    const char* url;
    std::string host;
    int port;
  } cases[] = {
      {"mqtt://[fd00::17]", "fd00::17", 1883},
      {"mqtts://[fd00::17]:9000/", "fd00::17", 9000},
      {"mqtt://[::1]:1884", "::1", 1884},
      {"mqtt://hub.example.net:1999", "hub.example.net", 1999},
  };
  for (const Case& c : cases) {
    const auto b = parse_broker(c.url);
    ASSERT_TRUE(b) << c.url;
    EXPECT_EQ(b->host, c.host) << c.url;
    EXPECT_EQ(b->port, c.port) << c.url;
  }
}

TEST(RelayConfig, BrokerAddressForms) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    const char* why;  // the reason given, "" for none
  } cases[] = {
      {"mqtt://hub", "hub", 1883, ""},
      {"mqtts://hub/", "hub", 8883, ""},
      {"mqtt://hub:065535", "hub", 65535, ""},
      {"mqtt://[::1]:065535", "::1", 65535, ""},
      {"mqtt://hub_1.example-2:1", "hub_1.example-2", 1, ""},
      {"mqtt://hub:0655350", nullptr, 0, ""},
      {"mqtt://hub:0", nullptr, 0, ""},
      {"mqtt://hub:65536", nullptr, 0, ""},
      {"mqtt://hub:", nullptr, 0, ""},
      {"mqtt://:1883", nullptr, 0, ""},
      {"mqtt://[]:1883", nullptr, 0, ""},
      {"mqtt://[::1]:", nullptr, 0, ""},
      {"mqtt://[::1]1883", nullptr, 0, ""},
      {"mqtt://[::1", nullptr, 0, ""},
      {"mqtt://hub:+1", nullptr, 0, ""},
      {"mqtt://h*b", nullptr, 0, ""},
      {"tcp://hub", nullptr, 0, ""},
      {"mqtt://fd00::17", nullptr, 0,
       "BROKER mqtt://fd00::17 holds an IPv6 address without brackets: write it as mqtt://[fd00::17]:1883"},
      {"mqtts://fd00::17/", nullptr, 0,
       "BROKER mqtts://fd00::17/ holds an IPv6 address without brackets: write it as mqtts://[fd00::17]:8883"},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto b = parse_broker(c.url, &why);
    ASSERT_EQ(b.has_value(), c.host != nullptr) << c.url;
    EXPECT_EQ(why, c.why) << c.url;
    if (!b) continue;
    EXPECT_EQ(b->host, c.host) << c.url;
    EXPECT_EQ(b->port, c.port) << c.url;
  }
}

TEST(RelayConfig, CrLfLinesAndSettingsOfTheirOwn) {
  const ConfigResult r = parse_relay_config(
      "DATABASE /p/VELDONDB.ASE\r\nBROKER mqtts://hub.example.net\r\nNETWORK n\r\nBOARD b-2\r\nNAME The B BBS\r\n"
      "NODES 1,3,5-6\r\nUSER b-2\r\nCLIENTPASSWORDFILE /etc/pw\r\nCAFILE /etc/ca.crt\r\nKEEPALIVE 7\r\n"
      "HEARTBEAT 3\r\nSILENT 9\r\nStateDir /var/lib/veldon-relay/b\r\n",
      "r.conf", ConfigUse::relay);
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_TRUE(r.config->broker.tls);
  EXPECT_EQ(r.config->broker.port, 8883);
  EXPECT_EQ(r.config->name, "The B BBS");
  EXPECT_EQ(node_list_text(r.config->nodes), "1,3,5-6");
  EXPECT_EQ(r.config->keepalive, 7);
  EXPECT_EQ(r.config->heartbeat, 3);
  EXPECT_EQ(r.config->silent, 9);
  EXPECT_EQ(r.config->cafile, "/etc/ca.crt");
  EXPECT_EQ(r.config->statedir, "/var/lib/veldon-relay/b");
}

struct Refusal {
  const char* text;     // replaces or adds to the good file
  const char* message;  // what the error must say
};

TEST(RelayConfig, RefusesBadSettingsNamingTheLineAndTheFix) {
  const Refusal cases[] = {
      {"NODES 1-10\n", "NODES 1-10 is not a list of pub nodes 0 to 9"},
      {"NODES 4-1\n", "NODES 4-1 is not a list"},
      {"NODES\n", "NODES has no value; write it as NODES 1-4"},
      {"BOARD al pha\n", "BOARD al pha is not a name: use 1 to 64 letters, digits, '-' and '_'"},
      {"NETWORK pub/net\n", "NETWORK pub/net is not a name"},
      {"BOARD seats\n", "BOARD seats is the name of the network's seat map; choose another name"},
      {"COLOUR red\n", "unknown keyword COLOUR; the keywords are DATABASE, BROKER"},
      {"BOARD beta\n", "BOARD is given twice (first on line 5); keep one"},
      {"BROKER tcp://h:1\n", "BROKER tcp://h:1 is not mqtt://host:port or mqtts://host:port"},
      {"BROKER mqtt://fd00::17\n",
       "BROKER mqtt://fd00::17 holds an IPv6 address without brackets: write it as mqtt://[fd00::17]:1883"},
      {"BROKER mqtts://fd00::17/\n",
       "BROKER mqtts://fd00::17/ holds an IPv6 address without brackets: write it as mqtts://[fd00::17]:8883"},
      {"BROKER mqtt://[::1]:x\n", "BROKER mqtt://[::1]:x is not mqtt://host:port or mqtts://host:port"},
      {"BROKER mqtt://[::1]x\n", "BROKER mqtt://[::1]x is not mqtt://host:port"},
      {"BROKER mqtt://[::1:1883\n", "BROKER mqtt://[::1:1883 is not mqtt://host:port"},
      {"BROKER mqtt://h:x\n", "BROKER mqtt://h:x is not mqtt://host:port"},
      {"KEEPALIVE 2\n", "KEEPALIVE 2 is not a number of seconds from 5 to 3600"},
      {"HEARTBEAT 0\n", "HEARTBEAT 0 is not a number of seconds from 1 to 3600"},
      {"SILENT 10\n", "SILENT 10 must be longer than HEARTBEAT 10"},
      {"USER beta\n", "USER beta differs from BOARD alpha; the broker's user of a board is the board's name"},
      {"CLIENTPASSWORDFILE /pw\n", "a password needs a USER line"},
      {"CAFILE /ca\n", "CAFILE is for an mqtts:// BROKER"},
  };
  for (const Refusal& c : cases) {
    // The case takes the place of the good file's line of its keyword (at
    // the end), but for the keyword given twice.
    const std::string keyword = std::string(c.text).substr(0, std::string(c.text).find_first_of(" \n"));
    const bool twice = std::string(c.message).find("twice") != std::string::npos;
    std::string text;
    int lines = 0;
    for (const std::string& line : kit::text_lines(kGood)) {
      if (!twice && kit::equal_ignore_case(line.substr(0, keyword.size()), keyword)) continue;
      text += line + "\n";
      ++lines;
    }
    text += c.text;
    const ConfigResult r = parse_relay_config(text, "relay.conf", ConfigUse::relay);
    EXPECT_FALSE(r.config) << c.text;
    EXPECT_NE(r.error.find("relay.conf line " + std::to_string(lines + 1) + ": "), std::string::npos)
        << c.text << " gave: " << r.error;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << " gave: " << r.error;
  }
}

TEST(RelayConfig, MissingSettingsAreNamedWithAnExample) {
  // A missing setting has no line to point at, so these errors name the file alone and show a line
  // to add.
  const struct {
    const char* drop;
    const char* message;
  } cases[] = {
      {"DATABASE", "relay.conf: no DATABASE line; add one like DATABASE /"},
      {"broker", "relay.conf: no BROKER line; add one like BROKER mqtts://"},
      {"Network", "no NETWORK line"},
      {"BOARD", "no BOARD line; add one like BOARD alpha"},
      {"NODES", "no NODES line; add one like NODES 1-4"},
  };
  for (const auto& c : cases) {
    std::string text;
    // The match here heeds case and starts at the line's first character, so each drop word is
    // spelled as in this list. A word that matched no line would leave the text complete, and the
    // parse would succeed.
    for (const std::string& line : {std::string("DATABASE /d\n"), std::string("broker mqtt://127.0.0.1:1\n"),
                                    std::string("Network n\n"), std::string("BOARD a\n"), std::string("NODES 1\n")})
      if (line.rfind(c.drop, 0) != 0) text += line;
    const ConfigResult r = parse_relay_config(text, "relay.conf", ConfigUse::relay);
    EXPECT_FALSE(r.config) << c.drop;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.drop << " gave: " << r.error;
  }
}

TEST(RelayConfig, PasswordNeverOverPlainMqttBeyondThisMachine) {
  // Complete but for the broker, which each case adds as the last line, so the broker alone
  // decides whether the password may be used.
  const char* base = "DATABASE /d\nNETWORK n\nBOARD a\nNODES 1\nUSER a\nCLIENTPASSWORDFILE /pw\n";
  const struct {
    const char* broker;
    bool ok;
  } cases[] = {
      {"mqtt://127.0.0.1:1883", true},  {"mqtt://127.8.9.10:1883", true}, {"mqtt://localhost:1883", true},
      {"mqtt://[::1]:1883", true},      {"mqtts://hub.example.net:8883", true},
      {"mqtt://hub.example.net:1883", false}, {"mqtt://10.0.0.1:1883", false}, {"mqtt://127.0.0.1.evil.net", false},
  };
  for (const auto& c : cases) {
    const ConfigResult r =
        parse_relay_config(std::string(base) + "BROKER " + c.broker + "\n", "relay.conf", ConfigUse::relay);
    EXPECT_EQ(r.config.has_value(), c.ok) << c.broker << ": " << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find("a password is never sent over mqtt://"), std::string::npos) << r.error;
    }
  }
}

TEST(RelayConfig, AdminSettingsNeedNoBoardAndAnyUser) {
  const char* text = "BROKER mqtt://127.0.0.1:1883\nNETWORK n\nUSER admin\n";
  // The same text is parsed for both uses. It lacks DATABASE, BOARD and NODES, which a relay needs
  // and an admin does not.
  EXPECT_TRUE(parse_relay_config(text, "admin.conf", ConfigUse::admin).config);
  EXPECT_FALSE(parse_relay_config(text, "admin.conf", ConfigUse::relay).config);
}

TEST(RelayConfig, SeatServersOfACluster) {
  const ConfigResult r = parse_relay_config(
      std::string(kGood) +
          "SEATSERVER https://s1.example.net:2379, https://[fd00::17]:2379,http://127.0.0.1:12379/\n"
          "SEATCAFILE /etc/veldon/seats-ca.crt\nSEATPASSWORDFILE /etc/veldon/seats.password\n",
      "relay.conf", ConfigUse::relay);
  ASSERT_TRUE(r.config) << r.error;
  std::vector<std::string> urls;
  for (const SeatEndpoint& e : r.config->seat_servers) urls.push_back(e.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://s1.example.net:2379", "https://[fd00::17]:2379",
                                            "http://127.0.0.1:12379"}));
  EXPECT_EQ(r.config->seat_cafile, "/etc/veldon/seats-ca.crt");
  EXPECT_EQ(r.config->seat_password_file, "/etc/veldon/seats.password");
  EXPECT_FALSE(r.config->nodes_any);
}

TEST(RelayConfig, NodesAnyTakesSeatsAtEntryFromTheSeatServer) {
  std::string text;
  for (const std::string& line : kit::text_lines(kGood))
    if (line.rfind("NODES", 0) != 0) text += line + "\n";
  const ConfigResult r =
      parse_relay_config(text + "nodes any\nSEATSERVER http://localhost:2379\n", "relay.conf", ConfigUse::relay);
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_TRUE(r.config->nodes_any);
  EXPECT_TRUE(r.config->nodes.none());
}

TEST(RelayConfig, RefusesBadSeatSettingsNamingTheLineAndTheFix) {
  const struct {
    const char* text;
    int line;  // of the lines added after kGood's seven
    const char* message;
  } cases[] = {
      {"SEATSERVER http://seats.example.net:2379\n", 1,
       "SEATSERVER http://seats.example.net:2379 is plain http:// to a machine that is not this one: use https:// with SEATCAFILE"},
      {"SEATSERVER https://a:2379,http://10.0.0.2:2379\n", 1, "SEATSERVER http://10.0.0.2:2379 is plain http://"},
      {"SEATSERVER etcd://h:2379\n", 1, "SEATSERVER etcd://h:2379 is not https://host:port"},
      {"SEATSERVER https://h\n", 1, "SEATSERVER https://h needs a host and a port"},
      {"SEATSERVER https://h:99999\n", 1, "has no port number from 1 to 65535"},
      {"SEATSERVER https://fd00::17\n", 1, "holds an IPv6 address without brackets"},
      {"SEATSERVER https://a:1,,https://b:2\n", 1, "SEATSERVER  is not https://host:port"},
      {"SEATCAFILE /ca\n", 1, "SEATCAFILE is for a SEATSERVER; add one like SEATSERVER https://"},
      {"SEATSERVER http://127.0.0.1:2379\nSEATCAFILE /ca\n", 2, "SEATCAFILE is for an https:// SEATSERVER"},
      {"SEATPASSWORDFILE /pw\n", 1, "SEATPASSWORDFILE is for a SEATSERVER"},
  };
  for (const auto& c : cases) {
    const ConfigResult r = parse_relay_config(std::string(kGood) + c.text, "relay.conf", ConfigUse::relay);
    EXPECT_FALSE(r.config) << c.text;
    EXPECT_NE(r.error.find("relay.conf line " + std::to_string(7 + c.line) + ": "), std::string::npos)
        << c.text << " gave: " << r.error;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << " gave: " << r.error;
  }
  std::string text;
  for (const std::string& line : kit::text_lines(kGood))
    if (line.rfind("NODES", 0) != 0) text += line + "\n";
  const ConfigResult any = parse_relay_config(text + "NODES ANY\n", "relay.conf", ConfigUse::relay);
  EXPECT_FALSE(any.config);
  EXPECT_NE(any.error.find("relay.conf line 7: NODES ANY needs the seats kept in etcd: add a line like SEATSERVER"),
            std::string::npos)
      << any.error;
}

TEST(RelayConfig, NodeLists) {
  // The text form is normalised: "5,1" comes back sorted as "1,5", and the blank in "0-2, 7" is
  // gone. Nodes are single digits, so "10" is refused, as are an open range and an empty item.
  const struct {
    const char* text;
    const char* set;  // "" for refused
  } cases[] = {
      {"1-4", "1-4"}, {"1,3,5", "1,3,5"}, {"0-2, 7", "0-2,7"}, {"9", "9"}, {"5,1", "1,5"},
      {"", ""},       {"1-", ""},         {"a", ""},          {"10", ""}, {"1,,2", ""}, {"-1", ""},
  };
  for (const auto& c : cases) {
    const auto s = parse_node_list(c.text);
    EXPECT_EQ(s ? node_list_text(*s) : std::string(), c.set) << c.text;
  }
}

TEST(RelayPasswordFile, FirstLineWithoutLineEndsAndNeverReadableByOthers) {
  support::TempDir dir;
  const std::string path = dir.dir() + "pw";
  {
    // The block closes the stream, which flushes the text to disk before the file is read.
    std::ofstream f(path);
    f << "s3cret\r\nsecond line\n";
  }
  ::chmod(path.c_str(), 0600);
  Secret s = read_password_file(path);
  ASSERT_TRUE(s.password) << s.error;
  EXPECT_EQ(*s.password, "s3cret");
  // Read permission for the group (0640, 0660) or for others (0604) is enough for a refusal,
  // although the content is still good.
  for (mode_t mode : {0640, 0604, 0660}) {
    ::chmod(path.c_str(), mode);
    s = read_password_file(path);
    EXPECT_FALSE(s.password) << mode;
    EXPECT_NE(s.error.find("may be read by others"), std::string::npos) << s.error;
    EXPECT_NE(s.error.find("chmod 600 " + path), std::string::npos) << s.error;
  }
  {
    std::ofstream f(path);
    f << "\n";
  }
  ::chmod(path.c_str(), 0600);
  // The mode is back to 0600, so this refusal comes from the empty first line and not from the
  // permissions. The next one is for a file that does not exist.
  EXPECT_FALSE(read_password_file(path).password);
  EXPECT_FALSE(read_password_file(dir.dir() + "none").password);
}

}  // namespace
}  // namespace relay
