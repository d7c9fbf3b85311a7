// veldon-db: the sysop's tool for the pub database VELDONDB.ASE.
// It opens, reads, writes and locks the file through PubDb, as the door
// does, with the edition told by the file's size.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/term/cp437.h"
#include "pubdb/pubdb.h"
#include "pubdb/record.h"

namespace {

using veldon::decode_record;
using veldon::encode_record;
using veldon::kNodes;
using veldon::NodeLock;
using veldon::NodeRecord;
using veldon::PubDb;
using veldon::RecordLayout;

// Turns a command line into one operation on a pub file and gives the outcome as the exit code: 0
// for success, otherwise one of these three. Each command checks its argument count before it
// resolves the path and touches the file. The create command builds the whole file with plain
// system calls, while the others go through open_pub, which settles the record layout first. The
// show and check commands share read_pub and write nothing; repair and clear change only the
// active byte of a record, and both ask for the node lock before they write.
constexpr int kExitUsage = 2;
constexpr int kExitFile = 1;
constexpr int kExitRunning = 3;  // clear: a running door holds the node

void usage() {
  std::fputs(
      "usage: veldon-db create [--notice] [FILE|DIR]   make a new pub of ten empty records\n"
      "       veldon-db show [FILE|DIR]                who is in the pub\n"
      "       veldon-db clear N [FILE|DIR]             mark a killed door's node N inactive\n"
      "       veldon-db check [FILE|DIR]               size and edition of a file\n"
      "       veldon-db repair [FILE|DIR]              mark inactive the records of killed doors\n"
      "FILE defaults to VELDONDB.ASE in the current directory; a DIR means DIR/VELDONDB.ASE.\n"
      "--notice makes the file for veldon-ra-notice (1085-byte records); the other\n"
      "programs use 1084-byte records.\n"
      "A running door holds a lock on its record; show marks an active record whose\n"
      "lock nobody holds as dead, and repair clears only those; clear leaves a node\n"
      "alone while its door runs (exit code 3).\n",
      stderr);
}

// An index past the end of args is allowed and selects the default name, so callers pass the
// position of the optional operand without testing for it. For an existing directory, both "pub"
// and "pub/" give "pub/VELDONDB.ASE". A path that stat cannot find and that has no trailing slash
// is taken as a file name and returned unchanged.
std::string db_path(const std::vector<std::string>& args, size_t at) {
  std::string p = at < args.size() ? args[at] : "VELDONDB.ASE";
  struct stat st;
  // A trailing "/" names a directory even when it does not exist, so that
  // the error names the pub's file and not the directory.
  if ((!p.empty() && p.back() == '/') || (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    if (p.back() != '/') p += '/';
    p += "VELDONDB.ASE";
  }
  return p;
}

// The default argument is evaluated at each call, so it picks up errno as it stands there. Call
// this directly after the failing system call, or pass a saved value.
int fail(const std::string& path, const char* what, int error = errno) {
  std::fprintf(stderr, "veldon-db: %s: %s: %s\n", path.c_str(), what, std::strerror(error));
  return kExitFile;
}

// Takes the error kept by the database object instead of errno, which later library calls may have
// changed.
int fail(const PubDb& db, const char* what) { return fail(db.path(), what, db.error()); }

// The two layouts are told apart by record size alone, 1085 bytes against 1084, so the answer
// means something only after the file has been opened.
const char* edition(const PubDb& db) {
  return db.layout().size == veldon::kNoticeLayout.size ? "veldon-ra-notice" : "veldon, veldon-ra, veldon-pcb";
}

// Opens an existing pub of either edition, told by its size.
int open_pub(const std::string& path, bool writable, PubDb& db) {
  const PubDb::Open r = db.open_file(path, writable, {veldon::kPlainLayout, veldon::kNoticeLayout});
  if (r == PubDb::Open::ok) return 0;
  if (r != PubDb::Open::wrong_size) return fail(db, "cannot open");
  std::fprintf(stderr,
               "veldon-db: %s: %lld bytes is not a pub database (%d bytes for veldon, veldon-ra "
               "and veldon-pcb; %d for veldon-ra-notice)\n",
               path.c_str(), static_cast<long long>(db.found_size()), veldon::kPlainLayout.size * kNodes,
               veldon::kNoticeLayout.size * kNodes);
  return kExitFile;
}

// Sizes the buffer to exactly one record of the opened edition and seeks by itself, so records may
// be read in any order and one buffer can serve a whole loop.
bool read_record(PubDb& db, int n, std::vector<uint8_t>& buf) {
  buf.assign(static_cast<size_t>(db.layout().size), 0);
  db.seek(n);
  return db.read(buf);
}

// The buffer must hold one whole record, as read_record leaves it. The seek is needed here too,
// because a read of the same record usually comes before the write.
bool write_record(PubDb& db, int n, const std::vector<uint8_t>& buf) {
  db.seek(n);
  return db.write(buf);
}

int cmd_create(const std::vector<std::string>& args) {
  bool notice = false;
  // Index of the optional path: 1 normally, 2 after --notice. The option is recognised only as the
  // first operand.
  size_t at = 1;
  if (at < args.size() && args[at] == "--notice") {
    notice = true;
    ++at;
  }
  if (args.size() > at + 1) {
    usage();
    return kExitUsage;
  }
  const std::string path = db_path(args, at);
  // O_EXCL makes the test for an existing file and the creation one step, so a pub that is already
  // there is never truncated, even if it appears at the last moment.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      std::fprintf(stderr, "veldon-db: %s already exists; it is left as it is\n", path.c_str());
      return kExitFile;
    }
    return fail(path, "cannot create");
  }
  const RecordLayout& layout = notice ? veldon::kNoticeLayout : veldon::kPlainLayout;
  std::vector<uint8_t> all(static_cast<size_t>(layout.size) * kNodes, 0);
  NodeRecord empty;
  // Record n starts at n times the record size. In the plain layout node 9 starts at byte 9756 and
  // ends at 10840, the size open_pub later expects.
  for (int n = 0; n < kNodes; ++n) encode_record(empty, all.data() + n * layout.size, layout);
  // The result of close counts as well, since some file systems report a failed write only then.
  if (::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size()) || ::close(fd) != 0) {
    // Removing the partial file can itself change errno, so the value is kept for the message.
    const int e = errno;
    ::unlink(path.c_str());
    errno = e;
    return fail(path, "cannot write");
  }
  std::printf("%s: new pub database of ten empty %d-byte records (%s)\n", path.c_str(), layout.size,
              notice ? "veldon-ra-notice" : "veldon, veldon-ra, veldon-pcb");
  return 0;
}

