#include "core/pub.h"

#include <cstring>

namespace veldon {

void count(double& counter) {
  counter += 1;
  if (counter > 300000) counter = 1;
}

std::string time_left_text(int minutes) { return kit::cut(std::to_string(minutes), kTimeCap); }

namespace {

std::string size_text(long size) {
  return std::to_string(size) + " bytes; this edition needs " + std::to_string(kPubDbSize) + " bytes";
}

}  // namespace

std::string Pub::error_line(const char* what) const {
  if (db_.size_changed()) return "Pub database " + db_.path() + ": its size changed to " + size_text(db_.found_size());
  return "Pub database " + db_.path() + ": " + what + " failed: " + std::strerror(db_.error());
}

void Pub::reset() {
  present_count_ = 1;
  window_count_ = 1;
  publish_request_ = true;
  for (int n = 0; n < kNodes; ++n) {
    node(n).visible = true;
    node(n).present = n == own_node_;
  }
}

void Pub::recount_windows() {
  int windows = 0;
  for (int n = 0; n < kNodes; ++n) {
    const NodeEntry& e = node(n);
    if (n == own_node_ || (e.present && e.visible)) ++windows;
  }
  window_count_ = windows;
}

PubDb::Open Pub::open(const std::string& data_dir) { return db_.open(data_dir, own_node_); }

void Pub::enter() {
  own().record.sequence = 1;
  publish();
  host_.watch(db_.path());
  boards_.follow(db_.path());
  refresh_boards();
}

const std::string& Pub::board(int n) const {
  static const std::string none;
  return marked_[static_cast<size_t>(n)] ? boards_.name(n) : none;
}

void Pub::refresh_boards() {
  if (!db_.is_open() || !db_.has_locks()) return;
  const BoardNames was = [&] {
    BoardNames b;
    for (int n = 0; n < kNodes; ++n) b[static_cast<size_t>(n)] = board(n);
    return b;
  }();
  boards_.refresh();
  for (int n = 0; n < kNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    marked_[i] = n != own_node_ && node(n).present && db_.board_mark_of(n) == NodeLock::held;
    if (board(n) != was[i]) node(n).dirty = true;
  }
}

void Pub::follow_path() {
  const PubDb::Path now = db_.check_path();
  if (now == PubDb::Path::same) return;
  const std::string was = "Pub database " + db_.path();
  if (now == PubDb::Path::gone) host_.fail(was + " was deleted or renamed while the door ran");
  switch (db_.reopen()) {
    case PubDb::Open::ok:
      break;
    case PubDb::Open::missing:
      host_.fail(was + " was deleted or renamed while the door ran");
    case PubDb::Open::not_writable:
      host_.fail(was + " was replaced by a file that cannot be opened for writing: " + std::strerror(db_.error()));
    case PubDb::Open::wrong_size:
      host_.fail(was + " was replaced by a file of " + size_text(db_.found_size()));
    case PubDb::Open::node_taken:
      host_.fail(was + " was replaced by a pub in which another door holds node " + std::to_string(own_node_));
    case PubDb::Open::other_board:
      host_.fail(was + " was replaced by a pub in which node " + std::to_string(own_node_) +
                 " belongs to another board");
  }
  host_.watch(db_.path());  // its directory may be another one now
  boards_.follow(db_.path());
  // Whatever the old file held of the others is no longer theirs.
  for (NodeEntry& e : nodes_) e.dead = false;
  mark_own_changed();
}

void Pub::check_locks() {
  if (!db_.has_locks()) return;
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = node(n);
    // A killed door's node is looked at too: a lock held again (a relay
    // back for another board's node) shows its record again.
    if (n == own_node_ || (!e.present && !e.dead)) continue;
    e.dead = !db_.node_alive(n);  // until its record changes or its lock is held
  }
  refresh_boards();
}

bool Pub::poll() {
  const int previous = present_count_;
  read_records();
  if (publish_request_) publish();
  if (present_count_ == previous) return false;
  for (auto& n : nodes_) n.dirty = true;
  refresh_boards();
  return true;
}

