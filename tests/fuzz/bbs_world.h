// What the BBS-file fuzz targets share: one door with a remote test caller,
// set up once in a directory of its own, and the check that no byte of a
// BBS file reaches the caller's terminal as a control byte.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "door/door.h"
#include "tests/unit/test_io.h"
#include "kit/kit.h"

namespace fuzz {

struct World {
  std::string dir;
  kit::TestIo io;
  std::unique_ptr<kit::Kit> kit;
  std::unique_ptr<veldon::Door> door;

  World() {
    char tmpl[] = "/tmp/veldon-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) __builtin_trap();
    dir = std::string(tmpl) + "/";
    // The kit reads its files from the current directory; the fuzzer reads
    // its seed files relative to the one it was started in.
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) __builtin_trap();
    put("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
    std::string door_sys;
    for (int i = 1; i <= 52; ++i)
      door_sys += (i == 1 ? "COM1:" : i == 2 ? "38400" : i == 4 ? "1" : i == 10 ? "FUZZ" : i == 18 ? "3600"
                   : i == 19 ? "60" : i == 20 ? "GR" : "") + std::string("\r\n");
    put("DOOR.SYS", door_sys);
    kit = std::make_unique<kit::Kit>(io);
    kit->door_init("VELDON.CTL", {});
    if (::chdir(cwd) != 0) __builtin_trap();
    door = std::make_unique<veldon::Door>(*kit);
    // Node 0, the local node, has no entry: every BBS node 1 to 9 can be
    // listed and invited.
    door->pub.set_own_node(0);
    veldon::init_door_state(*door);
    door->cfg.data_dir = dir;
    door->cfg.bbs_dir = dir;
    door->cfg.node_file_dir = dir;
    door->pub.own().record.name = "FUZZ";
    io.hangup_when_idle = false;
  }

  ~World() {
    door.reset();
    kit.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void put(const std::string& name, std::string_view bytes) const {
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) __builtin_trap();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) __builtin_trap();
    ::close(fd);
  }

  // What was sent to the caller since the last call.
  std::string sent() {
    (void)io.flush();  // nothing pending, so that the record can be emptied
    std::string s;
    s.swap(io.sent);
    io.flushed.clear();
    return s;
  }
};

inline World& world() {
  static World w;
  return w;
}

// The caller's bytes hold no control byte but CR, LF and the ESC of the
// kit's own CSI sequences (ESC '[', digits and ';', one letter).
inline void check_terminal_bytes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 27) {
      if (i + 1 >= s.size() || s[i + 1] != '[') __builtin_trap();
      i += 2;
      while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
      if (i >= s.size() || !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) __builtin_trap();
    } else if ((c < 32 && c != 13 && c != 10) || c == 127) {
      __builtin_trap();
    }
  }
}

inline bool has_control(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return true;
  }
  return false;
}

}  // namespace fuzz
