// The caller's links: DOOR32.SYS, the connect-back address, the telnet
// filter, the UTF-8 character set, and how the kit picks and opens a link.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/term/charset.h"
#include "kit/bbsfiles/control_file.h"
#include "kit/bbsfiles/dropfiles.h"
#include "kit/kit.h"
#include "kit/term/telnet.h"
#include "tempdir.h"
#include "test_io.h"

namespace {

// Kept as plain char, so they can stand in the braced lists given to bytes() beside ordinary
// letters.
constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe', SB = '\xfa', SE = '\xf0';
constexpr char ECHO_ = '\x01', SGA = '\x03';

// Takes a list because a std::string made from a plain literal ends at its first NUL, and some
// telnet sequences here contain one.
std::string bytes(std::initializer_list<char> b) { return std::string(b); }

// DOOR32.SYS of lines 1 to 11 as given.
std::string door32(std::vector<std::string> lines) {
  // Each line gets its CR LF, the last one too, so the number of vector elements is the number of
  // lines in the file.
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> door32_lines(const std::string& comm = "2", const std::string& handle = "5") {
  return {comm, handle, "38400", "Mystic BBS 1.12", "7", "Ann Smith", "Annie", "20", "45", "1", "3"};
}

TEST(Door32, Fields) {
  auto r = kit::parse_door32(door32(door32_lines()));
  ASSERT_TRUE(r.info.has_value()) << r.error;
  EXPECT_EQ(r.info->comm_type, 2);
  EXPECT_EQ(r.info->handle, 5);
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->speed, 38400);
  EXPECT_EQ(r.info->bbs_name, "Mystic BBS 1.12");
  EXPECT_EQ(r.info->first_name, "Annie");  // the alias is the name in the door
  EXPECT_EQ(r.info->last_name, "");
  EXPECT_EQ(r.info->minutes, 45);
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_EQ(r.info->node, 3);

  auto lines = door32_lines("0", "0");
  lines[6] = "";  // no alias: the real name
  r = kit::parse_door32(door32(lines));
  ASSERT_TRUE(r.info.has_value()) << r.error;
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->first_name, "Ann");
  EXPECT_EQ(r.info->last_name, "Smith");
}

TEST(Door32, EmulationIsTheDisplayMode) {
  const std::pair<const char*, int> cases[] = {{"0", 1}, {"1", 3}, {"2", 4}, {"3", 5}, {"4", 3}, {"9", 3}, {"", 1}};
  for (auto [emulation, mode] : cases) {
    auto lines = door32_lines();
    lines[9] = emulation;
    EXPECT_EQ(kit::parse_door32(door32(lines)).info->graphics, mode) << emulation;
  }
}

TEST(Door32, DamagedFilesAreErrors) {
  struct Case {
    std::string text;
    const char* error;
  };
  auto with = [](size_t line, const std::string& v) {
    auto l = door32_lines();
    l[line - 1] = v;
    return door32(l);
  };
  auto lines10 = door32_lines();
  lines10.pop_back();
  const Case cases[] = {
      {door32(lines10), "DOOR32.SYS has 10 lines, 11 expected"},
      {"", "DOOR32.SYS has 0 lines, 11 expected"},
      {with(1, "7"), "DOOR32.SYS line 1: comm type \"7\" is not 0 (local), 1 (serial) or 2 (telnet)"},
      {with(1, "telnet"), "DOOR32.SYS line 1: comm type \"telnet\" is not 0 (local), 1 (serial) or 2 (telnet)"},
      {with(2, ""), "DOOR32.SYS line 2 holds no handle"},
      {with(2, "sock"), "DOOR32.SYS line 2 holds no handle"},
      {with(2, "-1"), "DOOR32.SYS line 2: handle -1 is not an inherited handle"},
      {with(2, "99999999"), "DOOR32.SYS line 2: handle 99999999 is not an inherited handle"},
  };
  for (const auto& c : cases) {
    auto r = kit::parse_door32(c.text);
    EXPECT_FALSE(r.info.has_value()) << c.text;
    EXPECT_EQ(r.error, c.error);
  }
  // A local caller needs no handle.
  EXPECT_TRUE(kit::parse_door32(door32(door32_lines("0", "-1"))).info.has_value());
}

