#include "kit/bbsfiles/dropfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/bbsfiles/control_file.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

using support::TempDir;


// A text drop file with the given 1-based lines set, the others empty.
std::string text_file(size_t count, std::vector<std::pair<size_t, std::string>> set, const char* eol = "\r\n") {
  // The line numbers in set must lie between 1 and count: n - 1 is used unchecked, and a 0 would
  // wrap round to a huge index.
  std::vector<std::string> lines(count);
  for (auto& [n, v] : set) lines[n - 1] = v;
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

std::string dorinfo(const std::string& port, const std::string& g, const std::string& minutes) {
  return text_file(13, {{1, "Test BBS"}, {2, "SYS"}, {3, "OP"}, {4, port}, {5, "2400 BAUD,N,8,1"},
                        {6, "0"}, {7, "JOHN"}, {8, "DOE"}, {9, "Springfield"}, {10, g}, {11, "30"},
                        {12, minutes}, {13, "-1"}});
}

TEST(DropFiles, DorinfoName) {
  struct Case {
    int node;
    const char* name;
  } cases[] = {{1, "DORINFO1.DEF"}, {9, "DORINFO9.DEF"},   {0, "DORINFO0.DEF"},
               {10, "DORINFOA.DEF"}, {35, "DORINFOZ.DEF"}, {36, "DORINFO36.DEF"}};
  // From 10 on the node is a single letter, which keeps the name at eight characters: 10 is A and
  // 35 is Z. At 36 the letters have run out and the plain number is used.
  for (const auto& c : cases) EXPECT_EQ(kit::dorinfo_name(c.node), c.name);
}

TEST(DropFiles, DorinfoFields) {
  auto r = kit::parse_dorinfo(dorinfo("COM2:", "1", " 45 "), kit::kQuick, false);
  ASSERT_TRUE(r.info.has_value());
  EXPECT_EQ(r.info->first_name, "JOHN");
  EXPECT_EQ(r.info->last_name, "DOE");
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->com_port, 2);
  EXPECT_EQ(r.info->speed, 2400);
  EXPECT_EQ(r.info->minutes, 45);
  EXPECT_FALSE(r.info->node);

  for (const char* port : {"COM0", "COM0:", "0", "com0"}) {
    r = kit::parse_dorinfo(dorinfo(port, "1", "45"), kit::kQuick, false);
    EXPECT_TRUE(r.info->local) << port;
    EXPECT_EQ(r.info->speed, 0) << port;
  }
  EXPECT_FALSE(kit::parse_dorinfo(dorinfo("COM1", "1", "45"), kit::kQuick, false).info->local);
}

TEST(DropFiles, DorinfoGraphicsNumbering) {
  struct Case {
    int code;
    bool color1;
    const char* g;
    int mode;
  } cases[] = {
      {kit::kRbbs, false, "0", 1},     {kit::kRbbs, false, "2", 3},     {kit::kRbbs, true, "1", 3},
      {kit::kQuick, false, "0", 2},    {kit::kQuick, false, "1", 3},    {kit::kQuick, true, "1", 3},
      {kit::kDorinfo1, false, "2", 4}, {kit::kPhoenix, false, "1", 3},  {kit::kQuick, false, "9", 5},
      {kit::kRbbs, false, "-7", 0},    {kit::kQuick, false, "x", 2},    {kit::kQuick, false, "99999999999", 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::parse_dorinfo(dorinfo("COM1", c.g, "10"), c.code, c.color1).info->graphics, c.mode)
        << c.code << " " << c.color1 << " " << c.g;
}

TEST(DropFiles, TextLineEndsCtrlZAndMissingLines) {
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    const std::string text = text_file(13, {{4, "COM1"}, {7, "ANN"}, {8, "LEE"}, {12, "77"}}, eol);
    auto r = kit::parse_dorinfo(text, kit::kQuick, false);
    EXPECT_EQ(r.info->first_name, "ANN");
    EXPECT_EQ(r.info->minutes, 77);
  }
  // Ctrl-Z ends the file: line 12 is missing and reads as 0.
  auto cut = text_file(13, {{4, "COM1"}, {7, "ANN"}, {12, "77"}});
  cut.insert(cut.find("77"), "\x1a");
  EXPECT_EQ(kit::parse_dorinfo(cut, kit::kQuick, false).info->minutes, 0);
  // An empty file reads as all lines empty.
  auto r = kit::parse_dorinfo("", kit::kQuick, false);
  EXPECT_TRUE(r.info.has_value());
  EXPECT_EQ(r.info->first_name, "");
  EXPECT_TRUE(r.info->local);
}