// Worded as a clause without a capital or full stop, because it is printed both after "note: " and
// in the middle of an error line.
constexpr const char* kNoLocks = "the file system keeps no locks, so a killed door cannot be told from a running one";

// Opens a pub read-only and reads all ten records; with locks, also the node
// lock of each active record.
int read_pub(const std::string& path, PubDb& db, std::vector<NodeRecord>& records,
             std::vector<NodeLock>* locks = nullptr) {
  if (int r = open_pub(path, false, db)) return r;
  std::vector<uint8_t> buf;
  records.clear();
  for (int n = 0; n < kNodes; ++n) {
    // One unreadable record fails the whole command, so callers that get 0 can index records by
    // node from 0 to 9.
    if (!read_record(db, n, buf)) return fail(db, "cannot read a record");
    records.push_back(decode_record(buf.data(), db.layout()));
    // An entry is added for inactive records too, with free as a filler, to keep the list in step
    // with the node numbers. The list is not cleared here, so the caller must pass an empty one.
    if (locks) locks->push_back(records.back().active ? db.lock_of(n) : NodeLock::free);
  }
  db.close();
  return 0;
}

// Text in the records is in the BBS code page and is converted before it is printed.
std::string shown(const std::string& cp437) { return kit::cp437_to_utf8(cp437); }

int cmd_show(const std::vector<std::string>& args) {
  if (args.size() > 2) {
    usage();
    return kExitUsage;
  }
  const std::string path = db_path(args, 1);
  PubDb db{veldon::kPlainLayout};
  std::vector<NodeRecord> records;
  std::vector<NodeLock> locks;
  if (int r = read_pub(path, db, records, &locks)) return r;
  int active = 0;
  bool unknown = false;
  for (int n = 0; n < kNodes; ++n) {
    const NodeRecord& r = records[static_cast<size_t>(n)];
    if (!r.active) continue;
    ++active;
    const NodeLock lock = locks[static_cast<size_t>(n)];
    if (lock == NodeLock::unknown) unknown = true;
    // The stored index counts from 1, so 10 selects lines[9]. Zero stands for any value outside 1
    // to 10 and keeps it from being used as an index below.
    const int line = r.current_line >= 1 && r.current_line <= 10 ? r.current_line : 0;
    std::printf("node %d  %-12s  status %s  seq %u  time left %s%s\n", n, shown(r.name).c_str(),
                shown(r.status).c_str(), r.sequence, shown(r.time_left).c_str(),
                lock == NodeLock::free ? "  (dead: no door holds its lock)" : "");
    if (line)
      std::printf("        line %d: %s\n", line, shown(r.lines[static_cast<size_t>(line - 1)]).c_str());
    else
      std::printf("        line index %d is out of range\n", r.current_line);
  }
  if (!active) std::printf("nobody is in the pub\n");
  if (unknown) std::printf("note: %s\n", kNoLocks);
  return 0;
}

