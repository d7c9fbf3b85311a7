#include "kit/sys/fileutil.h"

#include "tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using support::TempDir;


// An EINTR left in errno by an earlier call is no interrupted read: the end
// of the file still ends the reading. Run in a child, so that a reader that
// loops at the end fails the test instead of hanging it.
TEST(FileUtil, AStaleEintrDoesNotHoldTheEndOfAFile) {
  support::TempDir dir;
  const std::string path = dir.dir() + "LINES.TXT";
  std::ofstream(path, std::ios::binary) << "one\r\ntwo\r\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int lines = 0;
    errno = EINTR;
    const bool ok = fd >= 0 && kit::for_each_text_line(fd, 1000, [&](std::string_view) { ++lines; });
    ::_exit(ok && lines == 2 ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) ::usleep(10000);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the reader did not end at the end of the file";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileUtil, ResolvesNamesIgnoringCase) {
  TempDir t;
  t.write("VTitle.ans", "x");
  EXPECT_EQ(kit::resolve_path(t.dir() + "VTITLE.ANS"), t.dir() + "VTitle.ans");
  EXPECT_EQ(kit::resolve_path(t.dir() + "VTitle.ans"), t.dir() + "VTitle.ans");
  // Not there in any case: the name as given.
  EXPECT_EQ(kit::resolve_path(t.dir() + "NODE3.RA"), t.dir() + "NODE3.RA");
  // read_file is given a third spelling directly, so it has to ignore case by itself.
  EXPECT_EQ(kit::read_file(t.dir() + "vtitle.ANS").value(), "x");
}

TEST(FileUtil, WildcardsMatchDosStyle) {
  // A trailing ".*" also matches a name with no extension, while "?" stands for one character, so
  // NODE10.RA fails.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"RAXit3.*", "RAXIT3.SEM", true}, {"RAXit3.*", "raxit3", true},
      {"RAXit3.*", "RAXIT33.SEM", false}, {"RAXit3.*", "RAXIT3X", false},
      {"NODE?.RA", "node7.ra", true},   {"NODE?.RA", "NODE10.RA", false},
      {"*", "anything", true},          {"A*B", "AXXB", true},
      {"A*B", "AXXC", false},           {"VHELP1.ANS", "vhelp1.ans", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(FileUtil, FileExistsAndEraseQuietly) {
  TempDir t;
  t.write("raxit2.sem", "");
  EXPECT_TRUE(kit::file_exists(t.dir() + "RAXit2.*"));
  EXPECT_FALSE(kit::file_exists(t.dir() + "RAXit1.*"));
  fs::create_directory(t.path / "SUB");  // every attribute counts, directories too
  EXPECT_TRUE(kit::file_exists(t.dir() + "sub"));
  // The file was written as raxit2.sem, so erasing has to ignore case too.
  kit::erase_file_quietly(t.dir() + "RAXIT2.SEM");
  EXPECT_FALSE(kit::file_exists(t.dir() + "RAXit2.*"));
  kit::erase_file_quietly(t.dir() + "missing.txt");  // no error
  EXPECT_FALSE(kit::file_exists("/nonexistent-dir/x*"));
}

TEST(FileUtil, TextLinesAcceptEveryLineEndAndStopAtCtrlZ) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kit::text_lines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  // An empty line in the middle is kept, but the final line end adds none.
  EXPECT_EQ(kit::text_lines("a\r\n\r\nb\r\n"), (V{"a", "", "b"}));
  // The literal is split because "\x1ac" would be read as one hex escape.
  EXPECT_EQ(kit::text_lines("a\r\nb\x1a" "c\r\n"), (V{"a", "b"}));
  EXPECT_EQ(kit::text_lines(""), V{});
}

TEST(FileUtil, FitLineCutsTheSubjectAndKeepsWhatIsSaidOfIt) {
  // Width 16 less 9 for "to " and ": gone" leaves 7: four letters and the dots. Width 12 leaves 3,
  // the dots alone, so the whole line is cut instead.
  struct Case {
    std::string subject;
    size_t width;
    std::string line;
  } cases[] = {
      {"abc", 20, "to abc: gone"},
      {"abcdefghijkl", 16, "to abcd...: gone"},
      {"abcdefgh", 12, "to abcdefgh:"},  // no room to cut into: cut at the width
      {std::string(5000, 'h'), 79, "to " + std::string(67, 'h') + "...: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::fit_line("to ", c.subject, ": gone", c.width), c.line);
  // A path keeps its end, the file's name.
  EXPECT_EQ(kit::fit_path_line("File ", "/a/b/NODE2.RA", " gone", 79), "File /a/b/NODE2.RA gone");
  // 24 less 10 for the texts around it leaves 14: the dots and the path's last 11 characters.
  EXPECT_EQ(kit::fit_path_line("File ", "/bbs/nodes/NODE2.RA", " gone", 24), "File ...es/NODE2.RA gone");
}

}  // namespace
