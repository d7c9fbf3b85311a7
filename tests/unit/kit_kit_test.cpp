// The door kit through its in-memory io: start-up, output bytes, keys,
// screen files, the sysop's keys and the endings.
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "descriptors.h"
#include "tempdir.h"
#include "test_io.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kF1 = "\x1bOP";
constexpr const char* kF2 = "\x1bOQ";
constexpr const char* kF7 = "\x1b[18~";
constexpr const char* kF8 = "\x1b[19~";
constexpr const char* kF10 = "\x1b[21~";

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.dir();
    ASSERT_TRUE(in.ok);
    kit = std::make_unique<kit::Kit>(io);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir + name, std::ios::binary) << text;
  }
  // A remote ANSI caller through DOOR.SYS.
  void remote(const std::string& extra_ctl = "", int minutes = 60, const char* graphics = "GR",
              const char* port = "COM1:") {
    write("VELDON.CTL", "BBSTYPE DOORSYS\r\n" + extra_ctl);
    std::string text;
    for (int line = 1; line <= 52; ++line) {
      std::string v;
      if (line == 1) v = port;
      if (line == 4) v = "4";
      if (line == 10) v = "Ann Smith";
      if (line == 19) v = std::to_string(minutes);
      if (line == 20) v = graphics;
      text += v + "\r\n";
    }
    write("DOOR.SYS", text);
  }
  // Runs f and returns the exit code the kit ended with, or -1.
  template <typename F>
  int ends(F f) {
    try {
      f();
    } catch (const kit::Ending& e) {
      return e.code;
    }
    return -1;
  }
  std::string sent_since(size_t mark) const { return io.sent.substr(mark); }
  std::string row(int r) const { return kit->local_screen().row_utf8(r); }

  support::TempDir tmp;
  support::InDir in{tmp.path};
  std::string dir;
  kit::TestIo io;
  std::unique_ptr<kit::Kit> kit;
};

TEST_F(KitTest, RemoteCallerFromTheDropFile) {
  remote("MAXTIME 30\r\n");
  kit->door_init("VELDON.CTL", {});
  EXPECT_FALSE(kit->door_local_mode);
  EXPECT_TRUE(io.remote);
  EXPECT_EQ(kit->door_node, 4);
  EXPECT_EQ(kit->door_user_first_name, "ANN");
  EXPECT_EQ(kit->door_user_last_name, "SMITH");
  EXPECT_EQ(kit->door_graphics, 3);
  EXPECT_EQ(kit->door_time_left(), 30);  // cut to MAXTIME
  // An ANSI caller starts in the status-line colours.
  EXPECT_EQ(io.sent, "\x1b[44m");
  EXPECT_EQ(kit->current_colour(), (kit::Colour{7, 1}));
}

// Only a caller in display mode 3 starts in the status-line colours.
TEST_F(KitTest, StatusColoursOnlyForDisplayModeThree) {
  struct Case {
    const char* graphics;
    const char* sent;
    kit::Colour colour;
  } cases[] = {{"GR", "\x1b[44m", {7, 1}}, {"RIP", "", {7, 0}}, {"NG", "", {7, 0}}, {"7E", "", {7, 0}}};
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    remote("STATFORE 7\r\nSTATBACK 1\r\n", 60, c.graphics);
    k.door_init("VELDON.CTL", {});
    EXPECT_EQ(t.sent, c.sent) << c.graphics;
    EXPECT_EQ(k.current_colour(), c.colour) << c.graphics;
  }
}

TEST_F(KitTest, SwitchesOverrideTheControlFile) {
  remote();
  write("VELDON3.CTL", "BBSTYPE DOORSYS\r\nBBSTYPE LOCAL\r\n");
  io.type("\r");  // the local logon's name question: the sysop
  kit->door_init("VELDON.CTL", {"/m3", "/N9"});
  EXPECT_TRUE(kit->door_local_mode);  // the last BBSTYPE of VELDON3.CTL wins
  EXPECT_EQ(kit->door_node, 9);
  EXPECT_EQ(io.sent, "");  // nothing ever goes to a local caller's link
}

TEST_F(KitTest, MissingControlFileFallsBackToDoorkitCtlThenEnds) {
  write("doorkit.ctl", "BBSTYPE LOCAL\r\n");
  io.type("\r");
  kit->door_init("VELDON.CTL", {"/L"});
  EXPECT_TRUE(kit->door_local_mode);

  fs::remove(dir + "doorkit.ctl");
  kit::TestIo io2;
  kit::Kit k2(io2);
  EXPECT_EQ(ends([&] { k2.door_init("VELDON.CTL", {"/M2"}); }), kit::kExitStartup);
  ASSERT_EQ(io2.reports.size(), 2u);
  EXPECT_EQ(io2.reports[0], "ERROR: Configuration file, VELDON2.CTL, is missing!");
  // The sysop learns where the door looked.
  EXPECT_EQ(io2.reports[1], "VELDON2.CTL is not in " + dir + " (nor doorkit.ctl): put the node's control file there");
  EXPECT_EQ(io2.logs, (std::vector<std::string>{"E " + io2.reports[0], "E " + io2.reports[1],
                                                "E the door did not start: " + io2.reports[0] + "; exit code 1"}));
  EXPECT_NE(k2.local_screen().row_bytes(1).find("ERROR: Configuration file"), std::string::npos);
  EXPECT_GE(io2.clock, 1002.0);  // the 2-second pause
}

