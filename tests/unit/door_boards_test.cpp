// Another board's callers: their board's name, as the relay's boards file
// gives it, in their window's status bar, only for nodes a relay holds.
#include <fcntl.h>
#include <unistd.h>

#include "pubdb/boards.h"
#include "pubdb/pubdb.h"
#include "screen/chat_screen.h"
#include "support.h"

using namespace veldon;

namespace {

class Boards : public support::DoorTest {
 protected:
  void SetUp() override {
    support::DoorTest::SetUp();
    start_chat(3);
  }
  void TearDown() override {
    if (relay >= 0) ::close(relay);
    support::DoorTest::TearDown();
  }
  // What a relay holds for another board: the node's lock and its mark.
  void relay_holds(int n) {
    if (relay < 0) relay = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(take_board_mark(relay, n), NodeLock::free);
    ASSERT_EQ(take_node_lock(relay, n, record_size), NodeLock::free);
  }
  // A record the relay writes into a node it holds.
  void relay_writes(int n, const std::string& name) {
    put_record(n, support::active_record(1, name, {"hi"}, 14), false);
    kit->door_idle(0, true);
    poll_and_refresh(*door);
  }
  void boards(const std::string& text) { write("VELDONDB.ASE.boards", text); }
  // The status bar row of the window whose bar names name.
  std::string bar(const std::string& name) {
    for (int r = 1; r <= 24; ++r) {
      const std::string row = kit->local_screen().row_utf8(r);
      if (row.rfind("( " + name + " )", 0) == 0) return row;
    }
    return "";
  }
  int relay = -1;
};

// Columns of a row as the terminal shows it, trailing blanks left out.
size_t columns(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  size_t n = 0;
  for (unsigned char c : row) n += (c & 0xc0) != 0x80;
  return n;
}

std::string lines(const std::vector<std::pair<int, std::string>>& names) {
  std::array<std::string, 10> l;
  for (const auto& [n, s] : names) l[static_cast<size_t>(n)] = s;
  std::string out;
  for (const auto& s : l) out += s + "\r\n";
  return out;
}

TEST_F(Boards, ARemoteCallersBarNamesHisBoardInTheRoomOfTheTimeLeft) {
  boards(lines({{5, "beta"}, {6, "Gamma Board of Names"}, {7, "\x1b[5mX"}, {8, "stale"}}));
  for (int n : {5, 6, 7}) relay_holds(n);
  relay_writes(5, "BOB");
  relay_writes(6, "CAT");
  relay_writes(7, "DOG");
  // A local door's node: the file's line for it is a killed relay's.
  other_node(8, support::active_record(1, "EVE", {"hi"}, 14));
  redraw_chat_screen(*door);
  const std::string bob = bar("BOB"), cat = bar("CAT"), dog = bar("DOG"), eve = bar("EVE");
  EXPECT_NE(bob.find("(───beta T:33)──5─"), std::string::npos) << bob;
  EXPECT_NE(cat.find("(Gamma B T:33)──6─"), std::string::npos) << cat;
  EXPECT_NE(eve.find("(Time Left:33)──8─"), std::string::npos) << eve;
  EXPECT_NE(dog.find(" T:33)──7─"), std::string::npos) << dog;
  for (const std::string& b : {bob, cat, dog, eve}) EXPECT_EQ(columns(b), 78u) << b;
  // The board's name in white, as a caller's name.
  EXPECT_EQ(kit->local_screen().at(65, 5).attr, 15);
  EXPECT_EQ(caller_text().find("\x1b[5mX"), std::string::npos);
  // The own bar keeps its help and minutes.
  EXPECT_NE(bar("ANN SMITH").find("/? HELP T:"), std::string::npos);
}

TEST_F(Boards, ABoardRenamedShowsAtTheNextLookAtTheLocks) {
  boards(lines({{5, "beta"}}));
  relay_holds(5);
  relay_writes(5, "BOB");
  redraw_chat_screen(*door);
  ASSERT_NE(bar("BOB").find("beta T:"), std::string::npos) << bar("BOB");
  boards(lines({{5, "delta"}}));
  door->pub.check_locks();
  refresh_windows(*door, false);
  EXPECT_NE(bar("BOB").find("──delta T:33)"), std::string::npos) << bar("BOB");
}

}  // namespace