// Clears the records of doors killed without their exit handler: active, but
// nobody holds the node lock. The lock is taken for the write, so a door
// starting on the node meanwhile cannot have its fresh record overwritten.
int cmd_repair(const std::vector<std::string>& args) {
  if (args.size() > 2) {
    usage();
    return kExitUsage;
  }
  const std::string path = db_path(args, 1);
  PubDb db{veldon::kPlainLayout};
  if (int r = open_pub(path, true, db)) return r;
  std::vector<uint8_t> buf;
  int cleared = 0, live = 0;
  for (int n = 0; n < kNodes; ++n) {
    if (!read_record(db, n, buf)) return fail(db, "cannot read a record");
    if (!veldon::record_active(buf.data(), db.layout())) continue;
    const NodeLock lock = db.take_lock(n);
    if (lock == NodeLock::unknown) {
      std::fprintf(stderr, "veldon-db: %s: %s; nothing changed\n", path.c_str(), kNoLocks);
      db.close();
      return kExitFile;
    }
    if (lock == NodeLock::held) {
      ++live;
      continue;
    }
    // Read again under the lock: only what is there now is written back.
    bool ok = read_record(db, n, buf);
    if (ok && veldon::record_active(buf.data(), db.layout())) {
      veldon::mark_inactive(buf.data(), db.layout());
      ok = write_record(db, n, buf);
      if (ok) {
        ++cleared;
        std::printf("node %d: no door held its lock; its record is now inactive\n", n);
      }
    }
    db.release_lock(n);
    if (!ok) return fail(db, "cannot write the record");
  }
  if (!db.close()) return fail(db, "cannot write the record");
  if (!cleared) std::printf("no record of a killed door; nothing changed\n");
  if (live) std::printf("%d active record%s held by a running door, left as %s\n", live, live == 1 ? "" : "s",
                        live == 1 ? "it is" : "they are");
  return 0;
}

int cmd_clear(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    usage();
    return kExitUsage;
  }
  const std::string& num = args[1];
  if (num.size() != 1 || num[0] < '0' || num[0] > '9') {
    std::fprintf(stderr, "veldon-db: node must be a number from 0 to 9, not '%s'\n", num.c_str());
    return kExitUsage;
  }
  const int n = num[0] - '0';
  const std::string path = db_path(args, 2);
  PubDb db{veldon::kPlainLayout};
  if (int r = open_pub(path, true, db)) return r;
  // Under the node lock, as repair writes: a running door would only write
  // its record active again, and a door starting meanwhile is refused.
  const NodeLock lock = db.take_lock(n);
  if (lock == NodeLock::held) {
    std::fprintf(stderr, "veldon-db: node %d: a running door holds its record; it is left as it is\n", n);
    db.close();
    return kExitRunning;
  }
  std::vector<uint8_t> buf;
  if (!read_record(db, n, buf)) return fail(db, "cannot read the record");
  const bool was = veldon::record_active(buf.data(), db.layout());
  bool ok = true;
  if (was) {
    veldon::mark_inactive(buf.data(), db.layout());
    ok = write_record(db, n, buf);
  }
  if (lock == NodeLock::free) db.release_lock(n);
  if (!ok || !db.close()) return fail(db, "cannot write the record");
  std::printf(was ? "node %d is no longer in the pub\n" : "node %d was not in the pub; nothing changed\n", n);
  // Without locks a running door cannot be told: the sysop asked for this node.
  if (was && lock == NodeLock::unknown) std::printf("note: %s\n", kNoLocks);
  return 0;
}

int cmd_check(const std::vector<std::string>& args) {
  if (args.size() > 2) {
    usage();
    return kExitUsage;
  }
  const std::string path = db_path(args, 1);
  PubDb db{veldon::kPlainLayout};
  std::vector<NodeRecord> records;
  // No lock list is passed, so the node locks are not queried and the active count includes
  // records of killed doors.
  if (int r = read_pub(path, db, records)) return r;
  int active = 0, odd = 0;
  for (const NodeRecord& r : records) {
    if (r.active) ++active;
    // An inactive record's line index is ignored, since show would not print that record either.
    if (r.active && (r.current_line < 1 || r.current_line > 10)) ++odd;
  }
  // The total is computed from the layout, which matches the file because open_pub accepts no
  // other size.
  std::printf("%s: %d bytes, ten %d-byte records for %s; %d active%s\n", path.c_str(),
              db.layout().size * kNodes, db.layout().size, edition(db), active,
              odd ? "; some active records have a line index out of range" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command and its operands start at args[1], the
  // position the commands count from.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage();
    return kExitUsage;
  }
  const std::string& cmd = args[0];
  if (cmd == "create") return cmd_create(args);
  if (cmd == "show") return cmd_show(args);
  if (cmd == "clear") return cmd_clear(args);
  if (cmd == "check") return cmd_check(args);
  if (cmd == "repair") return cmd_repair(args);
  // Help that was asked for exits with 0, while the same text after a mistake exits with 2.
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    usage();
    return 0;
  }
  std::fprintf(stderr, "veldon-db: unknown command '%s'\n", cmd.c_str());
  usage();
  return kExitUsage;
}
