// The who's-online screen of the PCBoard build: the list from USERNET.XXX,
// with its own rules for the pub's callers.
// Builds: veldon-pcb
#include "whos_online_fixture.h"

using namespace veldon;
using support::PcbNode;
using support::RaNode;
using whos_online_test::WhosOnline;

namespace {

TEST_F(WhosOnline, PcboardList) {
  write("bbs/USERNET.XXX", support::usernet_file({
                               {'A', "ANN SMITH"},  // 1
                               {'F', "BOB-SYSOP"},  // 2: "Unknown"
                               {'D', "THREE"},      // 3: the own node, in the pub
                               {'Z', "DEE"},        // 4: off line, though in the pub
                               {'T', "EVE  X"},     // 5
                               {'a', "FRED"},       // 6: no status code
                           }));
  in_pub(0, "SYSOP");
  in_pub(4, "DEE");
  in_pub(7, "GUS");  // in the pub without an entry: not listed
  const auto rows = listed(draw());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(at(rows[0], 15, 17), "Local:     SYSOP ");
  EXPECT_EQ(at(rows[0], 49, 16), std::string(kBanner) + " ");
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"Node: 1", "ANNSMITH ", "Available for chat"},
      {"Node: 2", "BOB", "Unknown"},
      {"Node: 3", "THREE ", std::string(kBanner) + "  3"},
      {"Node: 5", "EVEX ", "Transferring a File"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [label, name, tail] = want[i];
    SCOPED_TRACE(rows[i + 1]);
    EXPECT_EQ(at(rows[i + 1], 16, label.size() + 1), label + " ");
    EXPECT_EQ(at(rows[i + 1], 26, name.size() + 1), name + " ");
    EXPECT_EQ(at(rows[i + 1], 49, tail.size() + 1), tail + " ");
  }
  EXPECT_EQ(attr(49, "Available"), 11);
  EXPECT_EQ(attr(26, "ANNSMITH"), 15);
}

TEST_F(WhosOnline, PcboardWithoutTheFileShowsNoLocalLine) {
  in_pub(0, "SYSOP");
  std::string text;
  for (const auto& r : draw()) text += r + "\n";
  EXPECT_EQ(text.find("Local:"), std::string::npos);
  const size_t first = text.find("Can not find PCBoards' file USERNET.XXX Inform Sysop");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("Check the 3rd Line in VELDON.CFG, Current path is:"), first + 81);
  EXPECT_NE(text.find(dir.dir() + "bbs/  The default is normally C:\\PCB\\MAIN\\"), std::string::npos);
}

}  // namespace
