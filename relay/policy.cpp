#include "relay/policy.h"

namespace relay {

using veldon::NodeLock;

Policy::Policy(const NodeSet& nodes, const veldon::RecordLayout& layout, bool locks)
    : nodes_(nodes), layout_(layout), locks_(locks) {
  if (!locks_)
    for (int n = 0; n < kPubNodes; ++n) held_[static_cast<size_t>(n)] = !nodes_.test(static_cast<size_t>(n));
}

NodeSet Policy::set_nodes(const NodeSet& nodes) {
  NodeSet release;
  for (int n = 0; n < kPubNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    if (nodes.test(i) && !nodes_.test(i)) {
      if (locks_ && held_[i]) release.set(i);
      held_[i] = false;
    } else if (!nodes.test(i) && nodes_.test(i)) {
      if (!locks_) held_[i] = true;
      door_logged_[i] = false;
    }
  }
  nodes_ = nodes;
  return release;
}

NodeSet Policy::to_lock() const {
  NodeSet s;
  if (!locks_) return s;
  for (int n = 0; n < kPubNodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    s[i] = !nodes_.test(i) && !held_[i];
  }
  return s;
}

Policy::LockNews Policy::lock_taken(int n, NodeLock l, bool first) {
  const size_t i = static_cast<size_t>(n);
  LockNews news;
  if (l == NodeLock::held) {
    if (!door_logged_[i])
      news.line = "a local door runs on node " + std::to_string(n) +
                  (nodes_.none() ? std::string(", which is none of this board's seats")
                                 : ", which is outside NODES " + node_list_text(nodes_)) +
                  ": its slot is left alone while it runs";
    door_logged_[i] = true;
    return news;
  }
  held_[i] = true;
  if (!first && door_logged_[i]) {
    news.line = "the local door on node " + std::to_string(n) + " has ended: the relay holds the node again";
    news.slots_due = true;
  }
  door_logged_[i] = false;
  return news;
}

std::string_view Policy::record_of(std::string_view file, int n) const {
  const size_t size = static_cast<size_t>(layout_.size);
  return file.substr(static_cast<size_t>(n) * size, size);
}

std::vector<Policy::Write> Policy::slot_writes(std::string_view file, const std::function<SlotWant(int)>& want,
                                               SlotPacer& pacer, double now) const {
  std::vector<Write> out;
  for (int n = 0; n < kPubNodes; ++n) {
    if (!held(n)) continue;
    const std::string_view cur = record_of(file, n);
    const SlotWant w = want(n);
    std::string target;
    if (w.kind == SlotWant::record) {
      target = w.bytes;
    } else {
      target = std::string(cur);
      veldon::mark_inactive(target, layout_);
    }
    const bool differs = target != cur;
    if (pacer.write_now(n, differs, now)) out.push_back(Write{n, std::move(target), true, {}, 0});
  }
  return out;
}

std::vector<Policy::Write> Policy::release_writes(std::string_view file) const {
  std::vector<Write> out;
  for (int n = 0; n < kPubNodes; ++n) {
    std::string off(record_of(file, n));
    if (!held(n) || !veldon::record_active(off, layout_)) continue;
    veldon::mark_inactive(off, layout_);
    out.push_back(Write{n, std::move(off), true, {}, 0});
  }
  return out;
}

std::string Policy::own_record(std::string_view file, int n, const DoorGone& door_gone) const {
  std::string rec(record_of(file, n));
  if (veldon::record_active(rec, layout_) && locks_ && door_gone(n)) veldon::mark_inactive(rec, layout_);
  return rec;
}

std::vector<Policy::Write> Policy::to_publish(std::string_view file, const NodeSet& mine, const DoorGone& door_gone,
                                              double now) const {
  std::vector<Write> out;
  for (int n = 0; n < kPubNodes; ++n) {
    const Own& o = own_[static_cast<size_t>(n)];
    if (!mine.test(static_cast<size_t>(n)) || o.inflight >= kMaxInflight) continue;
    std::string rec = own_record(file, n, door_gone);
    if (rec == o.sent) {
      if (o.whole_due && now - o.sent_at >= kQuiet) out.push_back(Write{n, std::move(rec), true, {}, 0});
      continue;
    }
    Write w{n, std::move(rec), true, {}, 0};
    if (!o.sent.empty() && now - o.whole_at < kWholeEvery) {
      w.whole = false;
      w.base = o.sent;
      w.base_counter = o.counter;
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<double> Policy::due(const NodeSet& mine) const {
  std::optional<double> at;
  for (int n = 0; n < kPubNodes; ++n) {
    const Own& o = own_[static_cast<size_t>(n)];
    // A node at the bound goes on at an acknowledgement.
    if (!mine.test(static_cast<size_t>(n)) || !o.whole_due || o.inflight >= kMaxInflight) continue;
    if (!at || o.sent_at + kQuiet < *at) at = o.sent_at + kQuiet;
  }
  return at;
}

std::vector<Policy::Write> Policy::goodbye(std::string_view file, const NodeSet& mine,
                                           const DoorGone& door_gone) const {
  std::vector<Write> out;
  for (int n = 0; n < kPubNodes; ++n) {
    if (!mine.test(static_cast<size_t>(n))) continue;
    std::string rec = own_record(file, n, door_gone);
    veldon::mark_inactive(rec, layout_);
    out.push_back(Write{n, std::move(rec), true, {}, 0});
  }
  return out;
}

void Policy::published(const Write& w, int mid, uint64_t counter, double now) {
  Own& o = own_[static_cast<size_t>(w.node)];
  ++o.inflight;
  o.sent = w.bytes;
  o.counter = counter;
  o.sent_at = now;
  o.whole_due = !w.whole;
  if (w.whole) o.whole_at = now;
  mids_[mid] = w.node;
}

bool Policy::acknowledged(int mid) {
  const auto it = mids_.find(mid);
  if (it == mids_.end()) return false;
  Own& o = own_[static_cast<size_t>(it->second)];
  if (o.inflight > 0) --o.inflight;
  mids_.erase(it);
  return true;
}

void Policy::republish(const NodeSet& nodes) {
  for (int n = 0; n < kPubNodes; ++n)
    if (nodes.test(static_cast<size_t>(n))) own_[static_cast<size_t>(n)].sent.clear();
}

void Policy::connected() {
  mids_.clear();
  for (Own& o : own_) o = Own{};
}

}  // namespace relay