TEST(DropFiles, MinutesSaturate) {
  EXPECT_EQ(kit::parse_dorinfo(dorinfo("COM1", "1", "99999999999999"), kit::kQuick, false).info->minutes, 32767);
  EXPECT_EQ(kit::parse_dorinfo(dorinfo("COM1", "1", "-99999999999999"), kit::kQuick, false).info->minutes, -32768);
  EXPECT_EQ(kit::parse_door_sys(text_file(52, {{19, "100000"}})).info->minutes, 32767);
}

// Microsoft Binary Format single, built from the value's binary exponent.
std::string mbf(double v) {
  // Zero needs its own branch. For it frexp gives 0 and an exponent of 0, and the code below would
  // store the exponent byte 128, which stands for one half.
  if (v == 0) return std::string(4, '\0');
  int e = 0;
  // For 10 this gives m = 0.625 and e = 4, and mant becomes 0xA00000. As m is at least one half,
  // the top one of the 24 bits is set for every value that gets here.
  const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  const auto mant = static_cast<uint32_t>(std::ldexp(m, 24));
  std::string b(4, '\0');
  b[0] = static_cast<char>(mant & 0xFF);
  b[1] = static_cast<char>((mant >> 8) & 0xFF);
  // The top mantissa bit is known to be 1, so it is not stored and the sign takes its place: the
  // 0xA0 of 10 becomes 0x20, and for -10 it is 0xA0 again.
  b[2] = static_cast<char>(((mant >> 16) & 0x7F) | (v < 0 ? 0x80 : 0));
  // The exponent is stored with 128 added: 4 becomes 0x84 for the value 10. For 1, which is 0.5
  // times 2, it is 0x81.
  b[3] = static_cast<char>(e + 128);
  return b;
}

// Overwrites bytes in place, so the offsets of later fields hold as long as the new bytes end
// inside the file. Past its end the string would grow.
void put(std::string& file, size_t at, const std::string& bytes) { file.replace(at, bytes.size(), bytes); }

// logon and at_door are seconds since midnight, allowed is a length in seconds. The minutes left
// are worked out from all three.
std::string pcboard12(const std::string& speed, const std::string& gr, double logon, double allowed,
                      double at_door) {
  std::string f(128, ' ');
  put(f, 10, speed);
  put(f, 14, "MARY ANN SMITH           ");
  put(f, 41, "MARY           ");
  put(f, 56, gr);
  put(f, 72, mbf(logon));
  put(f, 76, mbf(allowed));
  put(f, 80, mbf(at_door));
  return f;
}

TEST(DropFiles, MbfEncodingOfTheFixturesIsTheKnownOne) {
  // The explicit length keeps the zero bytes. Without it the literal would end at the first of
  // them and the string would be empty.
  EXPECT_EQ(mbf(1.0), std::string("\x00\x00\x00\x81", 4));
  EXPECT_EQ(mbf(10.0), std::string("\x00\x00\x20\x84", 4));
  EXPECT_EQ(mbf(-10.0), std::string("\x00\x00\xa0\x84", 4));
}

