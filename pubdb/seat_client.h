// The door's side of the seat socket: with NODEOFFSET ANY a door asks its
// own board's relay, on this machine, for a seat of the pub, and keeps the
// connection open for as long as it sits there. The socket lies beside the
// pub database: its real path with ".seats" appended.
//
//   door  -> relay: SEAT <bbs-node> caller|sysop
//   relay -> door:  SEAT <n> | FULL | FAIL <text>, and after SEAT: LOST
//
// The parse is a pure function; the connection does the socket I/O, with
// one request answered within a bounded wait.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldon {

// The longest the door waits for its answer, the connect included.
inline constexpr double kSeatWait = 5.0;
// The longest line either side sends, its "\n" included.
inline constexpr size_t kSeatLineMax = 256;
// The longest FAIL text the door shows the sysop.
inline constexpr size_t kSeatFailTextMax = 200;

// The socket's path for a pub database at db_path: its real path plus
// ".seats"; empty when the database's path cannot be resolved (errno set).
std::string seat_socket_path(const std::string& db_path);

enum class SeatKind { caller, sysop };

// "SEAT <bbs-node> caller\n".
std::string seat_request(int bbs_node, SeatKind kind);

// One line from the relay, without its "\n".
struct SeatLine {
  enum class Kind { seat, full, fail, lost, unknown } kind = Kind::unknown;
  int seat = -1;     // seat: 0 to 9
  std::string text;  // fail: the relay's text for the sysop
};
SeatLine parse_seat_line(std::string_view line);

// A line from outside as a sysop's line may show it: printable ASCII only
// (anything else a '.'), at most `max` bytes.
std::string shown_seat_text(std::string_view text, size_t max = 60);

// The answer to a request, as the door acts on it.
struct SeatAnswer {
  enum class Kind {
    seat,       // seat holds the pub node
    full,       // every seat it may take is held
    fail,       // the relay cannot claim one now; text says why
    no_relay,   // no socket, or nothing accepts on it; error is errno
    no_answer,  // no whole line within the wait
    closed,     // the relay closed the connection before it answered
    bad,        // a line that is no answer to this request; text shows it
  } kind = Kind::no_answer;
  int seat = -1;
  std::string text;
  int error = 0;
};

class SeatConnection {
 public:
  SeatConnection() = default;
  ~SeatConnection();
  SeatConnection(const SeatConnection&) = delete;
  SeatConnection& operator=(const SeatConnection&) = delete;

  // Connects, sends one request and reads one answer line, within `wait`
  // seconds in all. Only a seat keeps the connection open.
  SeatAnswer ask(const std::string& socket_path, int bbs_node, SeatKind kind, double wait = kSeatWait);

  enum class Watch {
    held,    // nothing new, or only lines that change nothing
    lost,    // LOST came
    closed,  // the relay closed its end (or the socket failed)
  };
  // A look at the open connection that never waits; each line the door does
  // not know is added to `unknown` (shown as shown_seat_text does).
  Watch watch(std::vector<std::string>* unknown = nullptr);

  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  // The next whole line of the buffer, its "\n" taken off; false if none.
  bool take_line(std::string& line);

  int fd_ = -1;
  std::string buffer_;
  bool skipping_ = false;  // inside a line too long to be one, up to its "\n"
};

}  // namespace veldon
