#include "door/seat.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kit/sys/fileutil.h"

namespace veldon {

namespace {

constexpr const char* kFullLine = "The pub is full: all its seats are taken. Returning to the BBS.";
constexpr const char* kNoSeatLine = "No seat in the pub can be had now. Returning to the BBS.";
constexpr const char* kLostLine =
    "Your seat in the pub was lost while this board was cut off from the network. Returning to the BBS.";

// Where this door's seat socket is, for the sysop's lines.
std::string seat_path_of(const Door& d) { return seat_socket_path(kit::resolve_path(d.cfg.data_dir + kPubDbName)); }

[[noreturn]] void no_seat(Door& d, const std::vector<std::string>& why) {
  kit::Kit& k = d.kit;
  k.report_error(kNoSeatLine, true);
  for (const std::string& line : why) k.tell_sysop(line);
  k.set_ending_reason(why.front());
  k.door_exit(kit::kExitStartup);
}

}  // namespace

void take_seat(Door& d, SeatConnection& seat, int bbs_node) {
  kit::Kit& k = d.kit;
  if (bbs_node < 0)
    k.door_refuse("VeLDoN Pub Chat runs on nodes 0 and above only, not on node " + std::to_string(bbs_node) + ".",
                  kit::kExitBadNode);
  // The data directory is line 1 of VELDON.CFG, which the door reads in
  // full only later on.
  Config cfg = d.cfg;
  read_config(cfg);
  const std::string db = kit::resolve_path(cfg.data_dir + kPubDbName);
  const std::string path = seat_socket_path(db);
  if (path.empty()) {
    const int e = errno;
    no_seat(d, {"No seat: the pub database " + kit::absolute_path(db) + " cannot be found (" + std::strerror(e) +
                    "), so neither can its seat socket",
                data_dir_origin(cfg)});
  }
  const SeatKind kind = k.door_local_mode && bbs_node == 0 ? SeatKind::sysop : SeatKind::caller;
  const SeatAnswer a = seat.ask(path, bbs_node, kind);
  switch (a.kind) {
    case SeatAnswer::Kind::seat:
      d.pub.set_own_node(a.seat);
      // The BBS's own number stays what it was: bbs_node() is own_node less this.
      d.st.node_offset = a.seat - bbs_node;
      d.st.seated = true;
      return;
    case SeatAnswer::Kind::full:
      k.set_ending_reason("the pub is full");
      k.door_refuse(kFullLine, kit::kExitNodeTaken);
    case SeatAnswer::Kind::no_relay:
      if (a.error == ENOENT || a.error == ECONNREFUSED)
        no_seat(d, {"No seat: veldon-relay is not running for this pub (seat socket " + path + ": " +
                    std::strerror(a.error) + ")"});
      no_seat(d, {"No seat: the seat socket " + path + " cannot be reached: " + std::strerror(a.error)});
    case SeatAnswer::Kind::no_answer:
      no_seat(d, {"No seat: veldon-relay did not answer on " + path + " within 5 seconds"});
    case SeatAnswer::Kind::closed:
      no_seat(d, {"No seat: veldon-relay closed " + path + " without an answer"});
    case SeatAnswer::Kind::fail:
      no_seat(d, {"No seat: veldon-relay cannot claim one now: " + a.text});
    case SeatAnswer::Kind::bad:
      break;
  }
  no_seat(d, {"No seat: veldon-relay answered \"" + a.text + "\" on " + path + ", which is no seat for " +
              (kind == SeatKind::sysop ? "the sysop's node 0" : "a caller")});
}

void watch_seat(Door& d, SeatConnection& seat) {
  kit::Kit& k = d.kit;
  std::vector<std::string> unknown;
  const SeatConnection::Watch w = seat.watch(&unknown);
  for (const std::string& line : unknown)
    k.tell_sysop_later("Seat socket " + seat_path_of(d) + ": veldon-relay sent \"" + line + "\", which the door does not know");
  if (w == SeatConnection::Watch::held) return;
  seat.close();
  k.set_ending_reason(w == SeatConnection::Watch::lost ? "the seat was lost while the board was cut off"
                                                       : "veldon-relay closed the seat socket");
  k.door_refuse(kLostLine, kit::kExitOk);
}

}  // namespace veldon