TEST_F(KitTest, BadParameterAndMissingDropFileAreFatal) {
  const std::string here = " (the current directory)";
  const std::string fix = "Have the BBS write it there, or name its directory with /P<dir>.";
  struct Case {
    std::string ctl;
    std::string error;
    std::string note;  // the sysop's line after it: the line, the word, the fix
    std::string fix = {};  // and a second one
  } cases[] = {
      {"BBSTYPE WILDCAT\r\n", "ERROR: Invalid parameter",
       dir + "VELDON.CTL line 1: BBSTYPE \"WILDCAT\" is not one of LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS, PHOENIX, "
       "DORINFO1, PCB14, DOORSYS, SPITFIRE, 2AM, TRIBBS, DOOR32"},
      {"; the BBS\r\nBBSTYPE DOORSYS\r\n\r\nstatus maybe\r\nCHARSET latin1\r\n", "ERROR: Invalid parameter",
       dir + "VELDON.CTL line 4: STATUS \"MAYBE\" is not ON or OFF"},
      {"CHARSET latin1\r\n", "ERROR: Invalid parameter", dir + "VELDON.CTL line 1: CHARSET \"LATIN1\" is not CP437 or UTF8"},
      {"STATUS ON\nOUTPUT fast\n", "ERROR: Invalid parameter", dir + "VELDON.CTL line 2: OUTPUT \"FAST\" is not FULL or LEAN"},
      {"BBSTYPE DOORSYS\r\n", "ERROR: Cannot load DOOR.SYS", "DOOR.SYS is not in " + dir + here, fix},
      {"BBSTYPE QUICK\r\n", "ERROR: Can't open DORINFO1.DEF", "DORINFO1.DEF is not in " + dir + here, fix},
  };
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    write("VELDON.CTL", c.ctl);
    EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {}); }), kit::kExitStartup) << c.ctl;
    std::vector<std::string> want = {c.error, c.note};
    if (!c.fix.empty()) want.push_back(c.fix);
    EXPECT_EQ(t.reports, want) << c.ctl;
    want.push_back("the door did not start: " + c.error + "; exit code 1");
    for (std::string& w : want) w = "E " + w;
    EXPECT_EQ(t.logs, want);
    EXPECT_EQ(t.sent, "");  // never to the caller
  }
  // With the node on the command line, as a BBS starts the door, the log names it.
  {
    kit::TestIo t;
    kit::Kit k(t);
    write("VELDON.CTL", "STATUS ON\r\nBBSTYPE DOOR-32\r\n");
    EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {"/N3"}); }), kit::kExitStartup);
    const std::string types = "LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS, PHOENIX, DORINFO1, PCB14, DOORSYS, SPITFIRE, "
                              "2AM, TRIBBS, DOOR32";
    EXPECT_EQ(t.logs, (std::vector<std::string>{
                          "E node 3: ERROR: Invalid parameter",
                          "E node 3: " + dir + "VELDON.CTL line 2: BBSTYPE \"DOOR-32\" is not one of " + types,
                          "E node 3: the door did not start: ERROR: Invalid parameter; exit code 1"}));
  }
  // A drop file somewhere else: the directory of /P is named.
  kit::TestIo t;
  kit::Kit k(t);
  write("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
  fs::create_directory(dir + "node7");
  EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {"/P" + dir + "node7"}); }), kit::kExitStartup);
  ASSERT_EQ(t.reports.size(), 3u);
  EXPECT_EQ(t.reports[1], "DOOR.SYS is not in " + dir + "node7/ (named by /P)");
  EXPECT_EQ(t.reports[2], "Have the BBS write it there.");
}

// A damaged control or drop file ends the start-up naming the file; it never
// falls back to the local logon on the caller's line.
TEST_F(KitTest, DamagedControlOrDropFileIsAStartUpError) {
  struct Case {
    std::string ctl;
    std::string drop;  // DOOR.SYS, when written
    std::string error;
    std::string note;  // the sysop's line after it, if any
  } cases[] = {
      {"; the BBS\r\nhello there\r\nnothing to see\r\n", "", "ERROR: Configuration file, VELDON.CTL, is damaged",
       dir + "VELDON.CTL has no line with a keyword the door knows (line 2: \"HELLO\"); the door's --help lists them"},
      {std::string(64, '\0'), "", "ERROR: Configuration file, VELDON.CTL, is damaged",
       dir + "VELDON.CTL line 1 holds a NUL byte: it is no text file"},
      {"BBSTYPE DOORSYS\r\n" + std::string(8, '\0'), "", "ERROR: Configuration file, VELDON.CTL, is damaged",
       dir + "VELDON.CTL line 2 holds a NUL byte: it is no text file"},
      {"BBSTYPE DOORSYS\r\n", "junk\r\nmore junk\r\n", "ERROR: DOOR.SYS names no caller", ""},
      {"BBSTYPE DOORSYS\r\n", "", "ERROR: DOOR.SYS names no caller", ""},
      // Over the reader's bound of 1 MiB: not a missing file, and doorkit.ctl
      // does not stand in for it.
      {"BBSTYPE DOORSYS\r\n" + std::string(1024 * 1024, ';'), "",
       "ERROR: Configuration file, VELDON.CTL, is too large (over 1 MiB)", ""},
  };
  write("doorkit.ctl", "BBSTYPE LOCAL\r\n");
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    write("VELDON.CTL", c.ctl);
    write("DOOR.SYS", c.drop);
    EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {}); }), kit::kExitStartup) << c.error;
    ASSERT_EQ(t.reports.size(), c.note.empty() ? 1u : 2u) << c.error;
    EXPECT_EQ(t.reports[0], c.error);
    if (!c.note.empty()) {
      EXPECT_EQ(t.reports[1], c.note);
    }
    EXPECT_EQ(t.sent, "");
  }
  // Unknown keywords beside a known one, and comments alone, are a control file.
  for (const std::string ctl : {"FROBNICATE 12\r\nSTATUS ON\r\n", "; nothing set\r\n", ""}) {
    kit::TestIo t;
    kit::Kit k(t);
    write("VELDON.CTL", ctl);
    EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {"/F"}); }), -1) << ctl;
  }
  // A file of exactly 1 MiB is still read.
  {
    kit::TestIo t;
    kit::Kit k(t);
    const std::string head = "BBSTYPE LOCAL\r\n";
    write("VELDON.CTL", head + std::string(1024 * 1024 - head.size(), ';'));
    t.type("\r");
    EXPECT_EQ(ends([&] { k.door_init("VELDON.CTL", {}); }), -1);
    EXPECT_TRUE(k.door_local_mode);
  }
}

// COMPORT and /C are for drop files that name no port (COM0: is a local
// caller); the port a drop file names wins.
TEST_F(KitTest, ComPortOfTheControlFileOnlyWhenTheDropFileNamesNone) {
  struct Case {
    const char* ctl;
    std::vector<std::string> args;
    const char* drop_port;
    int port;
  } cases[] = {
      {"COMPORT 2\r\n", {}, "COM1:", 1},
      {"COMPORT 2\r\n", {}, "COM0:", 2},
      {"", {"/C3"}, "COM4:", 4},
      {"COMPORT 2\r\n", {"/C3"}, "COM0:", 3},
      {"", {}, "COM0:", 0},
  };
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    remote(c.ctl, 60, "GR", c.drop_port);
    k.door_init("VELDON.CTL", c.args);
    EXPECT_EQ(k.settings().com_port, c.port) << c.ctl << c.drop_port;
  }
}

