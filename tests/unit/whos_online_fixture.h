// The who's-online screen's test fixture, for the files of its tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "bbs/whos_online.h"
#include "bbs_files.h"
#include "door/door.h"
#include "support.h"

namespace whos_online_test {

using namespace veldon;

inline constexpr bool pcb = bbs_integration == BbsIntegration::pcboard;

class WhosOnline : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3, 1);
    std::filesystem::create_directory(dir.path / "bbs");
    door->cfg.bbs_dir = dir.dir() + "bbs/";
  }
  void in_pub(int n, const std::string& name) { other_node(n, support::active_record(1, name, {"hi"}, 14)); }
  // Draws the screen and returns its rows 1 to 24.
  std::vector<std::string> draw() {
    door->open_subscreen("`Checking Who's In the Pub'", whos_online_screen(door->kit, door->cfg, door->pub, door->node_map()));
    subscreen_turn(*door);
    std::vector<std::string> rows;
    for (int r = 1; r <= 24; ++r) rows.push_back(kit->local_screen().row_bytes(r));
    return rows;
  }
  // The rows of the list: those holding text from column 15 on, after the title.
  static std::vector<std::string> listed(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& r : rows)
      if (r.find("Node: ") == 15 || r.find("Local:") == 14) out.push_back(r);
    return out;
  }
  static std::string at(const std::string& row, int col, size_t len) { return row.substr(col - 1, len); }
  uint8_t attr(int col, const std::string& needle) {
    for (int r = 1; r <= 24; ++r)
      if (kit->local_screen().row_bytes(r).find(needle) != std::string::npos) return kit->local_screen().at(col, r).attr;
    return 0xff;
  }
  static constexpr const char* kBanner = "VeLDoN Pub Chat";
};

}  // namespace whos_online_test
