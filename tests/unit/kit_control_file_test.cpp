#include "kit/bbsfiles/control_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kit::ControlSettings;

// Returns the settings even when the text is refused, so a caller can check what a bad line left
// behind. As expect_ok is compared here, a bare call with no further check is a test too.
ControlSettings apply_ctl(const std::string& text, bool expect_ok = true) {
  ControlSettings s;
  EXPECT_EQ(kit::apply_control_text(text, s), expect_ok) << text;
  return s;
}

TEST(ControlFile, CommentsAndWordSeparation) {
  // An empty text gives kLocalLogon, so in this table that value means the line had no effect. The
  // rows also show that an unknown keyword is skipped without failing the text.
  struct Case {
    const char* text;
    int bbs_type;
  } cases[] = {
      {"BBSTYPE QUICK", kit::kQuick},
      {"bbstype quick", kit::kQuick},
      {"  BBSTYPE   Quick  ", kit::kQuick},
      {";BBSTYPE QUICK", kit::kLocalLogon},
      {" ;BBSTYPE QUICK", kit::kLocalLogon},   // ';' as the second character
      {"X;BBSTYPE QUICK", kit::kLocalLogon},   // so is this one
      {"BBSTYPE\tQUICK", kit::kLocalLogon},    // a tab does not separate: unknown keyword
      {"BBSTYPEQUICK", kit::kLocalLogon},
      {"", kit::kLocalLogon},
      {"FROBNICATE 12\r\nBBSTYPE RBBS", kit::kRbbs},  // unknown keywords are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(apply_ctl(c.text).bbs_type, c.bbs_type) << c.text;
}

TEST(ControlFile, EveryBbsTypeAndInvalidOnes) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"LOCAL", kit::kLocalLogon}, {"QUICK", kit::kQuick},       {"PCB12", kit::kPcb12},
      {"WWIV", kit::kWwiv},        {"PCB15", kit::kPcb15},       {"RBBS", kit::kRbbs},
      {"PHOENIX", kit::kPhoenix},  {"DORINFO1", kit::kDorinfo1}, {"PCB14", kit::kPcb14},
      {"DOORSYS", kit::kDoorSys},  {"SPITFIRE", kit::kSpitfire}, {"2AM", kit::kTwoAm},
      {"TRIBBS", kit::kTribbs},    {"local", kit::kLocalLogon},
  };
  // The first line sets another type because LOCAL is also the default: without it, a LOCAL line
  // that did nothing would pass.
  for (const auto& c : cases)
    EXPECT_EQ(apply_ctl("BBSTYPE DOORSYS\nBBSTYPE " + std::string(c.name)).bbs_type, c.code) << c.name;

  // A valid line after the bad one must not hide the failure. "ONN" and "QUICKBBS" show that a
  // value has to match as a whole word, not by its beginning.
  for (const char* bad : {"BBSTYPE MAXIMUS", "BBSTYPE", "BBSTYPE QUICKBBS", "STATUS MAYBE", "STATUS", "STATUS ONN"})
    apply_ctl(std::string("BBSTYPE QUICK\r\n") + bad + "\r\nBBSTYPE RBBS\r\n", false);

  EXPECT_FALSE(apply_ctl("STATUS off").status_line);
  EXPECT_TRUE(apply_ctl("STATUS OFF\nSTATUS On").status_line);
}

TEST(ControlFile, ValueTextKeepsCaseAndIsCut) {
  const std::string long_name(100, 'n');
  // Spaces around a value go, those inside it stay. The last name is cut to 30 characters and the
  // board name to 80, which is the 4 of "The " and 76 of the n's.
  auto s = apply_ctl("SYSOPFIRST   Jean Luc  \r\nSYSOPLAST " + long_name + "\r\nBBSNAME   The " + long_name +
                 "\r\nPAUSECODE <More>\r\n");
  EXPECT_EQ(s.sysop_first, "Jean Luc");
  EXPECT_EQ(s.sysop_last, std::string(30, 'n'));
  EXPECT_EQ(s.bbs_name, "The " + std::string(76, 'n'));
  EXPECT_EQ(s.pause_code, "<More>");

  // A blank value clears the name rather than keeping the built-in one.
  EXPECT_EQ(apply_ctl("SYSOPFIRST").sysop_first, "");
}