// /R gives RIP to every local caller, the one a drop file marks local too,
// and never to a remote one.
TEST_F(KitTest, RipSwitchForEveryLocalCaller) {
  struct Case {
    const char* port;  // COM0: marks the caller local
    const char* graphics;
    std::vector<std::string> args;
    int mode;
  } cases[] = {
      {"COM0:", "GR", {"/R"}, 5}, {"COM0:", "NG", {"/R"}, 5}, {"COM0:", "GR", {}, 3},
      {"COM1:", "GR", {"/R"}, 3}, {"COM1:", "NG", {"/R"}, 2},
  };
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    remote("", 60, c.graphics, c.port);
    k.door_init("VELDON.CTL", c.args);
    EXPECT_EQ(k.door_local_mode, std::string(c.port) == "COM0:");
    EXPECT_EQ(k.door_graphics, c.mode) << c.port << c.graphics << c.args.size();
  }
  kit::TestIo t;
  kit::Kit k(t);
  write("VELDON.CTL", "BBSTYPE LOCAL\r\n");
  t.type("\r");
  k.door_init("VELDON.CTL", {"/R"});
  EXPECT_EQ(k.door_graphics, 5);
}

TEST_F(KitTest, LocalLogonNames) {
  struct Case {
    const char* typed;
    const char* first;
    const char* last;
  } cases[] = {
      {"\r", "THE", "SYSOP"},
      {"john doe\r", "JOHN", "DOE"},
      {"mary ann lee\r", "MARY", "ANNLEE"},
      {"cher\rbono\r", "CHER", "BONO"},
      // DEL, as Linux terminals send Backspace, erases.
      {"jon\x7fhn dooe\x7f\x7f\x7f" "oe\r", "JOHN", "DOE"},
      {"jane\rdo\x7f" "e\r", "JANE", "DE"},
  };
  write("VELDON.CTL", "SYSOPFIRST The\r\nSYSOPLAST Sysop\r\n");
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    t.type(c.typed);
    k.door_init("VELDON.CTL", {"7"});
    EXPECT_EQ(k.door_user_first_name, c.first) << c.typed;
    EXPECT_EQ(k.door_user_last_name, c.last) << c.typed;
    EXPECT_EQ(k.door_node, 7);  // the first argument
    EXPECT_EQ(k.door_graphics, 3);
    EXPECT_EQ(k.door_time_left(), 120);
  }
}

TEST_F(KitTest, LocalLogonNodeFromTheFirstArgument) {
  struct Case {
    const char* argument;
    int node;
  } cases[] = {
      {"7", 7}, {"00003", 3}, {"000003", 1},  // more digits than a node number has
      {"0", 1}, {"-3", 1},    {"+3", 1},     {"3x", 1}, {" 3", 1}, {"", 1}, {"99999999999999999999", 1},
  };
  write("VELDON.CTL", "SYSOPFIRST The\r\nSYSOPLAST Sysop\r\n");
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    t.type("\r");
    k.door_init("VELDON.CTL", {c.argument});
    EXPECT_EQ(k.door_node, c.node) << '"' << c.argument << '"';
  }
}

TEST_F(KitTest, LocalLogonBoxAndQuestion) {
  write("VELDON.CTL", "SYSOPFIRST The\r\nSYSOPLAST Sysop\r\n");
  io.on_wait = [&](kit::TestIo& t) {
    if (t.waits == 1) {
      EXPECT_EQ(row(3), "│          Local Logon          │");
      EXPECT_EQ(row(6), "Please enter your name below (or leave blank for The Sysop):");
      t.type("\r");
    }
  };
  kit->door_init("VELDON.CTL", {});
}

