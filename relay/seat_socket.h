// The seat socket beside the pub database (its real path and ".seats"):
// the board's doors ask for a seat here and keep the connection open while
// they sit on it. Lines of printable ASCII ended by "\n", at most 256 bytes.
#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// A door's request line without its "\n": "SEAT <bbs-node> caller|sysop".
struct SeatAsk {
  long bbs_node = 0;
  bool sysop = false;
};
std::optional<SeatAsk> parse_seat_ask(std::string_view line);

class SeatSocket {
 public:
  using Log = std::function<void(const std::string&)>;
  explicit SeatSocket(Log log) : log_(std::move(log)) {}
  ~SeatSocket();
  SeatSocket(const SeatSocket&) = delete;
  SeatSocket& operator=(const SeatSocket&) = delete;

  // The socket at path, with the group of the database and its mode bits
  // limited to 0660; an error line, or empty.
  std::string open(const std::string& path, const std::string& database);
  const std::string& path() const { return path_; }

  // The descriptors to poll, appended to fds.
  void add_fds(std::vector<pollfd>& fds) const;
  struct Event {
    enum Kind { asked, closed } kind;
    int door;
    SeatAsk request;
  };
  // After poll (fds as add_fds left them, from index first): connections
  // taken, lines read, connections that closed.
  std::vector<Event> service(const std::vector<pollfd>& fds, size_t first);
  void send(int door, const std::string& line, bool close_after);
  // Closes the listening socket and every connection, and removes the file.
  void close_all();

  static constexpr size_t kMaxLine = 256;
  static constexpr size_t kMaxDoors = 64;

 private:
  struct Conn {
    int fd;
    int door;
    std::string in;
    bool asked = false;
  };
  void drop(size_t i, std::vector<Event>& out);

  Log log_;
  std::string path_;
  int listen_ = -1;
  int next_door_ = 1;
  std::vector<Conn> conns_;
};

}  // namespace relay
