#include "core/config.h"

#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veldon {
namespace {

namespace fs = std::filesystem;
using support::TempDir;

// Every line gets the line end, the last one too, so {""} gives a file of one empty line while an
// empty list gives an empty file.
std::string cfg_text(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// The index is the file's line number less one: 0 to 2 are the directories, 3 is key_step_limit, 4
// is line5_value, 5 the name option and 6 to 15 the ten node colours. Tests replace entries by
// index, so an inserted line would shift them all. The colours are distinct and not zero, which
// makes a shifted or emptied one show.
const std::vector<std::string> kFull = {"/bbs/pub/", "/bbs/ra/nodes/", "/bbs/ra/", "25", "7", "ON",
                                        "1",        "2",              "3",        "4",  "5", "6",
                                        "7",        "8",              "9",        "10"};

Config parse(const std::string& text, const std::string& env_dir = "/env/") {
  Config cfg;
  cfg.data_dir = env_dir;
  parse_config(text, cfg);
  return cfg;
}

TEST(Config, DataDirFromEnvironment) {
  struct Case {
    const char* env;
    std::string dir;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"/doors/pub", "/doors/pub/"},
      {"/doors/pub/", "/doors/pub/"},
      {"pub", "pub/"},
  };
  // Streaming a null char pointer is undefined, hence the substitute text in the failure message.
  for (const auto& c : cases) EXPECT_EQ(data_dir_from_env(c.env), c.dir) << (c.env ? c.env : "(null)");
  const std::string long_dir(100, 'd');
  // The limit is 79 characters, and a directory cut there gets no final slash: the result is 79
  // times d.
  EXPECT_EQ(data_dir_from_env(long_dir.c_str()), std::string(79, 'd'));
}

TEST(Config, FullFileInEveryLineEnd) {
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    const Config cfg = parse(cfg_text(kFull, eol));
    EXPECT_EQ(cfg.data_dir, "/bbs/pub/");
    EXPECT_EQ(cfg.node_file_dir, "/bbs/ra/nodes/");
    EXPECT_EQ(cfg.bbs_dir, "/bbs/ra/");
    EXPECT_EQ(cfg.key_step_limit, 25);
    EXPECT_EQ(cfg.line5_value, 7);
    EXPECT_TRUE(cfg.name_option);
    EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
}

TEST(Config, TextLinesAreCutAndTheRestSkipped) {
  auto lines = kFull;
  lines[0] = std::string(90, 'a');
  lines[1] = "";  // empty line: the node-file directory is empty, not taken from line 3
  const Config cfg = parse(cfg_text(lines));
  EXPECT_EQ(cfg.data_dir, std::string(79, 'a'));
  EXPECT_EQ(cfg.node_file_dir, "");
  EXPECT_EQ(cfg.bbs_dir, "/bbs/ra/");
  EXPECT_EQ(cfg.key_step_limit, 25);
  // Line 1 empty replaces the directory from the environment.
  EXPECT_EQ(parse("\r\n", "/env/").data_dir, "");
}

// The option is on when the line, cut to 100 characters, ends in ON in any case. A trailing blank
// therefore turns it off. With 99 x's the cut leaves only the O, with 98 it leaves the whole ON.
TEST(Config, NameOption) {
  struct Case {
    std::string line;
    bool on;
  } cases[] = {
      {"ON", true},   {"on", true},   {"NAMES ON", true}, {"=on", true},
      {"OFF", false}, {"ONE", false}, {"", false},        {"ON ", false},
      {std::string(99, 'x') + "ONxx", false},  // only the first 100 characters count
      {std::string(98, 'x') + "ONxx", true},
  };
  for (const auto& c : cases) {
    auto lines = kFull;
    lines[5] = c.line;
    const Config cfg = parse(cfg_text(lines));
    EXPECT_EQ(cfg.name_option, c.on) << c.line;
    // The first colour still being 1 shows that this line is used up whatever it holds, even when
    // empty. Number lines differ: empty ones are passed over.
    EXPECT_EQ(cfg.node_colours[0], 1) << c.line;
  }
}

// A number may have blanks or tabs before it, a sign, and a $ for hexadecimal; a blank or tab ends
// it. The low 16 bits are kept as a signed value: 70000 - 65536 = 4464, and 65535 becomes -1.
TEST(Config, NumberForms) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {
      {"12", 12},        {"+12", 12},          {"-1", -1},           {"$1F", 31},
      {"$ff", 255},      {"-$10", -16},        {"70000", 4464},      {"65535", -1},
      {"  \t 9", 9},     {"9 key steps", 9},   {"9\tsteps", 9},      {"4294967295", -1},
      {"$FFFFFFFF", -1},
  };
  for (const auto& c : cases) {
    auto lines = kFull;
    lines[3] = c.text;
    const Config cfg = parse(cfg_text(lines));
    EXPECT_EQ(cfg.key_step_limit, c.value) << c.text;
    EXPECT_EQ(cfg.line5_value, 7) << c.text;
  }
  auto lines = kFull;
  // Colours keep only the low 8 bits: 300 - 256 = 44, and -1 becomes 255.
  lines[6] = "300";
  lines[7] = "-1";
  const Config cfg = parse(cfg_text(lines));
  EXPECT_EQ(cfg.node_colours[0], 44);
  EXPECT_EQ(cfg.node_colours[1], 255);
}