TEST_F(KitTest, MaintenanceLogon) {
  write("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
  kit->door_init("VELDON.CTL", {"/F"});
  EXPECT_EQ(kit->door_user_first_name, "SYSTEM");
  EXPECT_EQ(kit->door_user_last_name, "MAINTENANCE");
  EXPECT_TRUE(kit->door_local_mode);
  EXPECT_EQ(kit->door_time_left(), 120);
}

TEST_F(KitTest, ScreenOperationsSendTheirBytesAndTheLocalScreenFollows) {
  remote();
  kit->door_init("VELDON.CTL", {});
  const size_t mark = io.sent.size();
  kit->door_goto(1, 20);
  kit->door_write("hi");
  kit->door_set_colour(15, 0);
  kit->door_set_colour(15, 0);
  kit->door_clear_eol();
  kit->door_clear_screen();
  kit->door_writeln("x");
  // From the status-line colours, 7 on 1.
  // The clear also homes the cursor, which terminals do not all do by themselves.
  EXPECT_EQ(sent_since(mark), "\x1b[20;1fhi\x1b[1;37;40m\x1b[K\x1b[2J\x1b[Hx\r\n");
  EXPECT_EQ(kit->local_screen().cursor_row(), 2);
  EXPECT_EQ(kit->local_screen().at(1, 1).attr, 0x0F);
}

// A colour outside 0 to 31 on 0 to 7 changes nothing on either screen:
// a sequence for it would be garbage on the caller's terminal.
TEST_F(KitTest, AColourOutOfRangeSendsNothingAndKeepsTheColour) {
  remote();
  kit->door_init("VELDON.CTL", {});
  kit->door_set_colour(12, 1);
  const uint8_t attr = kit->local_screen().attr();
  const size_t mark = io.sent.size();
  const struct {
    int fg, bg;
  } cases[] = {{7, 8}, {32, 0}, {-1, 0}, {7, -1}, {40, 9}};
  for (const auto& c : cases) {
    kit->door_set_colour(c.fg, c.bg);
    EXPECT_EQ(sent_since(mark), "") << c.fg << " on " << c.bg;
    EXPECT_EQ(kit->current_colour(), (kit::Colour{12, 1})) << c.fg << " on " << c.bg;
    EXPECT_EQ(kit->local_screen().attr(), attr) << c.fg << " on " << c.bg;
  }
}

TEST_F(KitTest, LocalCallerGetsNothingButTheLocalScreenStillFollows) {
  write("VELDON.CTL", "\r\n");
  io.type("\r");
  kit->door_init("VELDON.CTL", {});
  kit->door_goto(5, 3);
  kit->door_set_colour(12, 1);
  kit->door_write("X");
  EXPECT_EQ(io.sent, "");
  EXPECT_EQ(kit->local_screen().at(5, 3).ch, 'X');
  EXPECT_EQ(kit->local_screen().at(5, 3).attr, 0x1C);
}

TEST_F(KitTest, MonoLeavesTheLocalAttributeAlone) {
  remote("MONO\r\n");
  kit->door_init("VELDON.CTL", {});
  kit->door_clear_screen();
  const uint8_t before = kit->local_screen().attr();
  kit->door_set_colour(12, 1);
  EXPECT_EQ(kit->local_screen().attr(), before);
  EXPECT_EQ(kit->current_colour(), (kit::Colour{12, 1}));
}

TEST_F(KitTest, ReadKeyDropsCtrlAAndCtrlN) {
  remote();
  kit->door_init("VELDON.CTL", {});
  io.type("\x01" "a\x0e" "b");
  EXPECT_EQ(kit->door_read_key(), 'a');
  EXPECT_EQ(kit->door_read_key(), 'b');
  EXPECT_FALSE(kit->door_key_waiting());
}

TEST_F(KitTest, ReadLineEchoesAndSplitsAtSemicolons) {
  remote();
  kit->door_init("VELDON.CTL", {});
  const size_t mark = io.sent.size();
  io.type("ab\x08" "c\x07;d;e\r");
  EXPECT_EQ(kit->door_read_line(), "ac\x07");
  EXPECT_EQ(sent_since(mark), "ab\b \bc.;d;e\r\n");
  // The rest comes without waiting for keys.
  EXPECT_EQ(kit->door_read_line(), "d");
  EXPECT_EQ(kit->door_read_line(), "e");
  io.type("\x08\x08z\r");  // backspace on an empty line does nothing
  EXPECT_EQ(kit->door_read_line(), "z");
}

TEST_F(KitTest, ReadLineTakesDelAsBackspace) {
  remote();
  kit->door_init("VELDON.CTL", {});
  const size_t mark = io.sent.size();
  io.type("abx\x7f" "c\r");
  EXPECT_EQ(kit->door_read_line(), "abc");
  EXPECT_EQ(sent_since(mark), "abx\b \bc\r\n");
}

TEST_F(KitTest, CarrierLossEndsWithItsLocalMessage) {
  remote();
  kit->door_init("VELDON.CTL", {});
  bool handler_ran = false;
  auto previous = kit->door_exit_handler;
  kit->door_exit_handler = [&] {
    handler_ran = true;
    previous();
  };
  io.carrier = false;
  EXPECT_EQ(ends([&] { kit->door_read_key(); }), kit::kExitOk);
  EXPECT_TRUE(handler_ran);
  bool found = false;
  for (int r = 1; r <= 24; ++r) found |= row(r) == "Carrier Dropped, returning to BBS.";
  EXPECT_TRUE(found);
}

// Every ending leaves one line in the log: the node, the caller, the
// minutes in the door and left, why, and the exit code.
TEST_F(KitTest, EveryEndingIsLoggedWithNodeCallerAndMinutes) {
  struct Case {
    std::function<void(kit::TestIo&, kit::Kit&)> end;
    std::string line;
  } cases[] = {
      {[](kit::TestIo& t, kit::Kit&) { t.carrier = false; },
       "I node 4: ANN SMITH, 2 minutes in the door, 58 left: the caller's carrier was lost; exit code 0"},
      {[](kit::TestIo& t, kit::Kit&) { t.type_local(kF10); },
       "I node 4: ANN SMITH, 2 minutes in the door, 58 left: the sysop returned the caller to the BBS (F10); exit code 0"},
      {[](kit::TestIo& t, kit::Kit&) { t.pending_signal = kit::Signal::terminate; },
       "I node 4: ANN SMITH, 2 minutes in the door, 58 left: stopped by SIGTERM; exit code 0"},
      {[](kit::TestIo& t, kit::Kit&) { t.pending_signal = kit::Signal::hangup; },
       // On a remote caller's door a hang-up is the carrier's loss.
       "I node 4: ANN SMITH, 2 minutes in the door, 58 left: the caller's carrier was lost; exit code 0"},
      {[](kit::TestIo& t, kit::Kit&) { t.clock += 58 * 60; },
       "I node 4: ANN SMITH, 60 minutes in the door, 0 left: the time limit was reached; exit code 0"},
      {[](kit::TestIo&, kit::Kit& k) {
         k.set_log_node(0);
         k.set_ending_reason("the caller left the pub");
         k.set_ending_reason("a later reason is not the one");
         k.door_exit(kit::kExitOk);
       },
       "I node 0: ANN SMITH, 2 minutes in the door, 58 left: the caller left the pub; exit code 0"},
      {[](kit::TestIo&, kit::Kit& k) {
         k.report_error("Pub database /x: reading the records failed: Input/output error");
         k.door_exit(kit::kExitPubDb);
       },
       "E node 4: ANN SMITH, 2 minutes in the door, 58 left: Pub database /x: reading the records failed: "
       "Input/output error; exit code 2"},
  };
  for (const Case& c : cases) {
    kit::TestIo t;
    kit::Kit k(t);
    remote();
    k.door_init("VELDON.CTL", {});
    t.clock += 150;
    (void)ends([&] {
      c.end(t, k);
      for (;;) k.door_read_key();
    });
    ASSERT_FALSE(t.logs.empty()) << c.line;
    EXPECT_EQ(t.logs.back(), c.line);
    EXPECT_EQ(std::count_if(t.logs.begin(), t.logs.end(),
                            [](const std::string& l) { return l.find("; exit code ") != std::string::npos; }),
              1);
  }
}

TEST_F(KitTest, ExitHandlerRunsOnceEvenWhenItUsesTheKit) {
  remote();
  kit->door_init("VELDON.CTL", {});
  int runs = 0;
  auto previous = kit->door_exit_handler;
  kit->door_exit_handler = [&] {
    ++runs;
    kit->door_clear_screen();  // the program's handler draws and waits
    kit->door_sleep(5);
    previous();
  };
  io.pending_signal = kit::Signal::terminate;
  EXPECT_EQ(ends([&] { kit->door_key_waiting(); }), kit::kExitOk);
  EXPECT_EQ(ends([&] { kit->door_exit(0); }), kit::kExitOk);
  EXPECT_EQ(runs, 1);
}

TEST_F(KitTest, SysopTimeKeysAndEject) {
  remote();
  kit->door_init("VELDON.CTL", {});
  io.type_local(kF7);
  io.type_local(kF7);
  io.type_local(kF8);
  io.type_local("x");
  EXPECT_EQ(kit->door_read_key(), 'x');
  EXPECT_EQ(kit->door_time_left(), 65);
  io.clock += 125;  // two whole minutes
  EXPECT_EQ(kit->door_time_left(), 63);
  const size_t mark = io.sent.size();
  io.type_local(kF10);
  EXPECT_EQ(ends([&] { kit->door_key_waiting(); }), kit::kExitOk);
  EXPECT_NE(sent_since(mark).find("The SYSOP has terminated the game and is returning you to the BBS!"),
            std::string::npos);
}

TEST_F(KitTest, KeyChecksAfterALookMakeNoWaitAndMissNoKey) {
  remote();
  io.known_at_once = false;  // a real link: only a wait finds input
  kit->door_init("VELDON.CTL", {});
  kit->door_idle(0, true);
  const int waits = io.waits;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(kit->door_key_waiting());
  EXPECT_EQ(io.waits, waits);
  io.type("a");  // arrives after the look: the next wait finds it at once
  EXPECT_FALSE(kit->door_key_waiting());
  kit->door_idle();
  EXPECT_TRUE(kit->door_key_waiting());
  EXPECT_EQ(kit->door_read_key(), 'a');
}

TEST_F(KitTest, AFileChangeSeenByAnyWaitMakesTheNextIdleReturnAtOnce) {
  remote();
  kit->door_init("VELDON.CTL", {});
  kit->watch_file("VELDONDB.ASE");
  kit->door_watched_file_read();
  io.file_changed = true;  // another node writes while a key is checked
  io.type("k");
  ASSERT_TRUE(kit->door_key_waiting());
  EXPECT_EQ(kit->door_read_key(), 'k');
  kit->door_idle();
  EXPECT_EQ(io.timeouts.back(), 0);
  kit->door_idle();  // still not read: still at once
  EXPECT_EQ(io.timeouts.back(), 0);
  kit->door_watched_file_read();
  kit->door_idle();
  EXPECT_GT(io.timeouts.back(), 1.0);
}

// The door's own write of the watched file leaves a notice of its own: the
// kit takes it at once, so it wakes no wait. Another node's notice waiting
// before the write, or beside the own one after it, makes the next wait
// return at once; one that came as one with the own notice cannot be told
// apart, so the file is read within the ten seconds of the timers' looks.
TEST_F(KitTest, TheOwnWritesNoticeWakesNothingAndHidesNoOtherChange) {
  struct Case {
    const char* what;
    bool before, during, joined;
    double timeout;
  } cases[] = {
      {"the own write alone", false, false, false, kit::kOwnWriteRead},
      {"another node wrote before it", true, false, true, 0},
      {"another node wrote with it, two notices", false, true, false, 0},
      {"another node wrote with it, one notice", false, true, true, kit::kOwnWriteRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit::TestIo t;
    kit::Kit k(t);
    remote();
    k.door_init("VELDON.CTL", {});
    k.watch_file("VELDONDB.ASE");
    k.door_watched_file_read();
    k.door_idle();
    ASSERT_NEAR(t.timeouts.back(), 60.0, 0.01);
    t.join_notices = c.joined;
    t.file_changed = c.before;
    t.on_own_write = [&c](kit::TestIo& io) { io.file_changed = io.file_changed || c.during; };
    k.door_writing_watched_file();
    k.door_wrote_watched_file();
    EXPECT_EQ(t.own_writes, 1);
    k.door_idle();
    EXPECT_NEAR(t.timeouts.back(), c.timeout, 0.01);
    k.door_watched_file_read();
    k.door_idle();
    EXPECT_GT(t.timeouts.back(), kit::kOwnWriteRead + 1) << "a read ends the wait for one";
  }
}

// A look that does not wait keeps the caller's output for the next wait,
// so that a pass and the passes it asks for at once leave in one write;
// never longer than a moment past the look after the last write.
TEST_F(KitTest, LooksThatDoNotWaitHoldTheCallersOutputAMomentAtMost) {
  remote();
  kit->door_init("VELDON.CTL", {});
  kit->door_idle();
  kit->door_write("a");
  kit->door_idle();
  EXPECT_NE(io.flushed.find('a'), std::string::npos) << "a wait sends what is waiting";
  kit->door_write("b");
  kit->door_idle(0, true);
  kit->door_idle(0, true);
  EXPECT_EQ(io.flushed.find('b'), std::string::npos) << "sent by a look that does not wait";
  kit->door_idle();
  EXPECT_NE(io.flushed.find('b'), std::string::npos);
  // Passes that ask for the next at once, a long while: the output still goes.
  kit->door_write("c");
  kit->door_idle(0, true);
  io.clock += 0.05;
  kit->door_idle(0, true);
  kit->door_idle(0, true);
  EXPECT_NE(io.flushed.find('c'), std::string::npos) << "held for 50 ms";
  kit->door_write("d");
  kit->door_flush();
  EXPECT_NE(io.flushed.find('d'), std::string::npos) << "door_flush sends at once";
}

TEST_F(KitTest, AnIdleWaitLastsUntilTheNextMinuteOrTheWallSecondsAsked) {
  remote();
  io.clock = 1000.0;
  kit->door_init("VELDON.CTL", {});
  kit->watch_file("VELDONDB.ASE");
  struct Case {
    double clock;
    int wall_seconds;
    double timeout;
  } cases[] = {
      {1000.0, 0, 60.0},    // the minutes left change a minute after the start
      {1030.25, 0, 29.75},
      {1119.5, 0, 0.5},
      {1030.25, 1, 0.75},   // just after the wall clock's next tick
      {1030.25, 10, 9.75},
      {1030.25, 45, 29.75}, // the minute comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    io.clock = c.clock;
    kit->door_idle(c.wall_seconds);
    EXPECT_NEAR(io.timeouts.back(), c.timeout + kit::kTickMargin, 1e-9);
  }
  // Without change notices the door looks at the file in short slices.
  io.notices = false;
  kit->watch_file("VELDONDB.ASE");
  kit->door_idle();
  EXPECT_EQ(io.timeouts.back(), kit::kSliceUnwatched);
}

TEST_F(KitTest, StatusLineShowsNodeNameAndTimeAndF1TogglesHelp) {
  remote();
  kit->door_program_title = "VeLDoN Pub Chat";
  kit->door_init("VELDON.CTL", {});
  const std::string line = kit->local_screen().row_utf8(25);
  EXPECT_NE(line.find("VeLDoN Pub Chat - Node 4"), std::string::npos) << line;
  EXPECT_NE(line.find("ANN SMITH"), std::string::npos);
  EXPECT_NE(line.find("60"), std::string::npos);
  EXPECT_EQ(kit->local_screen().at(2, 25).attr, 0x17);
  io.type_local(kF1);
  kit->door_idle(0, true);  // the local screen is shown at the wait
  EXPECT_NE(kit->local_screen().row_utf8(25).find("F2=Chat"), std::string::npos);
}

TEST_F(KitTest, TheStatusLineChangesWithTheMinutesTheHelpKeyAndTheCaller) {
  remote();
  kit->door_program_title = "VeLDoN Pub Chat";
  kit->door_init("VELDON.CTL", {});
  EXPECT_NE(row(25).find("ANN SMITH  \u2502  Time left: 60 "), std::string::npos) << row(25);
  // Waits in which nothing it shows changed leave the row as it was.
  const uint64_t version = kit->local_screen().row_version(25);
  for (int i = 0; i < 5; ++i) {
    io.clock += 5;
    kit->door_idle(0, true);
  }
  EXPECT_EQ(kit->local_screen().row_version(25), version);
  io.clock += 35;  // a minute since the start
  kit->door_idle(0, true);
  EXPECT_NE(row(25).find("Time left: 59 "), std::string::npos) << row(25);
  io.type_local(kF7);
  kit->door_idle(0, true);
  EXPECT_NE(row(25).find("Time left: 64 "), std::string::npos) << row(25);
  io.type_local(kF1);
  kit->door_idle(0, true);
  EXPECT_NE(row(25).find("F1=Status line  F2=Chat"), std::string::npos) << row(25);
  io.clock += 60;  // the help line has no minutes to change
  kit->door_idle(0, true);
  io.type_local(kF1);
  kit->door_idle(0, true);
  EXPECT_NE(row(25).find("Time left: 63 "), std::string::npos) << row(25);
  kit->door_user_first_name = "BOB";
  kit->door_node = 7;
  kit->door_idle(0, true);
  EXPECT_NE(row(25).find("VeLDoN Pub Chat - Node 7  \u2502  BOB SMITH  \u2502  Time left: 63 "), std::string::npos)
      << row(25);
}

TEST_F(KitTest, WritesBetweenTwoLooksReadNoClock) {
  remote();
  kit->door_init("VELDON.CTL", {});
  kit->door_idle(0, true);
  const int reads = io.clock_reads;
  for (int i = 0; i < 50; ++i) {
    kit->door_write("x");
    kit->door_goto(1, 2);
    kit->door_set_colour(14, 1);
    kit->door_clear_eol();
    kit->door_writeln("y");
    EXPECT_FALSE(kit->door_key_waiting());
  }
  EXPECT_EQ(io.clock_reads, reads);
}

TEST_F(KitTest, StatusOffDrawsNoStatusLine) {
  remote("STATUS OFF\r\n");
  kit->door_init("VELDON.CTL", {});
  EXPECT_EQ(kit->local_screen().row_utf8(25), "");
}

TEST_F(KitTest, SysopChatUsesTheBottomRowsAndReturnsCtrlC) {
  remote();
  kit->door_init("VELDON.CTL", {});
  io.type_local(kF2);
  io.type_local("hi");
  io.on_wait = [](kit::TestIo& t) {
    if (t.waits == 2) {
      t.type("yo");  // the caller answers
      t.type_local("\x1b");
    }
  };
  EXPECT_EQ(kit->door_read_key(), 3);
  EXPECT_NE(row(19).find("Sysop chat"), std::string::npos);
  EXPECT_EQ(row(20), "hiyo");
  EXPECT_NE(io.sent.find("\x1b[19;1f"), std::string::npos);
}

TEST_F(KitTest, SysopChatTakesDelAsBackspaceFromBothSides) {
  remote();
  kit->door_init("VELDON.CTL", {});
  io.type_local(kF2);
  io.type_local("hx\x7fi");
  io.on_wait = [](kit::TestIo& t) {
    if (t.waits == 2) {
      t.type("yoo\x7f");
      t.type_local("\x1b");
    }
  };
  EXPECT_EQ(kit->door_read_key(), 3);
  EXPECT_EQ(row(20), "hiyo");
}

// Control keys other than Enter and backspace are not echoed in the sysop
// chat: they would steer the other side's terminal.
TEST_F(KitTest, SysopChatEchoesNoControlKeys) {
  remote();
  kit->door_init("VELDON.CTL", {});
  io.type_local(kF2);
  io.type_local(std::string("h\x1fi\x07", 4));
  const size_t mark = io.sent.size();
  io.on_wait = [](kit::TestIo& t) {
    if (t.waits == 2) {
      t.type(std::string("y\x1f\x1co\x0b\x12", 6));
      t.type_local("\x1b");
    }
  };
  EXPECT_EQ(kit->door_read_key(), 3);
  EXPECT_EQ(row(20), "hiyo");
  for (const char c : {'\x1f', '\x1c', '\x07', '\x0b', '\x12'})
    EXPECT_EQ(sent_since(mark).find(c), std::string::npos) << static_cast<int>(c);
}

TEST_F(KitTest, WithoutTheSysopChatF2DoesNothing) {
  remote();
  kit->door_init("VELDON.CTL", {}, kit::KitOptions{false});
  io.type_local(kF2);
  io.type_local("q");
  EXPECT_EQ(kit->door_read_key(), 'q');
  io.type_local(kF1);
  kit->door_idle(0, true);  // the local screen is shown at the wait
  EXPECT_NE(kit->local_screen().row_utf8(25).find("F2=N/A"), std::string::npos);
}

TEST_F(KitTest, TimeLimitEndsOnlyWhenTimeFallsBelowOne) {
  remote("", 1);
  kit->door_init("VELDON.CTL", {});
  io.clock += 59;
  kit->door_idle(0, true);  // the time is read at each look at the links
  kit->door_write("still here");
  io.clock += 1;
  EXPECT_EQ(ends([&] {
              kit->door_idle(0, true);
              kit->door_write("x");
            }),
            kit::kExitOk);

  kit::TestIo t;
  kit::Kit k(t);
  remote("", 0);
  k.door_init("VELDON.CTL", {});
  t.clock += 600;
  k.door_write("no minutes from the start: the program decides");
  EXPECT_EQ(k.door_time_left(), -10);
}

TEST_F(KitTest, F8TakingTheLastMinutesEndsTheDoorAtOnce) {
  remote("", 5);
  kit->door_init("VELDON.CTL", {});
  kit->door_idle(0, true);
  kit->door_write("still here");
  const size_t mark = io.sent.size();
  io.type_local(kF8);  // the clock stands still: only the sysop's minutes move
  EXPECT_EQ(ends([&] {
              kit->door_idle(0, true);
              kit->door_write("x");
            }),
            kit::kExitOk);
  EXPECT_NE(sent_since(mark).find("Sorry, your time is up! Returning you to the BBS."), std::string::npos);
}

class ShowFile : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    fs::create_directory(dir + "data.d");
    write("data.d/PAGE1.ANS", "\x1b[1;31mANSI page\r\n");
    write("data.d/page1.asc", "ASCII page\r\n");
  }
  void start(const char* graphics) {
    remote("", 60, graphics);
    kit->door_init("VELDON.CTL", {});
  }
};