// A bare port means this machine, 127.0.0.1. With a host, the port follows the colon, and an IPv6
// address stands in brackets that are stripped from the result: "[::1]:65535" gives host "::1".
// Ports run from 1 to 65535, and an empty host, an empty port or trailing text refuses the whole
// value.
TEST(ConnectBack, Addresses) {
  struct Case {
    const char* value;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"2323", "127.0.0.1", 2323},  {"localhost:80", "localhost", 80}, {"[::1]:65535", "::1", 65535},
      {"1", "127.0.0.1", 1},        {"0", nullptr, 0},                 {"65536", nullptr, 0},
      {"", nullptr, 0},             {"host:", nullptr, 0},             {":23", nullptr, 0},
      {"23x", nullptr, 0},          {"[::1]23", nullptr, 0},           {"-23", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto cb = kit::parse_connect_back(c.value);
    // A refused address yields no result to look into, so the loop must go on before cb is
    // dereferenced below.
    if (!c.host) {
      EXPECT_FALSE(cb) << c.value;
      continue;
    }
    ASSERT_TRUE(cb) << c.value;
    EXPECT_EQ(cb->host, c.host);
    EXPECT_EQ(cb->port, c.port);
  }
  // The switch keeps the case of a host name.
  EXPECT_EQ(kit::parse_command_line({"/sMyHost:23"}).connect_back, "MyHost:23");
}

TEST(ControlFile, CharsetKeyword) {
  // One settings object runs through all the steps, so each expectation also depends on the lines
  // applied before it. Keywords and values are accepted in either case, and an unknown character
  // set makes the call return false.
  kit::ControlSettings s;
  EXPECT_EQ(s.charset, kit::Charset::cp437);
  ASSERT_TRUE(kit::apply_control_text("charset utf8\r\n", s));
  EXPECT_EQ(s.charset, kit::Charset::utf8);
  ASSERT_TRUE(kit::apply_control_text("CHARSET CP437\r\n", s));
  EXPECT_EQ(s.charset, kit::Charset::cp437);
  EXPECT_FALSE(kit::apply_control_text("CHARSET KOI8\r\n", s));
  ASSERT_TRUE(kit::apply_control_text("BBSTYPE door32\r\n", s));
  EXPECT_EQ(s.bbs_type, kit::kDoor32);
}

// ------------------------------------------------------------------ telnet

TEST(Telnet, OpensWithWillEchoAndWillSga) {
  // These two offers explain the input table: a DO for ECHO or SGA only agrees to what was offered
  // here, so it gets no reply, whereas a request for another option is refused.
  kit::TelnetCodec t;
  std::string wire;
  t.start(wire);
  EXPECT_EQ(wire, bytes({IAC, WILL, ECHO_, IAC, WILL, SGA}));
}

TEST(Telnet, InputTable) {
  struct Case {
    const char* what;
    std::string in;
    std::string keys;
    std::string replies;
  } cases[] = {
      {"plain keys", "hello", "hello", ""},
      {"IAC IAC is byte 255", bytes({'a', IAC, IAC, 'b'}), bytes({'a', IAC, 'b'}), ""},
      {"CR NUL", bytes({'a', '\r', '\0', 'b'}), "a\rb", ""},
      {"CR LF", "a\r\nb", "a\rb", ""},
      {"lone CR", "a\rb", "a\rb", ""},
      {"two Enters", "\r\n\r\0", "\r\r", ""},
      {"NUL alone", bytes({'a', '\0', 'b'}), "ab", ""},
      {"LF alone stays", "a\nb", "a\nb", ""},
      {"their agreement to our offers", bytes({IAC, DO, ECHO_, IAC, DO, SGA, 'x'}), "x", ""},
      {"NAWS offered", bytes({IAC, WILL, '\x1f', 'x'}), "x", bytes({IAC, DONT, '\x1f'})},
      {"BINARY asked", bytes({IAC, DO, '\x00', 'x'}), "x", bytes({IAC, WONT, '\x00'})},
      {"TTYPE asked", bytes({IAC, DO, '\x18'}), "", bytes({IAC, WONT, '\x18'})},
      {"subnegotiation", bytes({'a', IAC, SB, '\x18', '\x00', 'v', 't', IAC, SE, 'b'}), "ab", ""},
      {"commands", bytes({'a', IAC, '\xf1', IAC, '\xf4', IAC, '\xf9', 'b'}), "ab", ""},
      {"compression never agreed", bytes({IAC, SB, '\x56', IAC, SE, 'k', 'e', 'y'}), "key", ""},
  };
  for (const auto& c : cases) {
    kit::TelnetCodec t;
    std::string keys, replies;
    t.start(replies);
    // Drops the opening offers, so that replies holds only what decode() answers to the input of
    // the case.
    replies.clear();
    t.decode(c.in, keys, replies);
    EXPECT_EQ(keys, c.keys) << c.what;
    EXPECT_EQ(replies, c.replies) << c.what;
    // Byte by byte gives the same.
    kit::TelnetCodec t2;
    // Only the keys are compared in this pass, as replies2 still begins with the six bytes of the
    // opening offers. Cutting after every byte makes the codec carry a half-read command or a CR
    // from one call to the next.
    std::string keys2, replies2;
    t2.start(replies2);
    for (char ch : c.in) t2.decode(std::string_view(&ch, 1), keys2, replies2);
    EXPECT_EQ(keys2, c.keys) << c.what << " (byte by byte)";
  }
}