TEST(DropFiles, Pcboard12) {
  auto r = kit::parse_pcboard12(pcboard12("2400", "-1", 36000, 3600, 36600));
  ASSERT_TRUE(r.info.has_value());
  EXPECT_EQ(r.info->first_name, "MARY");
  EXPECT_EQ(r.info->last_name, "ANN SMITH");
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->speed, 2400);
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_EQ(r.info->minutes, 50);
  EXPECT_FALSE(r.info->node);

  r = kit::parse_pcboard12(pcboard12("Loca", " 0", 1000.5, 90, 1000.5));
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->graphics, 2);
  EXPECT_EQ(r.info->minutes, 1);  // 90 seconds: rounded down

  // Gone over midnight: 800 seconds passed, not minus a day.
  EXPECT_EQ(kit::parse_pcboard12(pcboard12("9600", "-1", 86000, 3600, 400)).info->minutes, 46);
  // More time used than allowed: negative, rounded down.
  EXPECT_EQ(kit::parse_pcboard12(pcboard12("9600", "-1", 100, 60, 190)).info->minutes, -1);
  // Huge exponents saturate instead of overflowing.
  std::string huge = pcboard12("9600", "-1", 0, 0, 0);
  put(huge, 76, std::string("\xff\xff\x7f\xff", 4));
  EXPECT_EQ(kit::parse_pcboard12(huge).info->minutes, 32767);
}

TEST(DropFiles, BinaryFilesShorterThanTheirLayout) {
  const std::string full = pcboard12("2400", "-1", 36000, 3600, 36600);
  for (size_t len : {0, 1, 20, 50, 75, 83}) {
    auto r = kit::parse_pcboard12(full.substr(0, len));
    EXPECT_TRUE(r.info.has_value());
    EXPECT_GE(r.info->graphics, 0);
  }
  EXPECT_EQ(kit::parse_pcboard12(full.substr(0, 50)).info->first_name, "MARY");  // cut inside the field

  auto r = kit::parse_pcboard14(std::string(100, 'x'));
  EXPECT_TRUE(r.info.has_value());
  EXPECT_FALSE(r.info->node);  // the file ends before the node byte
  EXPECT_EQ(r.info->minutes, 0);
}

std::string pcboard14(char graphics, const std::string& speed, int16_t minutes, uint8_t node, char port) {
  std::string f(128, ' ');
  f[11] = graphics;
  put(f, 18, speed);
  put(f, 25, "PETE           ");
  // The full name is padded with zero bytes and the first name with spaces, so the reader has to
  // drop both kinds.
  put(f, 84, std::string("PETE VAN DYKE") + std::string(12, '\0'));
  // The low byte comes first. The cast to uint16_t keeps the bits of a negative number: -5 is
  // 0xFFFB and is stored as FB, then FF.
  f[109] = static_cast<char>(static_cast<uint16_t>(minutes) & 0xFF);
  f[110] = static_cast<char>(static_cast<uint16_t>(minutes) >> 8);
  f[111] = static_cast<char>(node);
  f[125] = port;
  return f;
}

TEST(DropFiles, Pcboard14) {
  auto r = kit::parse_pcboard14(pcboard14('Y', "14400", 300, 4, '2'));
  ASSERT_TRUE(r.info.has_value());
  EXPECT_EQ(r.info->first_name, "PETE");
  EXPECT_EQ(r.info->last_name, "VAN DYKE");
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->speed, 14400);
  EXPECT_EQ(r.info->minutes, 300);
  EXPECT_EQ(r.info->node, 4);
  EXPECT_EQ(r.info->com_port, 2);

  r = kit::parse_pcboard14(pcboard14('7', "Local", -5, 200, 'x'));
  EXPECT_EQ(r.info->graphics, 0);
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->minutes, -5);
  EXPECT_EQ(r.info->node, 200);  // out of range: the door refuses it, not the reader
  EXPECT_EQ(r.info->com_port, 0);
  EXPECT_EQ(kit::parse_pcboard14(pcboard14('N', "2400", 1, 1, '0')).info->graphics, 2);
}

TEST(DropFiles, ChainTxt) {
  auto r = kit::parse_chain_txt(
      text_file(32, {{2, "Zaphod B"}, {3, "Real Name"}, {14, "1"}, {15, "1"}, {16, "5430.75"}, {20, "28800"}, {21, "3"}}));
  EXPECT_EQ(r.info->first_name, "Zaphod");
  EXPECT_EQ(r.info->last_name, "B");
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->minutes, 90);
  EXPECT_EQ(r.info->speed, 28800);
  EXPECT_EQ(r.info->com_port, 3);

  r = kit::parse_chain_txt(text_file(32, {{3, "Arthur  Philip Dent"}, {14, "0"}, {15, "0"}, {16, "-0.5"}}));
  EXPECT_EQ(r.info->first_name, "Arthur");
  EXPECT_EQ(r.info->last_name, "Philip Dent");
  EXPECT_EQ(r.info->graphics, 1);
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->minutes, -1);
}