TEST_F(ShowFile, ExtensionFollowsTheDisplayMode) {
  struct Case {
    const char* graphics;
    const char* expect;
  } cases[] = {{"GR", "ANSI page"}, {"RIP", "ANSI page"}, {"NG", "ASCII page"}, {"7E", "File"}};
  for (const Case& c : cases) {
    kit::TestIo t;
    kit = std::make_unique<kit::Kit>(t);
    remote("", 60, c.graphics);
    kit->door_init("VELDON.CTL", {});
    const size_t mark = t.sent.size();
    kit->door_show_file(dir + "data.d/PAGE1");
    EXPECT_NE(t.sent.substr(mark).find(c.expect), std::string::npos) << c.graphics;
  }
}

// Modes 0 to 5, each with every candidate file there, then with only the
// .ANS and .ASC files: 5 ANSI (not music), 4 music, 3 ANSI, 2 PC
// characters, 1 and 0 the bare name; each mode falls back downwards.
TEST_F(ShowFile, EveryDisplayModeFromZeroToFive) {
  write("data.d/PAGE1.MUS", "music page\r\n");
  write("data.d/PAGE1", "bare page\r\n");
  start("GR");
  const char* ansi = "\x1b[1;31mANSI page";
  const char* all[6] = {"bare page", "bare page", "ASCII page", ansi, "music page", ansi};
  const char* fewer[6] = {"File", "File", "ASCII page", ansi, ansi, ansi};
  for (const auto* expected : {all, fewer}) {
    if (expected == fewer) {
      fs::remove(dir + "data.d/PAGE1.MUS");
      fs::remove(dir + "data.d/PAGE1");
    }
    for (int mode = 0; mode <= 5; ++mode) {
      SCOPED_TRACE("display mode " + std::to_string(mode));
      kit->door_graphics = mode;
      const size_t mark = io.sent.size();
      kit->door_show_file(dir + "data.d/PAGE1");
      EXPECT_EQ(sent_since(mark).find(expected[mode]), 0u) << sent_since(mark);
    }
  }
}