TEST(Telnet, EndlessSubnegotiationCannotSwallowKeysForever) {
  kit::TelnetCodec t;
  std::string keys, replies;
  // Opens a subnegotiation that no IAC SE ever closes, so only the codec's own limit can bring the
  // keys back.
  std::string in = bytes({IAC, SB, '\x18'});
  in += std::string(100000, 'x');
  t.decode(in, keys, replies);
  // The parser started afresh after a bounded run: most of the flood is keys again.
  EXPECT_GE(keys.size(), 100000 - kit::TelnetCodec::kMaxSilentBytes - 3);
  keys.clear();
  // The codec must have left the subnegotiation for good: keys in a later call come through whole.
  t.decode("ok", keys, replies);
  EXPECT_EQ(keys, "ok");

  kit::TelnetCodec t2;  // a broken sequence: IAC SB with IAC and junk, then keys
  keys.clear();
  // The sequence stops at a lone IAC, so the codec enters the next call in the middle of a
  // command.
  t2.decode(bytes({IAC, SB, IAC, '\x01', IAC}), keys, replies);
  // The flood byte 0xf0 has the value of SE, so the first one follows the pending IAC. The length
  // exceeds the silent limit by ten.
  t2.decode(std::string(kit::TelnetCodec::kMaxSilentBytes + 10, '\xf0'), keys, replies);
  // How many flood bytes came out as keys does not matter here; the test looks only at the state
  // the codec ends in.
  keys.clear();
  t2.decode("go", keys, replies);
  EXPECT_EQ(keys, "go");
}

TEST(Telnet, OutputDoublesIac) {
  kit::TelnetCodec t;
  std::string wire;
  // Only byte 255 is changed. CR LF and NUL go out as they are, with no NUL added after the CR.
  t.encode(bytes({'a', IAC, 'b', '\r', '\n', '\0'}), wire);
  EXPECT_EQ(wire, bytes({'a', IAC, IAC, 'b', '\r', '\n', '\0'}));
}

// ------------------------------------------------------------------ UTF-8

