#include "bbs/invitations.h"

#include <fcntl.h>
#include <unistd.h>

#include "bbs/node_messages.h"
#include "bbs/useron.h"
#include "core/scanner.h"
#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

enum Category { kNothing = 0, kEmpty = 1, kInPub = 2, kInvited = 3 };

constexpr size_t kListCap = 100;
constexpr size_t kInputCap = 100;

void append(std::string& list, const std::string& text) { list = cut(list + text, kListCap); }

}  // namespace

std::string invitation_line(const std::string& name) {
  return std::string(kRaYellow) + name + kRaGreen + " is inviting you" + " into the " + invitation_tail() + "\r\n";
}

void write_invitation(Door& d, int n) {
  const std::string path = kit::resolve_path(node_message_path(d, n));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;
  const std::string line = invitation_line(d.own().display_name);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::close(fd);
}

namespace {

// What an invitation line reports: the highest category met, and the list
// of the nodes or names of that category alone.
struct Report {
  int category = kNothing;
  std::string list;

  void add(int c, const std::string& text) {
    if (category < c) {
      category = c;
      list.clear();
    }
    if (category == c) append(list, text + ", ");
  }
  std::string text(const std::string& sender) {
    if (list.size() >= 2) list.resize(list.size() - 2);
    switch (category) {
      case kInvited:
        return list.empty() ? "" : sender + " is inviting " + list + " into the PUB";
      case kInPub:
        return list.empty() ? "" : list + (list.size() < 12 ? " is already in the PUB" : " are already in the PUB");
      case kEmpty:
        return (list.size() < 4 ? "Node: " : "Nodes: ") + list + (list.size() < 4 ? " is Empty" : " are Empty");
      default:
        return "";
    }
  }
};

}  // namespace

void invite_nodes(Door& d) {
  EditorState& e = d.ed;
  UseronFile f;
  if (!useron_open(f, d.cfg.bbs_dir, d.cfg.name_option)) {
    e.input = "\xff" "Unable to open RemoteAccess file USERON.BBS";
    return;
  }
  Report report;
  // The input line stays as typed while it is scanned.
  const std::string line = e.input;
  while (!next_word(d, line).empty()) {
    const int n = decimal_in_range(d.scan.token, 1, 9);
    if (n < 0) continue;
    if (d.nodes[static_cast<size_t>(n)].present) {
      report.add(kInPub, d.nodes[static_cast<size_t>(n)].display_name);
    } else if (!useron_read_entry(f, n - 1)) {
      report.add(kEmpty, std::to_string(n));
    } else {
      // Invited is the highest category: each caller found is written to.
      report.add(kInvited, useron_entry_name(f));
      write_invitation(d, n);
    }
  }
  useron_close(f);
  const std::string result = report.text(d.own().display_name);
  if (!result.empty()) e.input = cut(result, kInputCap);
}

}  // namespace veldon
