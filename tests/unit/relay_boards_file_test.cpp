// The boards file: the NAME of the board of every node another board holds,
// as CP437 a door can show, one line per node.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "relay/boards_file.h"
#include "tests/unit/tempdir.h"

namespace relay {
namespace {

TEST(RelayBoardsFile, NamesBecomeCp437WithoutControlBytes) {
  const struct {
    const char* utf8;
    std::string cp437;
  } cases[] = {
      {"Alpha BBS", "Alpha BBS"},
      {"Caf\xC3\xA9 \xE2\x96\x91", "Caf\x82 \xB0"},        // é and the light shade
      {"\x1B[2J\x07" "Evil\r\n", ".[2J.Evil.."},             // ESC, BEL, CR, LF
      {"x\xC2\x9B" "31m", "x.31m"},                        // a C1 CSI
      {"\xE4\xB8\xAD\xFF", "??"},                          // no CP437 form; a stray byte
      {"\x7F", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(name_cp437(c.utf8), c.cp437) << c.utf8;
  EXPECT_EQ(name_cp437(std::string(100, 'n')).size(), 60u);
}

TEST(RelayBoardsFile, OneLinePerNodeWithTheHoldersName) {
  NodeMap map;
  map.owner[1] = "alpha";
  map.owner[2] = "beta";
  map.owner[9] = "gamma";
  std::map<std::string, BoardState> boards;
  boards["beta"].info_seen = true;
  boards["beta"].info.name = "Beta\nBBS";
  boards["gamma"].info_seen = false;  // no info yet: its board name
  EXPECT_EQ(boards_text("alpha", map, boards), "\r\n\r\nBeta.BBS\r\n\r\n\r\n\r\n\r\n\r\n\r\ngamma\r\n");
}

TEST(RelayBoardsFile, WrittenWholeWithThePubsGroupNeverWritableByOthers) {
  support::TempDir dir;
  const std::string db = dir.dir() + "VELDONDB.ASE";
  std::ofstream(db) << "x";
  ::chmod(db.c_str(), 0666);
  const std::string path = db + ".boards";
  ASSERT_EQ(write_boards_file(path, "one\r\n", db), "");
  ASSERT_EQ(write_boards_file(path, "two\r\n", db), "");
  std::stringstream got;
  got << std::ifstream(path).rdbuf();
  EXPECT_EQ(got.str(), "two\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
  EXPECT_NE(write_boards_file(dir.dir() + "no/such/dir/x.boards", "", db).find("cannot be made"), std::string::npos);
}

}  // namespace
}  // namespace relay