TEST(Utf8, OutputTable) {
  // Bytes from 128 up become their Unicode characters, but ESC, CR, LF, BS, BEL and 0x7f pass
  // unchanged, although the screen's own table has glyphs for control bytes.
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"\xc4\xb3\xda", "─│┌"},
      {"\xdb\xb0\xdf", "█░▀"},
      {"\x82\xe1\xff", "é\u00DF\u00A0"},
      {"\x1b[1;31mA\r\n\b\x07\x7f", "\x1b[1;31mA\r\n\b\x07\x7f"},  // controls steer the terminal
  };
  for (const auto& c : cases) {
    std::string out;
    kit::cp437_to_utf8_link(c.cp437, out);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(Utf8, KeysTable) {
  // Two kinds of bad input are kept apart: a well-formed character without a CP437 form gives one
  // "?", whatever its length, while malformed bytes vanish and the next good letter survives.
  // Several literals are split before a letter such as "b", because it is also a hex digit and
  // would be read as part of the \x escape.
  struct Case {
    const char* what;
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"ASCII", "abc\r\x1b[A", "abc\r\x1b[A"},
      {"letters", "é ü ñ ß", "\x82 \x81 \xa4 \xe1"},
      {"box and block", "─█", "\xc4\xdb"},
      {"no CP437 form", "€ 日 😀", "? ? ?"},
      {"stray continuation", "a\x80\xbf" "b", "ab"},
      {"cut short", "a\xc3" "b\xe2\x94" "c", "abc"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf" "d", "d"},
      {"surrogate", "\xed\xa0\x80" "e", "e"},
      {"beyond Unicode", "\xf4\x90\x80\x80\xf5\x80" "f", "f"},
      {"bytes never in UTF-8", "\xfe\xff" "g", "g"},
      {"no-break space", "\u00A0", "\xff"},
  };
  for (const auto& c : cases) {
    kit::Utf8KeyDecoder d;
    std::string out;
    d.feed(c.utf8, out);
    EXPECT_EQ(out, c.cp437) << c.what;
    kit::Utf8KeyDecoder d2;  // the same when it arrives a byte at a time
    std::string out2;
    for (char ch : c.utf8) d2.feed(std::string_view(&ch, 1), out2);
    EXPECT_EQ(out2, c.cp437) << c.what << " (byte by byte)";
  }
}

TEST(Utf8, EveryHighByteComesBack) {
  // The link's two directions have to be exact inverses: 0xff goes out as the two bytes of U+00A0
  // and must return as 0xff. Two bytes sharing one character would fail here.
  for (int b = 128; b < 256; ++b) {
    std::string utf8, back;
    kit::cp437_to_utf8_link(std::string(1, static_cast<char>(b)), utf8);
    kit::Utf8KeyDecoder d;
    d.feed(utf8, back);
    EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << b;
  }
}

// ------------------------------------------------------------------ the kit

class LinkKit : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes or deletes
    // files outside the temporary directory.
    ASSERT_TRUE(in.ok);
    kit = std::make_unique<kit::Kit>(io);
  }
  // Returns -1 when door_init() comes back normally, otherwise the exit code carried by the Ending
  // it threw. An empty door32_text writes no drop file but does not remove one left by an earlier
  // call in the same test.
  int init(const std::string& ctl, const std::string& door32_text, std::vector<std::string> args = {}) {
    tmp.write("VELDON.CTL", ctl);
    if (!door32_text.empty()) tmp.write("DOOR32.SYS", door32_text);
    try {
      kit->door_init("VELDON.CTL", args);
    } catch (const kit::Ending& e) {
      return e.code;
    }
    return -1;
  }
  support::TempDir tmp;
  // Built from tmp.path, so tmp must be declared before it. In the same way kit comes after io and
  // is destroyed first, while the io it was given still exists.
  support::InDir in{tmp.path};
  kit::TestIo io;
  std::unique_ptr<kit::Kit> kit;
};

TEST_F(LinkKit, Door32PicksTheLinkOfItsCommType) {
  ASSERT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("2", "7"))), -1);
  EXPECT_EQ(io.link.kind, kit::LinkKind::telnet);
  EXPECT_EQ(io.link.fd, 7);
  EXPECT_FALSE(kit->door_local_mode);
  // The kit puts the name in capitals; the parser alone returns "Annie".
  EXPECT_EQ(kit->door_user_first_name, "ANNIE");
  EXPECT_EQ(kit->door_node, 3);
  EXPECT_EQ(kit->settings().bbs_name, "Mystic BBS 1.12");
}

TEST_F(LinkKit, SerialTakesTheDropFileSpeedUnlessLocked) {
  ASSERT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("1", "4"))), -1);
  EXPECT_EQ(io.link.kind, kit::LinkKind::serial);
  EXPECT_EQ(io.link.fd, 4);
  EXPECT_EQ(io.link.speed, 38400);
  kit = std::make_unique<kit::Kit>(io);
  ASSERT_EQ(init("BBSTYPE DOOR32\r\nLOCKBAUD 115200\r\n", door32(door32_lines("1", "4"))), -1);
  EXPECT_EQ(io.link.speed, 115200);
}

TEST_F(LinkKit, LocalCommTypeHasNoLink) {
  ASSERT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("0", "0"))), -1);
  EXPECT_EQ(io.link.kind, kit::LinkKind::none);
  EXPECT_TRUE(kit->door_local_mode);
}

