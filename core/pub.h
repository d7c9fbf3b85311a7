// The pub as this node sees it: the node table filled by the polling cycle,
// the own record and its publishing, the status flash and the statistics.
// It knows the program around it only through PubHost (no kit): the file
// watch's notices, the caller's minutes left and the end on a database
// error.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/build.h"
#include "kit/sys/fileutil.h"
#include "kit/term/colour.h"
#include "pubdb/boards.h"
#include "pubdb/pubdb.h"
#include "pubdb/record.h"

namespace veldon {

// The door's own status texts show in cyan on black; a status flash in
// blinking white on blue.
inline constexpr uint8_t kStatusFg = kit::kLightCyan, kStatusBg = kit::kBlack;
inline constexpr uint8_t kFlashFg = kit::kWhite + kit::kBlink, kFlashBg = kit::kBlue;

// A node of the table: its record as last taken (or, for the own node, as
// it is to be published) and what the door knows of it beyond the record.
struct NodeEntry {
  NodeRecord record;  // name: at most 12 of its 20 characters used
  bool visible = true;
  bool present = false;
  bool dirty = false;
  // Records that arrived unchanged.
  uint32_t unchanged = 0;
  // The bytes of the record last taken: a record read while its writer was
  // writing it may carry the new sequence number with old bytes, so the
  // whole record that follows is told apart by its bytes.
  RecordBytes taken{};
  // Its record is active but nobody holds its node lock: its door was
  // killed. Shown as not in the pub until the record changes.
  bool dead = false;
};

struct StatusFlash {
  bool on = false;
  int start_second = 0;
  std::string saved_text;
  uint8_t saved_fg = 0, saved_bg = 0;
};

struct Statistics {
  double tries = 0, hits = 0, writes = 0;
};

using NodeTable = std::array<NodeEntry, kNodes>;

// What the pub needs of the program that runs it.
class PubHost {
 public:
  virtual ~PubHost() = default;
  // No notice came since the last read but those of the pub's own writes.
  virtual bool file_unchanged() = 0;
  // The file is read now: notices from here on are news.
  virtual void file_read() = 0;
  // Around each write of the own record, so that its own notice is no news.
  virtual void writing_file() = 0;
  virtual void wrote_file() = 0;
  // Watches the file at path and its name in its directory.
  virtual void watch(const std::string& path) = 0;
  virtual int minutes_left() = 0;
  // Ends the program on this error of the pub database.
  [[noreturn]] void fail(const std::string& line) {
    end(line);
    std::terminate();  // end never returns
  }

 protected:
  // Tells the sysop the line and ends the program; never returns.
  virtual void end(const std::string& line) = 0;
};

class Pub {
 public:
  explicit Pub(PubHost& host) : host_(host) {}
  Pub(const Pub&) = delete;
  Pub& operator=(const Pub&) = delete;

  // The pub node this door holds.
  int own_node() const { return own_node_; }
  void set_own_node(int n) { own_node_ = n; }

  // Before the pub is opened: only the own node is present, and the own
  // record is to be published.
  void reset();
  // Opens the pub of the data directory on the own node (its lock taken);
  // nothing is written yet.
  PubDb::Open open(const std::string& data_dir);
  // The own record published as the first of this run and the file
  // watched: from now on the others see this node.
  void enter();
  bool is_open() const { return db_.is_open(); }
  // What the last open or failure found: the path, the error, the size.
  const PubDb& db() const { return db_; }

  NodeTable& nodes() { return nodes_; }
  const NodeTable& nodes() const { return nodes_; }
  NodeEntry& node(int n) { return nodes_[static_cast<size_t>(n)]; }
  const NodeEntry& node(int n) const { return nodes_[static_cast<size_t>(n)]; }
  NodeEntry& own() { return node(own_node_); }
  const NodeEntry& own() const { return node(own_node_); }
  // Present nodes, the own one counted twice as the first pass did; and the
  // present ones with a window.
  int present_count() const { return present_count_; }
  int window_count() const { return window_count_; }
  const Statistics& stats() const { return stats_; }
  Statistics& stats() { return stats_; }
  const StatusFlash& flash() const { return flash_; }

  // The own record changed: it is published at the next cycle.
  void mark_own_changed() {
    own().dirty = true;
    publish_request_ = true;
  }
  bool publish_requested() const { return publish_request_; }
  // The request dropped without a write; the own entry counts as written.
  void clear_publish_request() {
    own().dirty = false;
    publish_request_ = false;
  }
  // The windows counted again after the visible nodes changed: the own
  // one and every present and visible node.
  void recount_windows();

  // Reads the ten records and takes what changed; publishes the own record
  // when asked. True when the number of present nodes changed (every
  // window is then marked dirty).
  bool poll();
  void publish();
  // The pub's path names another file (or none): a valid pub of this
  // edition is taken in place of the open one and the own record published
  // there; anything else is the database error.
  void follow_path();
  // Marks the present nodes whose node lock is free as killed doors, and
  // shows again those whose lock is held again.
  void check_locks();
  // A door (or a relay) holds node n's lock.
  bool node_alive(int n) { return db_.node_alive(n); }
  // The board of a node a relay holds for another board, as its boards
  // file names it; empty for every other node.
  const std::string& board(int n) const;
  // The boards file read again and the relays' marks looked at: a node
  // whose board changed is dirty.
  void refresh_boards();

  // At the end: the own record written inactive with this node's own
  // fields, whatever was written last; then the file closed.
  bool write_own_inactive();
  bool close() { return db_.close(); }
  // One line naming the file, what failed and the system's error.
  std::string error_line(const char* what) const;

  // Sets the own status. During a status flash the new status is also
  // what the flash's end puts back; with after_flash it waits for that end
  // alone, and the flash keeps showing.
  void set_own_status(std::string_view text, uint8_t fg = kStatusFg, uint8_t bg = kStatusBg, bool after_flash = false);
  // A status flash starts (or, running, starts again) at second: the own
  // status shows in the flash's colours, what it was is kept for the end.
  void start_flash(int second);
  // The flash is over: the status kept for its end comes back.
  void end_flash();

 private:
  void read_records();
  // bytes: the record of node n just read, active.
  void take_record(int n, const uint8_t* bytes);
  // The record buffer filled from the own entry.
  void fill_own_record(uint8_t active);
  [[noreturn]] void fail(const char* what) { host_.fail(error_line(what)); }

  PubHost& host_;
  PubDb db_{kLayout};
  NodeTable nodes_;
  int own_node_ = 0;
  NodeRecord buffer_;
  // The pub's bytes as the last read found them, with the own record as
  // last written: what the file holds while no notice says otherwise.
  FileBytes file_{};
  int present_count_ = 1;
  int window_count_ = 1;
  bool publish_request_ = true;
  StatusFlash flash_;
  Statistics stats_;
  BoardsFile boards_;
  std::array<bool, kNodes> marked_{};
};

// Adds 1 to a statistics counter; above 300000 it starts again at 1.
void count(double& counter);

// Minutes left as the time-left text: decimal, minus sign when negative,
// cut to 4 characters.
std::string time_left_text(int minutes);

}  // namespace veldon