// A thousand screen files shown, missing, or there but unreadable (a
// directory in the place of the first candidate) leave as many descriptors
// open as before.
TEST_F(ShowFile, AThousandFilesLeaveNoDescriptorOpen) {
  start("GR");
  fs::create_directory(dir + "data.d/DIR1.ANS");
  write("data.d/DIR1.ASC", "ASCII under a directory\r\n");
  kit->door_show_file(dir + "data.d/PAGE1");
  const int before = support::open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    size_t mark = io.sent.size();
    kit->door_show_file(dir + "data.d/PAGE1");
    ASSERT_NE(sent_since(mark).find("ANSI page"), std::string::npos);
    mark = io.sent.size();
    kit->door_show_file(dir + "data.d/NONE");
    ASSERT_NE(sent_since(mark).find("missing - please inform sysop"), std::string::npos);
    mark = io.sent.size();
    kit->door_show_file(dir + "data.d/DIR1");
    ASSERT_NE(sent_since(mark).find("ASCII under a directory"), std::string::npos);
  }
  EXPECT_EQ(support::open_descriptors(), before);
}

TEST_F(ShowFile, MissingFileLineNamesWhatItWasHanded) {
  start("GR");
  const size_t mark = io.sent.size();
  kit->door_show_file(dir + "data.d/VHELP7");
  EXPECT_EQ(sent_since(mark), "File " + dir + "data.d/VHELP7 missing - please inform sysop\r\n");
}