TEST_F(LinkKit, ALinkThatCannotOpenIsAStartUpError) {
  // Must be set before init(), since the link is opened during door_init().
  io.open_error = "DOOR32.SYS handle 7 is not open";
  EXPECT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("2", "7"))), kit::kExitStartup);
  ASSERT_FALSE(io.reports.empty());
  EXPECT_EQ(io.reports.back(), "ERROR: DOOR32.SYS handle 7 is not open");
  EXPECT_EQ(io.flushed, "");  // nothing reached a caller
}

TEST_F(LinkKit, DamagedDoor32IsAStartUpError) {
  EXPECT_EQ(init("BBSTYPE DOOR32\r\n", "2\r\n5\r\n"), kit::kExitStartup);
  ASSERT_FALSE(io.reports.empty());
  EXPECT_EQ(io.reports.back(), "ERROR: DOOR32.SYS has 2 lines, 11 expected");
  kit = std::make_unique<kit::Kit>(io);
  // init() with an empty text leaves the old file in place, so it has to be deleted to reach the
  // case of no drop file.
  ASSERT_EQ(::unlink("DOOR32.SYS"), 0);
  EXPECT_EQ(init("BBSTYPE DOOR32\r\n", ""), kit::kExitStartup);
  // Guards the indexing from the end: with fewer than three reports the unsigned subtraction would
  // wrap round. The list also keeps the report of the first start, as both kits share io.
  ASSERT_GE(io.reports.size(), 3u);
  EXPECT_EQ(io.reports[io.reports.size() - 3], "ERROR: Cannot open DOOR32.SYS");
  EXPECT_EQ(io.reports[io.reports.size() - 2].substr(0, 17), "DOOR32.SYS is not");
}

TEST_F(LinkKit, ConnectBackSwitchTakesThePlaceOfTheDropFileLink) {
  // The drop file is valid and names telnet handle 7, so the result shows that the switch wins
  // over a usable link.
  ASSERT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("2", "7")), {"/Slocalhost:2300"}), -1);
  EXPECT_EQ(io.link.kind, kit::LinkKind::connect_back);
  EXPECT_EQ(io.link.host, "localhost");
  EXPECT_EQ(io.link.port, 2300);
  EXPECT_FALSE(kit->door_local_mode);
  kit = std::make_unique<kit::Kit>(io);
  EXPECT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines("2", "7")), {"/Snowhere"}), kit::kExitStartup);
  EXPECT_EQ(io.reports.back(), "ERROR: Connect-back address /Snowhere is not <port> or <host>:<port>");
}

TEST_F(LinkKit, Utf8CharsetConvertsBothWaysAndLeavesTheLocalScreenAlone) {
  ASSERT_EQ(init("BBSTYPE DOOR32\r\nCHARSET UTF8\r\n", door32(door32_lines())), -1);
  // Start-up may already have sent bytes, so only what follows this mark is compared.
  const size_t mark = io.sent.size();
  kit->door_write("\xda\xc4\xbf \x82");
  EXPECT_EQ(io.sent.substr(mark), "┌─┐ é");
  // The local screen keeps CP437 bytes, one per cell, whatever character set the link uses.
  EXPECT_EQ(kit->local_screen().row_bytes(1).substr(0, 5), "\xda\xc4\xbf \x82");
  io.type("\xc3");  // a letter split over two reads
  // 0xc3 is only the first half of the letter, so no key may be announced yet. The 0xa9 of the
  // next read completes it and gives the single key 0x82.
  EXPECT_FALSE(kit->door_key_waiting());
  io.type("\xa9" "a");
  EXPECT_EQ(kit->door_read_key(), 0x82);
  EXPECT_EQ(kit->door_read_key(), 'a');
}

TEST_F(LinkKit, Cp437CharsetSendsBytesAsTheyAre) {
  ASSERT_EQ(init("BBSTYPE DOOR32\r\n", door32(door32_lines())), -1);
  const size_t mark = io.sent.size();
  kit->door_write("\xda\xc4\xbf \x82");
  EXPECT_EQ(io.sent.substr(mark), "\xda\xc4\xbf \x82");
  io.type("\xc3\xa9");
  // Without conversion the same two bytes are two keys, returned as values from 0 to 255 and not
  // as negative chars.
  EXPECT_EQ(kit->door_read_key(), 0xc3);
  EXPECT_EQ(kit->door_read_key(), 0xa9);
}

}  // namespace
