#include "core/polling.h"

#include <cstring>

namespace veldon {

void count(double& counter) {
  counter += 1;
  if (counter > 300000) counter = 1;
}

std::string time_left_text(int minutes) { return cut(std::to_string(minutes), kTimeCap); }

namespace {

[[noreturn]] void pubdb_error(Door& d, const std::string& line) {
  d.kit.report_error(line);
  d.kit.door_exit(kit::kExitPubDb);
}

std::string size_text(long size) {
  return std::to_string(size) + " bytes; this edition needs " + std::to_string(kPubDbSize) + " bytes";
}

}  // namespace

void report_pubdb_error(Door& d, const char* what) {
  if (d.db.size_changed()) {
    d.kit.report_error("Pub database " + d.db.path() + ": its size changed to " + size_text(d.db.found_size()));
    return;
  }
  d.kit.report_error("Pub database " + d.db.path() + ": " + what + " failed: " + std::strerror(d.db.error()));
}

void pubdb_failure(Door& d, const char* what) {
  report_pubdb_error(d, what);
  d.kit.door_exit(kit::kExitPubDb);
}

void follow_pub_path(Door& d) {
  const PubDb::Path now = d.db.check_path();
  if (now == PubDb::Path::same) return;
  const std::string was = "Pub database " + d.db.path();
  if (now == PubDb::Path::gone) pubdb_error(d, was + " was deleted or renamed while the door ran");
  switch (d.db.reopen()) {
    case PubDb::Open::ok:
      break;
    case PubDb::Open::missing:
      pubdb_error(d, was + " was deleted or renamed while the door ran");
    case PubDb::Open::not_writable:
      pubdb_error(d, was + " was replaced by a file that cannot be opened for writing: " +
                         std::strerror(d.db.error()));
    case PubDb::Open::wrong_size:
      pubdb_error(d, was + " was replaced by a file of " + size_text(d.db.found_size()));
    case PubDb::Open::node_taken:
      pubdb_error(d, was + " was replaced by a pub in which another door holds node " +
                         std::to_string(d.st.own_node));
    case PubDb::Open::other_board:
      pubdb_error(d, was + " was replaced by a pub in which node " + std::to_string(d.st.own_node) +
                         " belongs to another board");
  }
  d.kit.watch_file(d.db.path());
  (void)d.kit.watch_name(d.db.path());  // its directory may be another one now
  // Whatever the old file held of the others is no longer theirs.
  for (NodeEntry& e : d.nodes) e.dead = false;
  d.mark_own_changed();
}

void check_node_locks(Door& d) {
  if (!d.db.has_locks()) return;
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = d.nodes[static_cast<size_t>(n)];
    // A killed door's node is looked at too: a lock held again (a relay
    // back for another board's node) shows its record again.
    if (n == d.st.own_node || (!e.present && !e.dead)) continue;
    e.dead = !d.db.node_alive(n);  // until its record changes or its lock is held
  }
}

bool polling_cycle(Door& d) {
  const int previous = d.st.present_count;
  read_node_records(d);
  if (d.st.publish_request) publish_own_record(d);
  if (d.st.present_count == previous) return false;
  for (auto& n : d.nodes) n.dirty = true;
  return true;
}

void read_node_records(Door& d) {
  d.st.window_count = 0;
  d.st.present_count = 1;
  // Since the last read no notice came but those of the door's own writes:
  // the file holds what was read then, with the own record as written, and
  // the others' records need not be compared again.
  const bool read = !d.kit.door_watched_file_unchanged();
  if (read) {
    // Changes reported from here on come after this read.
    d.kit.door_watched_file_read();
    // One read of the whole file; each record then goes through the same
    // steps as a read of its own.
    if (!d.db.read_all(d.file)) pubdb_failure(d, "reading a record");
  }
  const FileBytes& file = d.file;
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = d.nodes[static_cast<size_t>(n)];
    const uint8_t* bytes = file.data() + static_cast<size_t>(n) * record_size;
    const bool was_present = e.present;
    e.present = false;
    count(d.st.stats.tries);
    if (bytes[kLayout.current_line] < 99) {
      count(d.st.stats.hits);
      // A killed door's record counts as inactive until it is written again.
      if (e.dead && std::memcmp(bytes, e.taken.data(), e.taken.size()) != 0) e.dead = false;
      if (bytes[kLayout.active] != 0 && !e.dead) {
        if (e.visible) ++d.st.window_count;
        e.present = true;
        ++d.st.present_count;
        if (n != d.st.own_node && read) take_node_record(d, n, bytes);
      }
    } else {
      e.present = was_present;
      if (e.present) {
        ++d.st.present_count;
        if (e.visible) ++d.st.window_count;
      }
    }
  }
}

void take_node_record(Door& d, int n, const uint8_t* bytes) {
  NodeEntry& e = d.nodes[static_cast<size_t>(n)];
  if (std::memcmp(bytes, e.taken.data(), e.taken.size()) == 0) {
    // Left open what a long-unchanged node means; it stays present.
    ++e.unchanged;
    return;
  }
  std::memcpy(e.taken.data(), bytes, e.taken.size());
  e.dirty = true;
  if (e.visible) {
    decode_record_into(bytes, e.record, kLayout);
    return;
  }
  decode_record_into(bytes, d.buffer, kLayout);
  // A node out of view takes its name, sequence and repaint flag only.
  e.record.name = d.buffer.name;
  e.record.sequence = d.buffer.sequence;
  e.record.repaint = d.buffer.repaint;
}

void fill_own_record(Door& d, uint8_t active) {
  NodeRecord& r = d.buffer;
  r = d.own().record;
  r.active = active;
  r.repaint = notice_edition && r.repaint ? 1 : 0;
}

void publish_own_record(Door& d) {
  NodeEntry& o = d.own();
  o.record.time_left = time_left_text(d.kit.door_time_left());
  o.record.sequence = static_cast<uint16_t>(o.record.sequence + 1 > 30000 ? 1 : o.record.sequence + 1);
  o.dirty = false;
  d.st.publish_request = false;
  fill_own_record(d, 1);
  RecordBytes bytes;
  encode_record(d.buffer, bytes.data());
  d.kit.door_writing_watched_file();
  d.db.seek(d.st.own_node);
  if (!d.db.write(bytes)) pubdb_failure(d, "writing the own record");
  std::memcpy(d.file.data() + static_cast<size_t>(d.st.own_node) * record_size, bytes.data(), bytes.size());
  d.kit.door_wrote_watched_file();
  count(d.st.stats.writes);
  if constexpr (notice_edition) o.record.repaint = false;
}

}  // namespace veldon
