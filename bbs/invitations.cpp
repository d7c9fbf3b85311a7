#include "bbs/invitations.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bbs/node_messages.h"
#include "bbs/useron.h"
#include "core/scanner.h"
#include "kit/sys/fileutil.h"

namespace veldon {

using kit::cut;

namespace {

enum Category { kNothing = 0, kEmpty = 1, kInPub = 2, kInvited = 3 };

constexpr size_t kListCap = 100;
constexpr size_t kInputCap = 100;

void append(std::string& list, const std::string& text) { list = cut(list + text, kListCap); }

}  // namespace

std::string invitation_line(const std::string& name) {
  return std::string(kRaYellow) + name + kRaGreen + " is inviting you" + " into the " + invitation_tail() + "\r\n";
}

namespace {

// Writes the whole text; false with errno set when any of it failed, the
// close included (a full disk may only show there).
bool write_whole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      const int why = errno;
      ::close(fd);
      errno = why;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0;
}

// A name of its own beside the node file, made with O_EXCL so that nothing
// planted there is opened.
int create_beside(const std::string& dir, const std::string& name, std::string& made) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = dir + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void write_invitation(kit::Kit& k, const Config& cfg, const std::string& from, int n) {
  // The node-file directory is every node user's to write: a link or a
  // second name planted as NODE<n>.RA must not redirect the write. The
  // line goes into a new file that is renamed over the name, which replaces
  // the entry (never what it points to), and a reader sees the old message
  // or the new one whole; on any failure the old one stays as it was.
  const std::string path = kit::resolve_path(node_message_path(cfg, n));
  const auto [dir, name] = kit::split_path(path);
  std::string made;
  const int fd = create_beside(dir, name, made);
  const bool ok = fd >= 0 && write_whole(fd, invitation_line(from)) &&
            ::rename(made.c_str(), path.c_str()) == 0;
  if (ok) return;
  const int why = errno;
  if (fd >= 0) (void)::unlink(made.c_str());
  k.tell_sysop(kit::fit_path_line("File ", path, std::string(" cannot be written: ") + std::strerror(why), 79));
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

std::string invite_nodes(kit::Kit& k, const Config& cfg, const Pub& pub, NodeMap map, WordScanner& words) {
  UseronFile f;
  if (!useron_open(f, cfg.bbs_dir, cfg.name_option)) return "\xff" "Unable to open RemoteAccess file USERON.BBS";
  Report report;
  while (!words.next().empty()) {
    const int n = decimal_in_range(words.token(), 1, 9);
    if (n < 0) continue;
    // n is the BBS's node; its caller in the pub is on pub node p.
    const int p = map.pub_node_of(n);
    if (p >= 0 && pub.node(p).present) {
      report.add(kInPub, pub.node(p).record.name);
    } else if (!useron_read_entry(f, n - 1)) {
      report.add(kEmpty, std::to_string(n));
    } else {
      // Invited is the highest category: each caller found is written to.
      report.add(kInvited, useron_entry_name(f));
      write_invitation(k, cfg, pub.own().record.name, n);
    }
  }
  useron_close(f);
  return cut(report.text(pub.own().record.name), kInputCap);
}

}  // namespace veldon