TEST(Config, InvalidNumberEmptiesEverythingAfterIt) {
  // 4294967296 is one more than the largest value NumberForms accepts. Bad text does not merely
  // cost its own field: reading stops there, so even the name option, a text line, stays off.
  for (const char* bad : {"12x", "$", "-", "+", "$G1", "0x10", "4294967296", "12;steps", "\x01"}) {
    auto lines = kFull;
    lines[3] = bad;
    const Config cfg = parse(cfg_text(lines));
    EXPECT_EQ(cfg.data_dir, "/bbs/pub/") << bad;  // values before it stand
    EXPECT_EQ(cfg.key_step_limit, 0) << bad;
    EXPECT_EQ(cfg.line5_value, 0) << bad;
    EXPECT_FALSE(cfg.name_option) << bad;
    EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{})) << bad;
  }
  auto lines = kFull;
  lines[9] = "four";  // node 3's colour
  const Config cfg = parse(cfg_text(lines));
  EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(cfg.name_option);
}

TEST(Config, EmptyLinesDoNotCountForNumbers) {
  // Line 4 empty: the key-step limit comes from line 5, and line 5's number
  // is then read from line 6, which is not a number.
  auto lines = kFull;
  lines[3] = "";
  lines[4] = "3";
  const Config cfg = parse(cfg_text(lines));
  EXPECT_EQ(cfg.key_step_limit, 3);
  // The failure at "ON" empties the name option and the colours as well, although their own lines
  // are valid.
  EXPECT_EQ(cfg.line5_value, 0);
  EXPECT_FALSE(cfg.name_option);
  EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{}));
}

// Line 1 without its final '/' names that directory, as VELDON does, not a
// prefix of names that cannot exist; an empty line stays the current one.
TEST(Config, DataDirectoryWithoutItsFinalSlash) {
  EXPECT_EQ(parse(cfg_text({"/var/lib/veldon"})).data_dir, "/var/lib/veldon/");
  EXPECT_EQ(parse(cfg_text({"/var/lib/veldon/"})).data_dir, "/var/lib/veldon/");
  EXPECT_EQ(parse(cfg_text({"pub"})).data_dir, "pub/");
  // An empty line must not gain the slash, or it would name the root directory.
  EXPECT_EQ(parse(cfg_text({""}), "/env/").data_dir, "");
  // The other two directories are used as written.
  const Config cfg = parse(cfg_text({"/pub", "/ra/nodes", "/ra"}));
  EXPECT_EQ(cfg.node_file_dir, "/ra/nodes");
  EXPECT_EQ(cfg.bbs_dir, "/ra");
}

TEST(Config, ShortFilesAndCtrlZ) {
  // Missing numbers read as 0, not as the built-in colours.
  Config cfg = parse(cfg_text({"/pub/", "", ""}));
  EXPECT_EQ(cfg.data_dir, "/pub/");
  EXPECT_EQ(cfg.key_step_limit, 0);
  EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{}));

  // An empty file is not the same as a missing one: it still replaces the directory given
  // beforehand.
  cfg = parse("");
  EXPECT_EQ(cfg.data_dir, "");

  // Ctrl-Z ends the file in the middle of the colours.
  std::string text = cfg_text(kFull);
  // The match begins at the CR that ends the line "3", so two characters on is the start of the
  // line "4". The first three colours are thus complete before the Ctrl-Z.
  text.insert(text.find("\r\n4\r\n") + 2, "\x1a");
  cfg = parse(text);
  EXPECT_TRUE(cfg.name_option);
  EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));

  // A last line without a line end counts.
  cfg = parse(cfg_text(kFull).substr(0, cfg_text(kFull).size() - 2));
  EXPECT_EQ(cfg.node_colours[9], 10);
}


TEST(Config, ReadConfigFindsTheFileIgnoringCase) {
  TempDir t;
  std::ofstream(t.path / "veldon.Cfg", std::ios::binary) << cfg_text(kFull);
  Config cfg;
  cfg.data_dir = t.dir();
  read_config(cfg);
  EXPECT_EQ(cfg.data_dir, "/bbs/pub/");
  EXPECT_EQ(cfg.key_step_limit, 25);
}

TEST(Config, ReadConfigWithoutTheFileChangesNothing) {
  TempDir t;
  Config cfg;
  cfg.data_dir = t.dir();
  read_config(cfg);
  EXPECT_EQ(cfg.data_dir, t.dir());
  EXPECT_EQ(cfg.node_file_dir, "");
  EXPECT_EQ(cfg.key_step_limit, 0);
  EXPECT_FALSE(cfg.name_option);
  // These are the colours a new Config starts with. They survive because nothing was parsed; a
  // file that is merely short turns them all to 0.
  EXPECT_EQ(cfg.node_colours, (std::array<uint8_t, 10>{0, 0, 0, 0, 0, 0, 0, 15, 15, 15}));
}

TEST(Config, ReadConfigFromTheCurrentDirectory) {
  TempDir t;
  std::ofstream(t.path / "VELDON.CFG", std::ios::binary) << cfg_text(kFull);
  Config cfg;
  {
    // With no environment value data_dir is empty and the file name is relative, so the read has
    // to happen while the working directory is the temporary one.
    const support::InDir in(t.path);
    ASSERT_TRUE(in.ok);
    cfg.data_dir = data_dir_from_env(nullptr);
    read_config(cfg);
  }
  EXPECT_EQ(cfg.data_dir, "/bbs/pub/");
}

}  // namespace
}  // namespace veldon