// A candidate that is there but cannot be read is named on the local screen
// in one row that keeps the reason (once in the report, however often the
// screen is opened), never to the caller; the next candidate is shown.
TEST_F(ShowFile, UnreadableCandidateIsReportedAndTheNextOneShown) {
  fs::remove(dir + "data.d/PAGE1.ANS");
  fs::create_directory(dir + "data.d/PAGE1.ANS");  // unreadable even for root
  start("GR");
  const size_t mark = io.sent.size();
  kit->door_show_file(dir + "data.d/PAGE1");
  kit->door_show_file(dir + "data.d/PAGE1");
  const std::string got = sent_since(mark);
  EXPECT_NE(got.find("ASCII page"), std::string::npos);
  EXPECT_EQ(got.find("cannot be read"), std::string::npos);
  ASSERT_EQ(io.reports.size(), 1u);
  const std::string line = io.reports[0];
  EXPECT_EQ(line.rfind("File ", 0), 0u) << line;
  EXPECT_NE(line.find("PAGE1.ANS cannot be read: Is a directory"), std::string::npos) << line;
  EXPECT_LE(line.size(), 79u);
  int shown = 0;
  for (int r = 1; r <= 24; ++r) shown += row(r) == line;
  EXPECT_EQ(shown, 2);
}

