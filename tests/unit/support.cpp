#include "support.h"

#include "bbs/display_name.h"
#include "chat/editor.h"
#include "core/pub.h"
#include "screen/chat_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace support {

veldon::NodeRecord active_record(uint16_t seq, const std::string& name, const std::vector<std::string>& lines,
                                 uint8_t text_colour) {
  veldon::NodeRecord r;
  r.active = 1;
  r.sequence = seq;
  r.name = name;
  r.status = "`Chatting In the Pub'";
  r.status_fg = 11;
  r.text_colour = text_colour;
  r.time_left = "33";
  r.current_line = static_cast<uint8_t>(std::max<size_t>(1, lines.size()));
  for (size_t i = 0; i < lines.size() && i < r.lines.size(); ++i) r.lines[i] = lines[i];
  return r;
}

std::vector<std::string> numbered_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("l" + std::to_string(i));
  return lines;
}

// Appended rather than concatenated: GCC 12 optimising across the link reads
// the temporary's short-string buffer as the whole string and warns.
std::string sample_dir() {
  std::string dir = VELDON_SOURCE_DIR;
  dir += "/sample/";
  return dir;
}

void DoorTest::SetUp() {
  ASSERT_TRUE(in_dir.ok);
  kit = std::make_unique<kit::Kit>(io);
  door = std::make_unique<veldon::Door>(*kit);
}

void DoorTest::TearDown() {
  for (int& fd : node_locks)
    if (fd >= 0) ::close(fd);
}

void DoorTest::write(const std::string& name, const std::string& content) {
  std::ofstream(dir.dir() + name, std::ios::binary) << content;
}

bool DoorTest::exists(const std::string& name) const { return fs::exists(dir.dir() + name); }

std::string DoorTest::read(const std::string& name) const {
  std::ifstream in(dir.dir() + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void DoorTest::make_pub() { write("VELDONDB.ASE", std::string(static_cast<size_t>(veldon::record_size) * 10, '\0')); }

void DoorTest::install(int key_step_limit) {
  // copy_file throws when the target exists, so install can run only once per test directory.
  for (const char* f : {"VTITLE.ANS", "VTITLE.ASC"}) fs::copy_file(sample_dir() + f, dir.dir() + f);
  write("VELDON.CFG", "\r\n\r\n\r\n" + std::to_string(key_step_limit) +
                          "\r\n0\r\nOFF\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
  make_pub();
  write("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
}

void DoorTest::door_sys(int node, int minutes, const std::string& name) {
  std::vector<std::string> lines(52, "");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = std::to_string(node);
  lines[9] = name;
  lines[17] = std::to_string(minutes * 60);
  lines[18] = std::to_string(minutes);
  lines[19] = "GR";
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  write("DOOR.SYS", text);
}

void DoorTest::open_link(int node) {
  write("VELDON.CTL", "BBSTYPE DOORSYS\r\n");
  door_sys(node);
  kit->door_init("VELDON.CTL", {});
  io.hangup_when_idle = false;
}

void DoorTest::start_chat(int own_node, int key_step_limit, const std::string& name) {
  install(key_step_limit);
  door_sys(own_node, 60, name);
  kit->door_init("VELDON.CTL", {});
  door->pub.set_own_node(kit->door_node);
  enter_chat();
}

void DoorTest::start_seated(int bbs_node, int seat) {
  install();
  door_sys(bbs_node);
  kit->door_init("VELDON.CTL", {});
  // What the seat the relay gave leaves behind.
  door->pub.set_own_node(seat);
  door->st.node_offset = seat - bbs_node;
  door->st.seated = true;
  enter_chat();
}

void DoorTest::enter_chat() {
  veldon::init_door_state(*door);
  veldon::read_config(door->cfg);
  for (int n = 0; n < 10; ++n) door->pub.nodes()[n].record.text_colour = door->cfg.node_colours[n];
  door->pub.own().record.name = veldon::display_name(*kit, door->cfg, door->bbs_node());
  veldon::reset_own_window(veldon::chat_parts(*door));
  veldon::open_pub_database(*door);
  veldon::redraw_chat_screen(*door);
  veldon::poll_and_refresh(*door);
  io.hangup_when_idle = false;
}

void DoorTest::other_node(int n, const veldon::NodeRecord& r) {
  put_record(n, r);
  kit->door_idle(0, true);  // the notice ends the wait
  veldon::poll_and_refresh(*door);
}

void DoorTest::type_keys(const std::string& keys) {
  io.type(keys);
  // Keys may sit in the Io or already in the kit, so both must be empty before the loop ends. The
  // guard ends a test whose door stops reading.
  for (int guard = 0; guard < 10000 && !door->st.quit && (!io.caller_keys.empty() || kit->door_key_waiting());
       ++guard)
    veldon::main_loop_pass(*door);
  if (!door->st.quit) veldon::main_loop_pass(*door);  // publishes the last key
}

veldon::NodeRecord DoorTest::record(int n) const {
  const std::string all = read("VELDONDB.ASE");
  const size_t at = static_cast<size_t>(n * veldon::record_size);
  if (all.size() < at + veldon::record_size) return {};
  return veldon::decode_record(reinterpret_cast<const uint8_t*>(all.data()) + at);
}

void DoorTest::put_record(int n, const veldon::NodeRecord& r, bool door_runs) {
  veldon::RecordBytes bytes;
  veldon::encode_record(r, bytes.data());
  // Opened without O_CREAT or O_TRUNC: the pub must exist already, and the other nodes' records
  // stay as they are.
  const int fd = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(n) * veldon::record_size),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  io.file_changed = true;  // the file system's notice of the write
  hold_node_lock(n, r.active && door_runs);
}

void DoorTest::hold_node_lock(int n, bool held) {
  int& fd = node_locks[static_cast<size_t>(n)];
  if (!held) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    return;
  }
  if (fd >= 0) return;
  fd = ::open((dir.dir() + "VELDONDB.ASE").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(n) * veldon::record_size;
  fl.l_len = veldon::record_size;
  // This lock belongs to the open file description, not to the process. So it conflicts with a
  // lock taken through another descriptor in this same process, and it survives put_record closing
  // its own descriptor of the file, which would drop an ordinary fcntl lock.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
}

int DoorTest::run(std::vector<std::string> args) {
  return veldon::door_main(*door, args, dir.dir().c_str());
}

void DoorTest::type_in_chat(const std::string& keys) {
  auto previous = io.on_wait;
  auto typed = std::make_shared<bool>(false);
  io.on_wait = [this, keys, previous, typed](kit::TestIo& t) {
    if (previous) previous(t);
    if (!*typed && door->chatting()) {
      *typed = true;
      t.type(keys);
    }
  };
}

void DoorTest::stop_at(double clock) {
  auto previous = io.on_wait;
  auto sent = std::make_shared<bool>(false);
  io.on_wait = [clock, previous, sent](kit::TestIo& t) {
    if (previous) previous(t);
    // The clock is absolute and starts at 1000, so stop_at(1060) fires at the first wait that
    // begins 60 seconds or more in. The hook runs before the wait looks at pending_signal, so that
    // same wait delivers it.
    if (!*sent && t.clock >= clock) {
      *sent = true;
      t.pending_signal = kit::Signal::terminate;
    }
  };
}

std::string DoorTest::next_turn() {
  const size_t mark = caller_text().size();
  veldon::screen_turn(*door);
  return caller_text().substr(mark);
}

std::string DoorTest::local_text() const {
  std::string out;
  for (int r = 1; r <= 25; ++r) out += kit->local_screen().row_utf8(r) + "\n";
  return out;
}

}  // namespace support