TEST(DropFiles, DoorSysBothForms) {
  const std::vector<std::pair<size_t, std::string>> fields = {
      {1, "COM1:"}, {2, "38400"}, {4, "3"}, {10, "Ford Prefect"}, {18, "3600"}, {19, "60"}, {20, "GR"}};
  for (size_t count : {31, 52}) {
    auto r = kit::parse_door_sys(text_file(count, fields));
    EXPECT_EQ(r.info->first_name, "Ford") << count;
    EXPECT_EQ(r.info->last_name, "Prefect");
    EXPECT_FALSE(r.info->local);
    EXPECT_EQ(r.info->com_port, 1);
    EXPECT_EQ(r.info->speed, 38400);
    EXPECT_EQ(r.info->node, 3);
    EXPECT_EQ(r.info->minutes, 60);
    EXPECT_EQ(r.info->graphics, 3);
  }
  struct Case {
    const char* g;
    int mode;
  } modes[] = {{"GR", 3}, {"rip", 5}, {"NG", 2}, {"7E", 0}, {"", 2}, {"ANSI", 2}};
  for (const auto& m : modes) EXPECT_EQ(kit::parse_door_sys(text_file(52, {{20, m.g}})).info->graphics, m.mode) << m.g;

  auto local = kit::parse_door_sys(text_file(52, {{1, "COM0:"}, {4, ""}}));
  EXPECT_TRUE(local.info->local);
  EXPECT_FALSE(local.info->node);  // a blank node field does not mean node 0
  EXPECT_EQ(kit::parse_door_sys(text_file(52, {{4, "0"}})).info->node, 0);
}

TEST(DropFiles, Sfdoors) {
  auto r = kit::parse_sfdoors(
      text_file(32, {{2, "Trillian Astra"}, {4, "Trillian"}, {5, "9600"}, {6, "2"}, {7, "25"}, {10, "TRUE"}, {24, "6"}}));
  EXPECT_EQ(r.info->first_name, "Trillian");
  EXPECT_EQ(r.info->last_name, "Astra");
  EXPECT_FALSE(r.info->local);
  EXPECT_EQ(r.info->com_port, 2);
  EXPECT_EQ(r.info->minutes, 25);
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_EQ(r.info->node, 6);

  r = kit::parse_sfdoors(text_file(23, {{5, "0"}, {10, "FALSE"}}));
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->graphics, 2);
  EXPECT_FALSE(r.info->node);  // no line 24
  EXPECT_FALSE(kit::parse_sfdoors(text_file(32, {{24, "-1"}})).info->node);
  EXPECT_FALSE(kit::parse_sfdoors(text_file(32, {{24, "none"}})).info->node);
}

TEST(DropFiles, Jumper) {
  struct Case {
    const char* pc;
    const char* ansi;
    int mode;
  } cases[] = {{"TRUE", "TRUE", 3}, {"FALSE", "TRUE", 3}, {"TRUE", "FALSE", 2}, {"FALSE", "FALSE", 1}, {"", "", 1}};
  for (const auto& c : cases) {
    auto r = kit::parse_jumper(text_file(17, {{3, "Marvin Android"}, {5, "Marvin"}, {6, "Android"}, {8, "15"},
                                              {9, "1"}, {10, "2400"}, {15, c.pc}, {16, c.ansi}}));
    EXPECT_EQ(r.info->graphics, c.mode) << c.pc << " " << c.ansi;
    EXPECT_EQ(r.info->first_name, "Marvin");
    EXPECT_EQ(r.info->last_name, "Android");
    EXPECT_EQ(r.info->minutes, 15);
    EXPECT_FALSE(r.info->local);
    EXPECT_FALSE(r.info->node);
  }
  EXPECT_TRUE(kit::parse_jumper(text_file(17, {{9, "0"}, {10, "2400"}})).info->local);
  EXPECT_TRUE(kit::parse_jumper(text_file(17, {{9, "1"}, {10, "0"}})).info->local);
}