TEST_F(ShowFile, AnUnreadableOnlyCandidateEndsInTheMissingLine) {
  const std::string deep = "data.d/" + std::string(70, 'd') + "/";
  fs::create_directories(dir + deep + "PAGE1.ANS");
  start("GR");
  kit->door_show_file(dir + deep + "PAGE1.ANS");
  ASSERT_EQ(io.reports.size(), 1u);
  EXPECT_LE(io.reports[0].size(), 79u);
  EXPECT_NE(io.reports[0].find("/PAGE1.ANS cannot be read: Is a directory"), std::string::npos);
  EXPECT_NE(io.sent.find("PAGE1.ANS missing - please inform sysop"), std::string::npos);
}

TEST_F(ShowFile, SentUnchangedThenColourBackToGrey) {
  start("GR");
  kit->door_set_colour(15, 0);
  const size_t mark = io.sent.size();
  kit->door_show_file(dir + "data.d/PAGE1");
  EXPECT_EQ(sent_since(mark), "\x1b[1;31mANSI page\r\n\x1b[0m");
  EXPECT_EQ(kit->current_colour(), (kit::Colour{7, 0}));
  // The local screen interpreted the file: bright red text.
  EXPECT_EQ(kit->local_screen().at(1, 1).attr & 0x0F, 0x0C);
}

TEST_F(ShowFile, AlreadyGreyMeansNothingMoreIsSent) {
  start("GR");
  kit->door_set_colour(7, 0);
  const size_t mark = io.sent.size();
  kit->door_show_file(dir + "data.d/PAGE1.ANS");
  EXPECT_EQ(sent_since(mark), "\x1b[1;31mANSI page\r\n");
}

TEST_F(ShowFile, CtrlKStopsAndOtherKeysAreThrownAway) {
  start("GR");
  kit->door_set_colour(15, 0);
  kit->door_key_waiting();  // sends what is buffered
  const size_t mark = io.sent.size();
  const size_t flushed_mark = io.flushed.size();
  int sent_bytes = 0;
  io.on_wait = [&](kit::TestIo& t) {
    if (++sent_bytes == 3) t.type("z\x0b");
  };
  kit->door_show_file(dir + "data.d/PAGE1");
  const std::string got = sent_since(mark);
  EXPECT_LT(got.size(), 12u);
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");  // the empty line after stopping
  // What the file had sent was still waiting for the link: purged, so the
  // caller gets the empty line alone.
  EXPECT_EQ(got, "\r\n");
  EXPECT_EQ(io.flushed.size(), flushed_mark);  // none of the file went out
  EXPECT_EQ(kit->current_colour(), (kit::Colour{15, 0}));  // not shown completely
  EXPECT_FALSE(kit->door_key_waiting());
}

TEST_F(ShowFile, CtrlSPausesUntilTheNextKey) {
  start("GR");
  io.hangup_when_idle = false;
  int waits = 0;
  io.on_wait = [&](kit::TestIo& t) {
    ++waits;
    if (waits == 2) t.type("\x13");
    if (waits == 5) t.type("g");
  };
  kit->door_show_file(dir + "data.d/PAGE1.ANS");
  EXPECT_NE(io.sent.find("ANSI page"), std::string::npos);
  EXPECT_FALSE(kit->door_key_waiting());  // the key that resumed was taken
}

// While Ctrl-S holds the file, the kit waits for a key and sends nothing;
// the next key lets the rest go out.
TEST_F(ShowFile, CtrlSSendsNothingUntilTheNextKey) {
  start("GR");
  io.hangup_when_idle = false;
  kit->door_key_waiting();
  const size_t mark = io.sent.size();
  int waits = 0, blocking = 0;
  std::vector<size_t> sent_while_held;
  io.on_wait = [&](kit::TestIo& t) {
    if (++waits == 3) t.type("\x13");  // two bytes of the file are out
    if (t.timeouts.back() >= 0.5) {
      sent_while_held.push_back(t.sent.size() - mark);
      if (++blocking == 3) t.type("g");
    }
  };
  kit->door_show_file(dir + "data.d/PAGE1.ANS");
  ASSERT_EQ(sent_while_held.size(), 3u);
  for (size_t n : sent_while_held) EXPECT_EQ(n, 2u);
  EXPECT_EQ(sent_since(mark), "\x1b[1;31mANSI page\r\n");
}

// The sysop's console shows what the caller's screen holds at every pause,
// the second pause as well as the first.
TEST_F(ShowFile, EachCtrlSPauseShowsTheNewerTextOnTheConsole) {
  write("data.d/LONG.ASC", "first part\r\nsecond part\r\nthird part\r\n");
  remote("CONSOLE /dev/null\r\n");
  kit->door_init("VELDON.CTL", {});
  ASSERT_TRUE(io.has_console());
  io.hangup_when_idle = false;
  const size_t file_start = io.sent.size();
  std::vector<std::string> shown_at_pause;
  size_t console_mark = 0;
  int waits = 0;
  io.on_wait = [&](kit::TestIo& t) {
    ++waits;
    const std::string out = t.sent.substr(file_start);
    if (t.timeouts.back() >= 0.5) {  // held by Ctrl-S
      shown_at_pause.push_back(t.console_bytes.substr(console_mark));
      console_mark = t.console_bytes.size();
      t.type("g");
      return;
    }
    // Pause once after each of the first two lines is out.
    if ((out == "first part\r\n" && shown_at_pause.empty()) ||
        (out == "first part\r\nsecond part\r\n" && shown_at_pause.size() == 1))
      t.type("\x13");
  };
  kit->door_show_file(dir + "data.d/LONG.ASC");
  ASSERT_EQ(shown_at_pause.size(), 2u);
  EXPECT_NE(shown_at_pause[0].find("first part"), std::string::npos);
  EXPECT_NE(shown_at_pause[1].find("second part"), std::string::npos)
      << "the console still showed the first pause's text";
  EXPECT_EQ(kit->local_screen().row_utf8(2).substr(0, 11), "second part");
}

}  // namespace

namespace {

TEST_F(KitTest, AFloodOfTypedAheadKeysArrivesWholeWithTheQueueBounded) {
  remote();
  kit->door_init("VELDON.CTL", {});
  std::string typed;
  for (int i = 0; i < 100000; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  typed += "\r";
  io.type(typed);
  std::string got;
  while (kit->door_key_waiting()) got.push_back(static_cast<char>(kit->door_read_key()));
  EXPECT_EQ(got.size(), typed.size());
  EXPECT_EQ(got, typed);  // in order, the last Enter included
  // The link is read only into the room the queue has left.
  EXPECT_EQ(io.most_delivered, 4096u);
  EXPECT_TRUE(io.caller_keys.empty());
}

}  // namespace
