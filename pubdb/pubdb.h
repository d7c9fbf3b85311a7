// The pub database unit: one open VELDONDB.ASE, whole records at a position,
// and the node lock that tells a running door from a killed one. It knows no
// edition: the door gives it its build's record layout, the sysop tool
// the layouts a file may have.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "pubdb/record.h"

namespace veldon {

inline constexpr const char* kPubDbName = "VELDONDB.ASE";

// The node lock of a record, on any descriptor of the file: true when a
// process holds it, false when it is free; nothing when the file system
// cannot tell (no locks). The sysop tool uses it too.
enum class NodeLock { held, free, unknown };

class PubDb {
 public:
  enum class Open {
    ok,
    missing,       // no such file (or not a regular file)
    not_writable,  // there, but the door may not open it for writing
    wrong_size,    // not ten records of this edition's size
    node_taken,    // another door holds the own node's lock
    other_board,   // a relay holds the own node for another board
  };
  // What the path names now, against the file that is open.
  enum class Path { same, gone, other };

  explicit PubDb(const RecordLayout& layout);
  ~PubDb();
  PubDb(const PubDb&) = delete;
  PubDb& operator=(const PubDb&) = delete;

  // Opens dir + "VELDONDB.ASE" for reading and writing; never creates it.
  // A file that is not ten records of this edition's size is refused. The
  // own node's record is locked for as long as the file is open, so a
  // second door on the node is refused; where the file system has no
  // locks, nothing is locked and nothing is refused.
  Open open(const std::string& dir, int own_node);
  // The sysop tool's open: the file at path, read-only or for writing, no
  // lock taken; its layout is the one of `layouts` that its size fits
  // (else wrong_size). An open that fails is missing, error() says why.
  Open open_file(const std::string& path, bool writable, std::initializer_list<RecordLayout> layouts);
  bool is_open() const { return fd_ >= 0; }
  const RecordLayout& layout() const { return layout_; }
  long file_size() const { return static_cast<long>(layout_.size) * kNodes; }
  void seek(int node) { pos_ = static_cast<long>(node) * layout_.size; }
  // One whole record (a buffer of the layout's size) at the position, which
  // then moves on by one record. false on an I/O error, a short transfer or
  // a file whose size is no longer the pub's (nothing is then written);
  // error() and size_changed() tell which.
  bool read(std::span<uint8_t> buf);
  // All ten records at once, from offset 0; the position is left alone.
  bool read_all(std::span<uint8_t> buf);
  bool write(std::span<const uint8_t> buf);
  bool close();

  // A record's node lock on the open file: see node_lock, take_node_lock.
  NodeLock lock_of(int node) const;
  NodeLock take_lock(int node);
  void release_lock(int node);
  // The relay's marks of other boards' nodes and its own lock: see
  // take_board_mark and take_relay_lock.
  NodeLock take_board_mark(int node);
  NodeLock board_mark_of(int node) const;
  NodeLock take_relay_lock();

  // Looks at what the path names now (one stat) against the open
  // descriptor, for a file renamed or deleted over the open one; the path is
  // the directory's VELDONDB.ASE after open, the path given after open_file.
  Path check_path();
  // Opens the file the path names now in place of the open one; on any
  // result but ok the open file stays as it was.
  Open reopen();

  // False only for a node whose record nobody holds the lock of: its door
  // was killed. True where the file system has no locks.
  bool node_alive(int node);
  bool has_locks() const { return locks_; }

  const std::string& path() const { return path_; }
  long found_size() const { return found_size_; }
  int error() const { return errno_; }
  bool size_changed() const { return size_changed_; }

 private:
  Open open_path(int& fd);
  bool size_is_pub();

  RecordLayout layout_;
  std::vector<uint8_t> bytes_;  // a record read, and one byte beyond
  int fd_ = -1;
  int own_node_ = 0;
  long pos_ = 0;
  long found_size_ = -1;
  int errno_ = 0;
  bool size_changed_ = false;
  bool locks_ = false;
  bool named_ = false;  // opened by open_file: its path is followed as given
  std::string dir_;
  std::string path_;
};

NodeLock node_lock(int fd, int node, int size);
// Takes a record's node lock on a descriptor open for writing, without
// waiting: free means it is now the caller's, until release_node_lock or
// the descriptor is closed; held means a door has it.
NodeLock take_node_lock(int fd, int node, int size);
void release_node_lock(int fd, int node, int size);

// A relay holds the nodes of other boards: besides each such node's lock it
// locks one byte of its own far beyond the records, a byte no door locks,
// so that a door refused on such a node can tell why. One more such byte
// is the relay's own: one relay per pub database.
NodeLock board_mark(int fd, int node);
NodeLock take_board_mark(int fd, int node);
NodeLock take_relay_lock(int fd);

}  // namespace veldon
