// The boards file as the door reads it: ten lines, CR LF or LF, each cut.
#include <gtest/gtest.h>

#include "pubdb/boards.h"

using namespace veldon;

namespace {

struct BoardsCase {
  const char* name;
  std::string text;
  BoardNames want;
};

class ParseBoards : public ::testing::TestWithParam<BoardsCase> {};

TEST_P(ParseBoards, Names) { EXPECT_EQ(parse_boards(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Files, ParseBoards,
    ::testing::Values(BoardsCase{"Empty", "", {}},
                      BoardsCase{"TenLines", "\r\n\r\nbeta\r\n\r\n\r\n\r\n\r\nGamma BBS\r\n\r\n\r\n",
                                 {"", "", "beta", "", "", "", "", "Gamma BBS", "", ""}},
                      BoardsCase{"LineFeedsAlone", "alpha\nbeta\n", {"alpha", "beta"}},
                      BoardsCase{"NoLastLineEnd", "\r\nbeta", {"", "beta"}},
                      BoardsCase{"LinesAfterTheTenthIgnored", "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
                                 {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
                      BoardsCase{"ALongNameCutTo60", std::string(70, 'x') + "\r\n", {std::string(60, 'x')}},
                      BoardsCase{"ControlBytesKeptForTheDrawing", "a\x1b[5mb\r\n", {"a\x1b[5mb"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
