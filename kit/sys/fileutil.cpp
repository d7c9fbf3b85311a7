#include "kit/sys/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kit {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link to nothing still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns the first entry in readdir order that pred accepts, so which of several matches wins is
// up to the file system. A directory that cannot be opened looks the same as one without a match.
template <typename Pred>
std::optional<std::string> find_entry(const std::string& dir, Pred pred) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (pred(name)) {
      found = std::string(name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = upper(c);
  return r;
}

std::string cut(std::string_view s, size_t n) { return std::string(s.substr(0, std::min(s.size(), n))); }

std::string fit_line(std::string_view head, std::string_view subject, std::string_view tail, size_t width) {
  std::string line(head);
  const size_t fixed = head.size() + tail.size();
  // With width 20, head and tail 5 each and a 15-character subject, fixed is 10: 7 characters and
  // the dots fill the line exactly. The second test also keeps the unsigned subtraction below from
  // wrapping.
  if (fixed + subject.size() > width && fixed + 3 < width) {
    line += subject.substr(0, width - fixed - 3);
    line += "...";
  } else {
    line += subject;  // fits, or no room to cut into: cut at the width
  }
  line += tail;
  return cut(line, width);
}

std::string fit_path_line(std::string_view head, std::string_view path, std::string_view tail, size_t width) {
  std::string line(head);
  const size_t fixed = head.size() + tail.size();
  if (fixed + path.size() > width && fixed + 3 < width) {
    line += "...";
    line += path.substr(path.size() - (width - fixed - 3));
  } else {
    line += path;
  }
  line += tail;
  return cut(line, width);
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::pair<std::string, std::string> split_path(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::string resolve_path(std::string_view path) {
  std::string p(path);
  if (p.empty() || exists(p)) return p;
  const auto [dir, name] = split_path(p);
  if (name.empty()) return p;
  // A plain reference for the lambda to capture: C++17 does not let it capture a structured
  // binding.
  const std::string& wanted = name;
  auto entry = find_entry(dir, [&wanted](std::string_view e) { return equal_ignore_case(e, wanted); });
  return entry ? dir + *entry : p;
}

bool wildcard_match(std::string_view pat, std::string_view name) {
  // Iterative '*' backtracking; '?' matches one character.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || upper(pat[p]) == upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      // star and mark remember where to resume after a mismatch: the star then takes one more
      // character. For "A*C" and "ABCC", mark goes 1, 2, 3 until the last C meets the end of the
      // name.
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  if (p == pat.size()) return true;
  // DOS: "NAME.*" also matches "NAME", which has no extension.
  return pat.substr(p) == ".*";
}

bool file_exists(std::string_view pattern) {
  const auto [dir, name] = split_path(pattern);
  if (name.empty()) return false;
  // A name with wildcards must go through the scan; a plain one that exists as spelled saves it.
  if (name.find_first_of("*?") == std::string::npos && exists(std::string(pattern))) return true;
  const std::string& pat = name;
  return find_entry(dir, [&pat](std::string_view e) { return wildcard_match(pat, e); }).has_value();
}

void erase_file_quietly(std::string_view path) { (void)::unlink(resolve_path(path).c_str()); }

int open_regular_file(std::string_view path, Links links) {
  const std::string p = resolve_path(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return -1;
  struct stat st;
  // The type is checked on the open descriptor, not the path, so the file checked is the one that
  // will be read.
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (stat_ok && S_ISREG(st.st_mode)) return fd;
  // Worked out before close, which may overwrite errno.
  const int why = !stat_ok ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  ::close(fd);
  errno = why;  // callers may say why
  return -1;
}

bool read_whole_at(int fd, void* buf, size_t n, long at) {
  ssize_t r;
  do {
    // pread leaves the descriptor's own offset alone. A short read is not continued, so buf may be
    // partly filled when the result is false.
    r = ::pread(fd, buf, n, static_cast<off_t>(at));
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(n);
}

// Reads fd to its end or to max_bytes + 1 bytes, whichever comes first, and
// closes it; false with errno set on a read error.
static bool read_bounded(int fd, size_t max_bytes, std::string& data) {
  char buf[65536];
  for (;;) {
    // The one byte beyond the limit tells a file of exactly max_bytes from a larger one. With a
    // limit of 100000, a full first read of 65536 leaves 34465 to ask for.
    const size_t want = std::min(sizeof buf, max_bytes + 1 - data.size());
    const ssize_t r = ::read(fd, buf, want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int why = errno;
      ::close(fd);
      errno = why;
      return false;
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
    if (data.size() > max_bytes) break;
  }
  ::close(fd);
  return true;
}

std::optional<std::string> read_file(std::string_view path, size_t max_bytes, Links links) {
  const int fd = open_regular_file(path, links);
  if (fd < 0) return std::nullopt;
  std::string data;
  if (!read_bounded(fd, max_bytes, data)) return std::nullopt;
  if (data.size() > max_bytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  return data;
}

std::string absolute_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::string(path);
  std::string cwd(buf);
  // In the root directory cwd already ends in a slash.
  if (cwd.back() != '/') cwd += '/';
  return cwd + std::string(path);
}

std::string user_name() {
  const uid_t uid = ::geteuid();
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

std::string program_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string group_of(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return {};
  const group* gr = ::getgrgid(st.st_gid);
  return gr ? gr->gr_name : "";
}

std::string what_stands_at(std::string_view path) {
  const std::string p(path);
  struct stat st;
  // stat follows links, so a link to a directory is reported as a directory; lstat is asked only
  // when that fails.
  if (::stat(p.c_str(), &st) != 0) {
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "a symbolic link to nothing" : "";
  }
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

bool for_each_text_line(int fd, size_t cap, const std::function<void(std::string_view)>& line) {
  std::string cur;
  bool open = false;     // a line has begun
  // Kept outside the read loop because a CR may end one buffer and its LF start the next.
  bool after_cr = false;  // a CR ended the last line: an LF right after it belongs to it
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      const char c = buf[i];
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = false;
      if (c == '\x1a') {
        if (open) line(cur);
        return true;
      }
      if (c == '\r' || c == '\n') {
        line(cur);
        cur.clear();
        open = false;
        after_cr = c == '\r';
      } else {
        // Characters past cap are dropped, but the line still runs to its real end.
        if (cur.size() < cap) cur.push_back(c);
        open = true;
      }
    }
  }
  if (open) line(cur);
  return true;
}

std::optional<std::string> read_file_head(std::string_view path, size_t max_bytes, bool& whole, long& size) {
  const int fd = open_regular_file(path);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Taken before reading, so a file still being written may yield more than size says; -1 means it
  // is unknown.
  size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
  std::string data;
  if (!read_bounded(fd, max_bytes, data)) return std::nullopt;
  whole = data.size() <= max_bytes;
  if (!whole) data.resize(max_bytes);
  return data;
}

std::string_view without_utf8_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t end = text.find('\x1a');
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::string cur;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      open = false;
      // The whole text is in memory, so a look ahead is enough to take CR LF as one line end.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(cur);
  return lines;
}

int replace_file(const std::string& path, std::string_view text, unsigned mode, long group, bool* made) {
  const std::string tmp = path + ".new";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (made) *made = out >= 0;
  if (out < 0) return errno;
  if (group >= 0) (void)!::fchown(out, static_cast<uid_t>(-1), static_cast<gid_t>(group));
  errno = 0;  // a short write sets none
  bool ok = ::fchmod(out, static_cast<mode_t>(mode)) == 0 &&
            ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(out) == 0;
  int saved = ok ? 0 : (errno ? errno : EIO);
  if (::close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return saved;
  }
  // The rename itself must survive a crash too.
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return 0;
}

}  // namespace kit