TEST(DropFiles, Tribbs) {
  auto r = kit::parse_tribbs(
      text_file(18, {{2, "Slarti Bartfast"}, {6, "Y"}, {7, "42"}, {10, "2"}, {11, "1"}, {12, "57600"}, {18, "Slarti"}}));
  EXPECT_EQ(r.info->first_name, "Slarti");
  EXPECT_EQ(r.info->last_name, "Bartfast");
  EXPECT_EQ(r.info->graphics, 3);
  EXPECT_EQ(r.info->minutes, 42);
  EXPECT_EQ(r.info->node, 2);
  EXPECT_EQ(r.info->com_port, 1);
  EXPECT_FALSE(r.info->local);

  r = kit::parse_tribbs(text_file(18, {{6, "N"}, {12, "0"}}));
  EXPECT_EQ(r.info->graphics, 2);
  EXPECT_TRUE(r.info->local);
}

TEST(DropFiles, ReadDropFileErrorTexts) {
  TempDir t;
  struct Case {
    int code;
    const char* error;
  } cases[] = {
      {kit::kQuick, "Can't open DORINFOC.DEF"},
      {kit::kRbbs, "Can't open DORINFOC.DEF"},
      {kit::kDorinfo1, "Can't open DORINFO1.DEF"},
      {kit::kPcb12, "Can't read system file PCBOARD.SYS"},
      {kit::kPcb14, "... Unable to open pcboard.sys file..."},
      {kit::kPcb15, "... Unable to open pcboard.sys file..."},
      {kit::kPhoenix, "Error in opening \"info.bbs\""},
      {kit::kWwiv, "Error in opening \"Chain.txt\""},
      {kit::kDoorSys, "Cannot load DOOR.SYS"},
      {kit::kSpitfire, "Cannot load SFDOORS.DAT"},
      {kit::kTwoAm, "Cannot open JUMPER.DAT"},
      {kit::kTribbs, "Cannot open TRIBBS.SYS"},
  };
  for (const auto& c : cases) {
    auto r = kit::read_drop_file(c.code, t.dir(), 12, false);
    EXPECT_FALSE(r.info.has_value()) << c.code;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(kit::read_drop_file(kit::kLocalLogon, t.dir(), 1, false).info.has_value());
  // A directory where the file should be cannot be read either.
  fs::create_directory(t.path / "DOOR.SYS");
  EXPECT_EQ(kit::read_drop_file(kit::kDoorSys, t.dir(), 1, false).error, "Cannot load DOOR.SYS");
}

TEST(DropFiles, ReadDropFileFindsNamesIgnoringCase) {
  TempDir t;
  t.write("dorinfoc.def", dorinfo("COM1", "1", "33"));
  t.write("Info.Bbs", dorinfo("COM1", "1", "34"));
  t.write("tribbs.sys", text_file(18, {{2, "ANN SMITH"}, {7, "35"}}));
  t.write("PCBoard.sys", pcboard14('Y', "2400", 36, 5, '1'));

  auto r = kit::read_drop_file(kit::kRbbs, t.dir(), 12, false);
  ASSERT_TRUE(r.info.has_value()) << r.error;
  EXPECT_EQ(r.info->minutes, 33);
  EXPECT_EQ(r.info->graphics, 2);  // RBBS numbering
  EXPECT_EQ(kit::read_drop_file(kit::kRbbs, t.dir(), 12, true).info->graphics, 3);

  r = kit::read_drop_file(kit::kPhoenix, t.dir(), 1, false);
  EXPECT_EQ(r.info->minutes, 34);
  EXPECT_EQ(r.info->graphics, 3);  // QuickBBS numbering

  EXPECT_EQ(kit::read_drop_file(kit::kTribbs, t.dir(), 1, false).info->minutes, 35);
  r = kit::read_drop_file(kit::kPcb15, t.dir(), 1, false);
  EXPECT_EQ(r.info->minutes, 36);
  EXPECT_EQ(r.info->node, 5);
}

TEST(DropFiles, ReadDropFileFromTheCurrentDirectory) {
  TempDir t;
  t.write("DOOR.SYS", text_file(52, {{10, "ANN SMITH"}, {19, "12"}}));
  kit::DropResult r;
  {
    const support::InDir in(t.path);
    ASSERT_TRUE(in.ok);
    r = kit::read_drop_file(kit::kDoorSys, "", 1, false);
  }
  EXPECT_TRUE(r.info.has_value());
  EXPECT_EQ(r.info->minutes, 12);
}

// A file that is there but holds no caller is an error naming it, never a
// nameless local caller; a named local caller still reads.
TEST(DropFiles, DamagedFilesNameNoCaller) {
  struct Kind {
    int code;
    const char* name;
  } kinds[] = {
      {kit::kDorinfo1, "DORINFO1.DEF"}, {kit::kDoorSys, "DOOR.SYS"},   {kit::kWwiv, "CHAIN.TXT"},
      {kit::kPcb14, "PCBOARD.SYS"},     {kit::kPcb12, "PCBOARD.SYS"},  {kit::kSpitfire, "SFDOORS.DAT"},
      {kit::kTwoAm, "JUMPER.DAT"},      {kit::kTribbs, "TRIBBS.SYS"},  {kit::kPhoenix, "INFO.BBS"},
      {kit::kDoor32, "DOOR32.SYS"},
  };
  const std::string junk = "\x8f\x12 line noise \x01\x02\r\n\x7f\x7f junk\r\n";
  std::string big;
  while (big.size() < 500 * 1024) big += junk;
  const std::string contents[] = {"", "X", std::string(300, '\0'), big, std::string(40, '\r') + std::string(40, '\n')};
  for (const Kind& k : kinds) {
    for (const std::string& text : contents) {
      TempDir t;
      t.write(k.name, text);
      const auto r = kit::read_drop_file(k.code, t.dir(), 1, false);
      EXPECT_FALSE(r.info.has_value()) << k.name << " of " << text.size() << " bytes";
      // DOOR32.SYS says why it is short; the others that they name no caller.
      if (k.code != kit::kDoor32) {
        EXPECT_EQ(r.error, t.dir() + k.name + " names no caller") << k.name;
      }
    }
  }
  // A name holding control bytes is junk too.
  TempDir t;
  t.write("DOOR.SYS", text_file(20, {{1, "COM0:"}, {10, std::string("AN\0N", 4) + " SMITH"}}));
  EXPECT_FALSE(kit::read_drop_file(kit::kDoorSys, t.dir(), 1, false).info.has_value());
  // A drop file that names a local caller is read.
  t.write("DOOR.SYS", text_file(20, {{1, "COM0:"}, {10, "ANN SMITH"}, {19, "30"}}));
  const auto r = kit::read_drop_file(kit::kDoorSys, t.dir(), 1, false);
  ASSERT_TRUE(r.info.has_value());
  EXPECT_TRUE(r.info->local);
  EXPECT_EQ(r.info->first_name, "ANN");
}


// Every layout read from a file in which each line or byte range holds a
// value of its own, so that a field taken from its neighbour shows. The
// expected values are the ones the published layouts put in those places.
struct Expected {
  std::string first, last;
  // Empty where the file gives no node. A 0 here would demand node 0.
  std::optional<int> node;
  bool local;
  int graphics, minutes, com_port;
  long speed;
  // Both are -1 for the layouts that do not carry them; in these tests only DOOR32.SYS does.
  int comm_type, handle;
  std::string bbs_name;
};

void expect_caller(const kit::DropResult& r, const Expected& e) {
  ASSERT_TRUE(r.info.has_value()) << r.error;
  EXPECT_EQ(r.info->first_name, e.first);
  EXPECT_EQ(r.info->last_name, e.last);
  EXPECT_EQ(r.info->node, e.node);
  EXPECT_EQ(r.info->local, e.local);
  EXPECT_EQ(r.info->graphics, e.graphics);
  EXPECT_EQ(r.info->minutes, e.minutes);
  EXPECT_EQ(r.info->com_port, e.com_port);
  EXPECT_EQ(r.info->speed, e.speed);
  EXPECT_EQ(r.info->comm_type, e.comm_type);
  EXPECT_EQ(r.info->handle, e.handle);
  EXPECT_EQ(r.info->bbs_name, e.bbs_name);
}

std::string lines(std::initializer_list<const char*> l) {
  std::string out;
  // The place in the list is the line number, so leaving an entry out shifts all that follow.
  for (const char* s : l) out += std::string(s) + "\r\n";
  return out;
}

// 128 bytes in which every byte not set below is a letter that changes with
// its offset, so that no two neighbouring fields read alike.
std::string filled(size_t size = 128) {
  std::string f(size, ' ');
  // The letters repeat after 26 bytes: offsets 10 and 36 both hold k. Nearby bytes differ, but
  // fields 26 apart would read alike.
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<char>('a' + i % 26);
  return f;
}

TEST(DropFiles, EveryTextLayoutReadsEachFieldFromItsOwnLine) {
  const std::string dorinfo_text = lines({"VELDON TEST BBS", "SYSFIRST", "SYSLAST", "COM2", "19200 BAUD,N,8,1", "7",
                                          "JOHN", "DOE", "Springfield", "1", "30", "45", "-1"});
  struct Case {
    int code;
    const char* file;
    std::string text;
    Expected expected;
  } cases[] = {
      // Graphics field 1: QuickBBS numbering gives 3, RBBS 2.
      {kit::kQuick, "DORINFOC.DEF", dorinfo_text, {"JOHN", "DOE", std::nullopt, false, 3, 45, 2, 19200, -1, -1, ""}},
      {kit::kRbbs, "DORINFOC.DEF", dorinfo_text, {"JOHN", "DOE", std::nullopt, false, 2, 45, 2, 19200, -1, -1, ""}},
      {kit::kDorinfo1, "DORINFO1.DEF", dorinfo_text, {"JOHN", "DOE", std::nullopt, false, 3, 45, 2, 19200, -1, -1, ""}},
      {kit::kPhoenix, "INFO.BBS", dorinfo_text, {"JOHN", "DOE", std::nullopt, false, 3, 45, 2, 19200, -1, -1, ""}},
      // ANSI on, remote off, so that the two neighbours differ.
      {kit::kWwiv, "CHAIN.TXT",
       lines({"17", "Zaphod B", "Zaphod Beeblebrox", "ZB", "42", "M", "2000", "12/24/26", "80", "24", "255", "3",
              "0", "1", "0", "5430.75", "c:\\wwiv\\gfiles\\", "c:\\wwiv\\data\\", "SYSOP.LOG", "28800", "4",
              "WWIV Test", "Sys Op", "1200", "10", "0", "1", "2", "3", "4", "5", "6"}),
       {"Zaphod", "B", std::nullopt, true, 3, 90, 4, 28800, -1, -1, ""}},
      {kit::kDoorSys, "DOOR.SYS",
       lines({"COM2:", "38400", "8", "3", "19200", "Y", "Y", "Y", "Y", "Ford Prefect", "Betelgeuse", "555-1234",
              "555-4321", "SECRET", "110", "17", "12/24/26", "3600", "61", "GR", "24", "N", "1,2,3", "7", "01/01/99",
              "99", "Y", "0", "1", "2", "0", "8192", "9", "12/01/26", "c:\\bbs\\", "ford", "Sysop Name",
              "Ford", "OFF", "Y", "Y", "Y", "14", "0", "01/02/26", "12:00", "12:10", "100", "200", "300", "400",
              "Comment"}),
       {"Ford", "Prefect", 3, false, 3, 61, 2, 38400, -1, -1, ""}},
      {kit::kSpitfire, "SFDOORS.DAT",
       lines({"12", "Trillian Astra", "Zarniwoop Vann", "Trillian", "9600", "3", "25", "5", "12:30", "TRUE", "FALSE",
              "FALSE", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "6", "11", "12", "13", "14", "15",
              "16", "17", "18"}),
       {"Trillian", "Astra", 6, false, 3, 25, 3, 9600, -1, -1, ""}},
      // PC characters on and ANSI off give mode 2: each of the two lines counts.
      {kit::kTwoAm, "JUMPER.DAT",
       lines({"Jumper BBS", "Sysop Name", "Marvin Android", "MA", "Marvin", "Android", "110", "15", "2", "2400",
              "12:00", "N", "25", "5", "TRUE", "FALSE", "TRUE"}),
       {"Marvin", "Android", std::nullopt, false, 2, 15, 2, 2400, -1, -1, ""}},
      {kit::kTribbs, "TRIBBS.SYS",
       lines({"7", "Slarti Bartfast", "secret", "100", "N", "Y", "42", "555-1234", "Magrathea", "2", "1", "57600",
              "38400", "Y", "N", "TriBBS Test", "Sys Op", "Slarti"}),
       {"Slarti", "Bartfast", 2, false, 3, 42, 1, 57600, -1, -1, ""}},
      // Comm type 2, the handle, the speed, the BBS name; the alias wins; AVATAR
      // is mode 4, unlike the default of an unknown emulation.
      {kit::kDoor32, "DOOR32.SYS",
       lines({"2", "7", "115200", "Door32 Test BBS", "1234", "Real Name", "Alias Name", "100", "44", "2", "5"}),
       {"Alias", "Name", 5, false, 4, 44, 0, 115200, 2, 7, "Door32 Test BBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir t;
    t.write(c.file, c.text);
    // Node 12 is needed for the name DORINFOC.DEF and is in no expected record: the node must come
    // from the file or stay unset, not be copied from this argument.
    expect_caller(kit::read_drop_file(c.code, t.dir(), 12, false), c.expected);
  }
}

TEST(DropFiles, PcboardLayoutsReadEachFieldFromItsOwnBytes) {
  // PCBoard 12: speed at 10, full name at 14, first name at 41, graphics at
  // 56, the three times at 72, 76 and 80. Each field fills its width or is
  // followed by a letter, so a range one byte off reads something else.
  std::string f12 = filled();
  put(f12, 10, "9600");
  // The name is 25 characters long and fills bytes 14 to 38, so a range one byte short loses the
  // final S.
  put(f12, 14, "MARY ANN ELIZABETH SMITHS");
  // These two bytes lie between the names. A full name read one byte too far would end in x.
  put(f12, 39, "xy");
  put(f12, 41, "MARY           ");
  put(f12, 56, "-1");
  put(f12, 72, mbf(36000));
  put(f12, 76, mbf(3600));
  put(f12, 80, mbf(36600));
  {
    SCOPED_TRACE("PCB12");
    TempDir t;
    t.write("PCBOARD.SYS", f12);
    expect_caller(kit::read_drop_file(kit::kPcb12, t.dir(), 1, false),
                  {"MARY", "ANN ELIZABETH SMITHS", std::nullopt, false, 3, 50, 0, 9600, -1, -1, ""});
  }
  // PCBoard 14 and 15: graphics at 11, speed at 18, first name at 25, full
  // name at 84, minutes at 109, node at 111, COM port at 125.
  std::string f14 = filled();
  f14[11] = 'Y';
  put(f14, 18, "14400");
  put(f14, 25, "PETE           ");
  // The 25 characters end at byte 108, right before the minutes. A range one byte short loses the
  // X, and one byte long takes in 0x2c, a comma.
  put(f14, 84, "PETE PAUL VAN DYKE JONESX");
  f14[109] = 0x2c;  // 300 minutes
  // The high byte comes second: 0x012c is 300. Read the other way round it would be 0x2c01, or
  // 11265.
  f14[110] = 0x01;
  f14[111] = 4;
  f14[125] = '2';
  // Both types must read the same bytes into the same caller.
  for (int code : {kit::kPcb14, kit::kPcb15}) {
    SCOPED_TRACE(code);
    TempDir t;
    t.write("PCBOARD.SYS", f14);
    expect_caller(kit::read_drop_file(code, t.dir(), 1, false),
                  {"PETE", "PAUL VAN DYKE JONESX", 4, false, 3, 300, 2, 14400, -1, -1, ""});
  }
}

}  // namespace