TEST(ControlFile, ConsoleDeviceIsTakenWholeUpToTheLineLimit) {
  EXPECT_EQ(apply_ctl("console  /dev/pts/Console7 ").console_device, "/dev/pts/Console7");
  // A path is not cut to the 80 characters of other value texts, but a line
  // is at most 255 characters.
  const std::string path = "/dev/" + std::string(300, 'p');
  // "CONSOLE " takes 8 of the line's 255 characters, so 247 are left for the path.
  EXPECT_EQ(apply_ctl("CONSOLE " + path).console_device, path.substr(0, 255 - 8));
}

TEST(ControlFile, LogFileIsAPathTakenWhole) {
  EXPECT_EQ(apply_ctl("").log_file, "");
  EXPECT_EQ(apply_ctl("logfile   /var/log/VeLDoN/Pub Chat.log  ").log_file, "/var/log/VeLDoN/Pub Chat.log");
  const std::string path = "/var/log/" + std::string(200, 'l');
  EXPECT_EQ(apply_ctl("LOGFILE " + path).log_file, path);
  // A bad line before it does not keep the log from taking the error.
  kit::ControlSettings s;
  std::string why;
  // The text is refused, but the line after the bad one is still applied.
  EXPECT_FALSE(kit::apply_control_text("BBSTYPE NONE\r\nLOGFILE /tmp/v.log\r\n", s, &why));
  EXPECT_EQ(s.log_file, "/tmp/v.log");
  EXPECT_EQ(why, "line 1: BBSTYPE \"NONE\" is not one of LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS, PHOENIX, DORINFO1, "
                 "PCB14, DOORSYS, SPITFIRE, 2AM, TRIBBS, DOOR32");
  // A word of the file is shown without its control bytes, and not at any length.
  EXPECT_FALSE(kit::apply_control_text("STATUS \x1b[2J" + std::string(40, 'x') + "\r\n", s, &why));
  // The ESC byte is shown as a dot and the word in capitals. Of its 44 characters 30 are shown,
  // ".[2J" and 26 of the x's; the dots after them mark the cut.
  EXPECT_EQ(why, "line 1: STATUS \".[2J" + std::string(26, 'X') + "...\" is not ON or OFF");
}

TEST(ControlFile, OverlongLineIsCutAt255) {
  // The value word starts beyond character 255: nothing is left of it.
  EXPECT_EQ(apply_ctl("MAXTIME" + std::string(250, ' ') + "30").max_time, 0);
  // The keyword's 7 characters and 246 spaces put "30" at characters 254 and 255, the last that
  // count. One more space pushes the 0 out and leaves 3.
  EXPECT_EQ(apply_ctl("MAXTIME" + std::string(246, ' ') + "30").max_time, 30);
  EXPECT_EQ(apply_ctl("MAXTIME" + std::string(247, ' ') + "30").max_time, 3);
}

