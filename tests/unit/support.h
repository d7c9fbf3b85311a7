// Test fixtures: a temporary BBS directory, the in-memory kit and a door.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "door/door.h"
#include "test_io.h"
#include "kit/kit.h"
#include "pubdb/record.h"
#include "tempdir.h"

namespace support {


// A BBS node directory as the current directory, with the door's files.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void enter_chat();
  void TearDown() override;

  void write(const std::string& name, const std::string& content);
  bool exists(const std::string& name) const;
  std::string read(const std::string& name) const;

  // The sample title files, VELDON.CFG with the given key-step limit, an
  // empty pub and a control file for DOOR.SYS.
  void install(int key_step_limit = 1);
  void make_pub();
  // DOOR.SYS for a remote caller on a node with minutes left.
  void door_sys(int node, int minutes = 60, const std::string& name = "ANN SMITH");
  // The door's files and the kit's link to a remote caller on this node, so
  // that what the door draws reaches caller_text(); nothing else started.
  void open_link(int node);

  // A remote caller on node own_node in the chat state, the pub open, the
  // chat screen drawn; the door is not running its main loop (tests call
  // the parts themselves).
  void start_chat(int own_node = 3, int key_step_limit = 1, const std::string& name = "ANN SMITH");
  // The same for a door on the seat a relay gave it (NODEOFFSET ANY).
  void start_seated(int bbs_node, int seat);
  // Another node in the pub as its record says: its write's notice ends the
  // door's wait, and a polling cycle takes it.
  void other_node(int n, const veldon::NodeRecord& r);
  // Runs passes of the main loop until every typed key is read, then one
  // more (which publishes what the last key changed).
  void type_keys(const std::string& keys);

  veldon::NodeRecord record(int n) const;
  // Writes another node's record; an active one with its door running holds
  // that node's lock as a door would (door_runs false: a killed door).
  void put_record(int n, const veldon::NodeRecord& r, bool door_runs = true);
  void hold_node_lock(int n, bool held);
  std::array<int, 10> node_locks{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  // Runs the door; the kit ends it when the scripted input runs out.
  int run(std::vector<std::string> args = {});
  // Types keys once the door has reached the chat screen.
  void type_in_chat(const std::string& keys);
  // Stops a running door with SIGTERM once its clock has reached this time.
  void stop_at(double clock);

  // The screen's next turn (the sub-screen's, the chat's redraw or the
  // chat's keys): what the caller was sent.
  std::string next_turn();
  // The screen cleared: a redraw of the chat, or a sub-screen drawn.
  static bool clears(const std::string& sent) { return sent.find("\x1b[2J\x1b[H") != std::string::npos; }

  std::string local_text() const;  // rows 1 to 25 of the local screen
  std::string caller_text() const { return io.sent; }

  TempDir dir;
  InDir in_dir{dir.path};
  kit::TestIo io;
  std::unique_ptr<kit::Kit> kit;
  std::unique_ptr<veldon::Door> door;
};

// An active record of another node, chatting, with these lines (the
// current line is the last of them).
veldon::NodeRecord active_record(uint16_t seq, const std::string& name, const std::vector<std::string>& lines,
                                 uint8_t text_colour);
// "l1" to "ln".
std::vector<std::string> numbered_lines(int n);

// The source tree's sample directory.
std::string sample_dir();

}  // namespace support