void Pub::read_records() {
  window_count_ = 0;
  present_count_ = 1;
  // Since the last read no notice came but those of the door's own writes:
  // the file holds what was read then, with the own record as written, and
  // the others' records need not be compared again.
  const bool read = !host_.file_unchanged();
  if (read) {
    // Changes reported from here on come after this read.
    host_.file_read();
    // One read of the whole file; each record then goes through the same
    // steps as a read of its own.
    if (!db_.read_all(file_)) fail("reading a record");
  }
  for (int n = 0; n < kNodes; ++n) {
    NodeEntry& e = node(n);
    const uint8_t* bytes = file_.data() + static_cast<size_t>(n) * record_size;
    const bool was_present = e.present;
    e.present = false;
    count(stats_.tries);
    if (bytes[kLayout.current_line] < 99) {
      count(stats_.hits);
      // A killed door's record counts as inactive until it is written again.
      if (e.dead && std::memcmp(bytes, e.taken.data(), e.taken.size()) != 0) e.dead = false;
      if (bytes[kLayout.active] != 0 && !e.dead) {
        if (e.visible) ++window_count_;
        e.present = true;
        ++present_count_;
        if (n != own_node_ && read) take_record(n, bytes);
      }
    } else {
      e.present = was_present;
      if (e.present) {
        ++present_count_;
        if (e.visible) ++window_count_;
      }
    }
  }
}

void Pub::take_record(int n, const uint8_t* bytes) {
  NodeEntry& e = node(n);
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
  decode_record_into(bytes, buffer_, kLayout);
  // A node out of view takes its name, sequence and repaint flag only.
  e.record.name = buffer_.name;
  e.record.sequence = buffer_.sequence;
  e.record.repaint = buffer_.repaint;
}

void Pub::fill_own_record(uint8_t active) {
  NodeRecord& r = buffer_;
  r = own().record;
  r.active = active;
  r.repaint = notice_edition && r.repaint ? 1 : 0;
}

void Pub::publish() {
  NodeEntry& o = own();
  o.record.time_left = time_left_text(host_.minutes_left());
  o.record.sequence = static_cast<uint16_t>(o.record.sequence + 1 > 30000 ? 1 : o.record.sequence + 1);
  o.dirty = false;
  publish_request_ = false;
  fill_own_record(1);
  RecordBytes bytes;
  encode_record(buffer_, bytes.data());
  host_.writing_file();
  db_.seek(own_node_);
  if (!db_.write(bytes)) fail("writing the own record");
  std::memcpy(file_.data() + static_cast<size_t>(own_node_) * record_size, bytes.data(), bytes.size());
  host_.wrote_file();
  count(stats_.writes);
  if constexpr (notice_edition) o.record.repaint = false;
}

bool Pub::write_own_inactive() {
  fill_own_record(0);
  RecordBytes bytes;
  encode_record(buffer_, bytes.data());
  db_.seek(own_node_);
  return db_.write(bytes);
}

void Pub::set_own_status(std::string_view text, uint8_t fg, uint8_t bg, bool after_flash) {
  StatusFlash& f = flash_;
  if (f.on) {
    f.saved_text = std::string(text);
    f.saved_fg = fg;
    f.saved_bg = bg;
  }
  if (!f.on || !after_flash) {
    NodeRecord& r = own().record;
    r.status = std::string(text);
    r.status_fg = fg;
    r.status_bg = bg;
  }
  mark_own_changed();
}

void Pub::start_flash(int second) {
  StatusFlash& f = flash_;
  NodeRecord& r = own().record;
  if (!f.on) {
    f.saved_text = r.status;
    f.saved_fg = r.status_fg;
    f.saved_bg = r.status_bg;
  }
  r.status_fg = kFlashFg;
  r.status_bg = kFlashBg;
  f.on = true;
  f.start_second = second;
}

void Pub::end_flash() {
  flash_.on = false;
  set_own_status(flash_.saved_text, flash_.saved_fg, flash_.saved_bg);
}

}  // namespace veldon