TEST(ControlFile, Numbers) {
  // A word counts only if all of it is a number, so "12x" is 0 and not 12. A dollar sign means hex
  // and follows the minus sign: "-$10" is -16. One above 4294967295 gives 0 instead of wrapping or
  // clamping.
  struct Case {
    const char* word;
    int64_t value;
  } cases[] = {
      {"30", 30},  {"+30", 30},     {"-5", -5},  {"$1F", 31},         {"$1f", 31},     {"-$10", -16},
      {"12x", 0},  {"", 0},         {"$", 0},    {"-", 0},            {"0x10", 0},     {"$G", 0},
      {"4294967295", 4294967295LL}, {"4294967296", 0}, {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::control_number(c.word), c.value) << c.word;
}

TEST(ControlFile, NumberKeywordsClampToTheirFields) {
  auto s = apply_ctl(
      "MAXTIME 30\nLOCKBAUD 115200\nSTATFORE 14\nSTATBACK $4\nCOMPORT 2\n");
  EXPECT_EQ(s.max_time, 30);
  EXPECT_EQ(s.lock_baud, 115200u);
  EXPECT_EQ(s.stat_fore, 14);
  EXPECT_EQ(s.stat_back, 4);
  EXPECT_EQ(s.com_port, 2);

  // A readable number that does not fit moves to the nearest end of its field: 70000 to 32767, 300
  // to 255, the negative ones to 0. The text is still accepted.
  s = apply_ctl("MAXTIME 70000\nLOCKBAUD -1\nSTATFORE 300\nCOMPORT -3\n");
  EXPECT_EQ(s.max_time, 32767);
  EXPECT_EQ(s.lock_baud, 0u);
  EXPECT_EQ(s.stat_fore, 255);
  EXPECT_EQ(s.com_port, 0);

  // A word that is not a number reads as 0.
  EXPECT_EQ(apply_ctl("MAXTIME lots").max_time, 0);
}

TEST(ControlFile, Ports) {
  // The digit in the keyword counts from 1 and the arrays from 0, so PORT2 fills index 1.
  // Addresses are hex with or without the dollar sign. PORT5 and a bare PORT do not make the text
  // fail.
  auto s = apply_ctl("PORT2 2F8 3\r\nPORT4 $2e8 5\r\nport1 3f8 11\r\nPORT3 XYZ\r\nPORT5 100 9\r\nPORT 100 9\r\n");
  EXPECT_EQ(s.port_address[1], 0x2F8);
  EXPECT_EQ(s.port_irq[1], 3);
  EXPECT_EQ(s.port_address[3], 0x2E8);
  EXPECT_EQ(s.port_irq[3], 5);
  EXPECT_EQ(s.port_address[0], 0x3F8);
  EXPECT_EQ(s.port_irq[0], 11);
  // Unreadable words read as 0.
  EXPECT_EQ(s.port_address[2], 0);
  EXPECT_EQ(s.port_irq[2], 0);
  // The irq is decimal: "10" is ten, not sixteen.
  EXPECT_EQ(apply_ctl("PORT1 3F8 10").port_irq[0], 10);
}

TEST(ControlFile, SwitchesAndLastKeywordWins) {
  // FOSSIL comes after DIGI and switches it off: the order of the lines decides.
  auto s = apply_ctl("MONO\nDIGI\nFOSSIL\nCOLOR1\nBBSTYPE QUICK\nBBSTYPE PCB14\nMAXTIME 10\nMAXTIME 20\n");
  EXPECT_FALSE(s.colour);
  EXPECT_TRUE(s.fossil);
  EXPECT_FALSE(s.digi);
  EXPECT_TRUE(s.color1);
  EXPECT_EQ(s.bbs_type, kit::kPcb14);
  EXPECT_EQ(s.max_time, 20);

  s = apply_ctl("FOSSIL\nXFOSSIL\n");
  EXPECT_TRUE(s.fossil);
  EXPECT_TRUE(s.xfossil);
  s = apply_ctl("XFOSSIL\nDIGI\nMONO\nCOLOR\n");
  EXPECT_TRUE(s.digi);
  EXPECT_FALSE(s.fossil);
  EXPECT_FALSE(s.xfossil);
  EXPECT_TRUE(s.colour);
}

// An editor may save the file with a UTF-8 byte-order mark.
TEST(ControlFile, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  kit::ControlSettings s;
  std::string why;
  EXPECT_TRUE(kit::apply_control_text(bom + "BBSTYPE DOORSYS\r\nSTATUS OFF\r\n", s, &why)) << why;
  EXPECT_EQ(s.bbs_type, kit::kDoorSys);
  EXPECT_FALSE(s.status_line);
  // The only keyword line of the file, behind the mark: not a damaged file.
  EXPECT_FALSE(kit::control_text_is_damaged(bom + "BBSTYPE DOORSYS\r\n"));
  // Only at the start: elsewhere it is part of a keyword the door does not know.
  kit::ControlSettings t;
  EXPECT_TRUE(kit::apply_control_text("BBSTYPE DOORSYS\r\n" + bom + "STATUS OFF\r\n", t, &why));
  EXPECT_TRUE(t.status_line);
}

TEST(ControlFile, LineEndsAndCtrlZ) {
  EXPECT_EQ(apply_ctl("MAXTIME 5\rBBSTYPE WWIV\r").bbs_type, kit::kWwiv);
  EXPECT_EQ(apply_ctl("MAXTIME 5\nBBSTYPE WWIV").bbs_type, kit::kWwiv);
  // The literal is split after \x1a because the B that follows is a hex digit and would be read as
  // part of the escape.
  auto s = apply_ctl("MAXTIME 5\r\nBBSTYPE WWIV\r\n\x1a" "BBSTYPE RBBS\r\n");
  EXPECT_EQ(s.bbs_type, kit::kWwiv);
  EXPECT_EQ(s.max_time, 5);
  // After Ctrl-Z nothing counts, not even an invalid value.
  apply_ctl("BBSTYPE WWIV\x1a\r\nBBSTYPE NONSENSE\r\n");
}

TEST(CommandLine, Switches) {
  auto c = kit::parse_command_line({"3", "/n5", "/m2", "/b38400", "/C2", "/e", "/r", "/v", "/w", "/x", "plain"});
  EXPECT_EQ(c.first_argument, "3");
  EXPECT_EQ(c.node, 5);
  EXPECT_EQ(c.suffix, "2");
  EXPECT_EQ(c.lock_baud, 38400u);
  EXPECT_EQ(c.com_port, 2);
  EXPECT_TRUE(c.rip);
  EXPECT_TRUE(c.local_display_off);
  EXPECT_TRUE(c.keep_dos5_network);
  EXPECT_FALSE(c.local);
  EXPECT_FALSE(c.maintenance);

  EXPECT_TRUE(kit::parse_command_line({"/L"}).local);
  EXPECT_TRUE(kit::parse_command_line({"/f"}).maintenance);
  EXPECT_TRUE(kit::parse_command_line({"/H"}).maintenance);
  // The suffix is put in capitals and cut to two characters.
  EXPECT_EQ(kit::parse_command_line({"/mabc"}).suffix, "AB");
  EXPECT_EQ(kit::parse_command_line({"/N3", "/N7"}).node, 7);

  const auto none = kit::parse_command_line({});
  EXPECT_EQ(none.first_argument, "");
  EXPECT_FALSE(none.node);
  EXPECT_EQ(none.drop_dir, "");
}

TEST(CommandLine, NumbersThatAreNotNumbersLeaveTheSwitchUnset) {
  auto c = kit::parse_command_line({"/N", "/Nx", "/B9600baud", "/C", "/"});
  EXPECT_FALSE(c.node);
  EXPECT_FALSE(c.lock_baud);
  EXPECT_FALSE(c.com_port);
  // The first argument is kept as it stands, even when it is a switch.
  EXPECT_EQ(c.first_argument, "/N");
  // Out of the field's range: clamped.
  EXPECT_EQ(kit::parse_command_line({"/C999"}).com_port, 255);
  EXPECT_EQ(kit::parse_command_line({"/N$A"}).node, 10);
  // Too many digits to read: a node all the same, outside every table.
  for (const char* sw : {"/N99999999999", "/N$FFFFFFFFFF", "/N-99999999999"}) {
    const auto huge = kit::parse_command_line({sw});
    ASSERT_TRUE(huge.node) << sw;
    // The exact number is left open: it must only not pass for a node from 0 to 9.
    EXPECT_TRUE(*huge.node > 9 || *huge.node < 0) << sw;
  }
}

TEST(CommandLine, DropDirectoryKeepsItsCase) {
  struct Case {
    const char* arg;
    const char* dir;
  } cases[] = {
      {"/P/home/Bbs/Node1", "/home/Bbs/Node1/"},
      {"/p/home/bbs/", "/home/bbs/"},
      {"/Prelative", "relative/"},
      {"/P", ""},  // no path: the current directory, not the root
  };
  // A slash is added unless the path already ends in one. An empty path has to stay empty, as a
  // slash alone would be the root.
  for (const auto& c : cases) EXPECT_EQ(kit::parse_command_line({c.arg}).drop_dir, c.dir) << c.arg;
}

TEST(CommandLine, ControlFileName) {
  struct Case {
    const char* passed;
    const char* suffix;
    const char* name;
  } cases[] = {
      {"VELDON.CTL", "2", "VELDON2.CTL"},
      {"VELDON.CTL", "", "VELDON.CTL"},
      {"VELDON.CTL", "AB", "VELDONAB.CTL"},
      {"/etc/bbs.d/VELDON.CTL", "3", "/etc/bbs.d/VELDON3.CTL"},
      {"conf.d/VELDON", "3", "conf.d/VELDON3"},
      {"A.B.CTL", "1", "A.B1.CTL"},
  };
  // The suffix goes before the last dot of the file name. A dot in a directory does not count, so
  // "conf.d/VELDON" gets it at the end.
  for (const auto& c : cases) EXPECT_EQ(kit::control_file_name(c.passed, c.suffix), c.name) << c.passed;
}

}  // namespace

namespace {

TEST(ControlFile, NodeOffsetForAPubSharedWithOtherBoards) {
  struct Case {
    const char* text;
    bool ok;
    int offset;
  } cases[] = {
      {"", true, 0},
      {"NODEOFFSET 4", true, 4},
      {"nodeoffset 0", true, 0},
      {"NodeOffset $A", true, 10},  // too large for any node: refused with the node later
      {"NODEOFFSET 99999", true, 1000},
      {"NODEOFFSET 4\r\nNODEOFFSET 2", true, 2},
      {"NODEOFFSET -1", false, 0},
      {"NODEOFFSET four", false, 0},
      {"NODEOFFSET", false, 0},
  };
  // MAXTIME reads a bad word as 0, but this keyword refuses the text for a negative number or a
  // word that is no number, and the offset stays 0. A number that is too large is accepted and
  // clamped to 1000.
  for (const auto& c : cases) EXPECT_EQ(apply_ctl(c.text, c.ok).node_offset, c.offset) << c.text;
  // A control file of this keyword alone is a control file.
  EXPECT_FALSE(kit::control_text_is_damaged("NODEOFFSET 4\r\n"));
}

TEST(ControlFile, NodeOffsetAnyAsksForASeatAndTheLastLineWins) {
  struct Case {
    const char* text;
    bool ok;
    bool any;
    int offset;
  } cases[] = {
      {"", true, false, 0},
      {"NODEOFFSET ANY", true, true, 0},
      {"nodeoffset any", true, true, 0},
      {"NODEOFFSET 4\r\nNODEOFFSET ANY", true, true, 0},
      {"NODEOFFSET ANY\r\nNODEOFFSET 4", true, false, 4},
      {"NODEOFFSET ANYWHERE", false, false, 0},
      {"NODEOFFSET ANY\r\nNODEOFFSET -1", false, true, 0},  // a bad line changes nothing
  };
  for (const auto& c : cases) {
    const ControlSettings s = apply_ctl(c.text, c.ok);
    EXPECT_EQ(s.seat_at_entry, c.any) << c.text;
    EXPECT_EQ(s.node_offset, c.offset) << c.text;
  }
  EXPECT_FALSE(kit::control_text_is_damaged("NODEOFFSET ANY\r\n"));
  ControlSettings s;
  std::string why;
  EXPECT_FALSE(kit::apply_control_text("BBSTYPE DOORSYS\r\nNODEOFFSET some", s, &why));
  EXPECT_EQ(why, "line 2: NODEOFFSET \"SOME\" is not a whole number of 0 or more, or ANY");
}

}  // namespace
