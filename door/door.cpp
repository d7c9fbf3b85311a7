#include "door/door.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "actions/actions.h"
#include "actions/screen_files.h"
#include "bbs/display_name.h"
#include "bbs/node_messages.h"
#include "bbs/whos_online.h"
#include "chat/editor.h"
#include "chat/line_editor.h"
#include "core/pub.h"
#include "kit/sys/fileutil.h"
#include "door/seat.h"
#include "screen/chat_screen.h"

namespace veldon {

// Both values are seconds of the minute, so a smaller now means the minute has turned: from 55 to
// 3 gives 63 - 55 = 8. Whole minutes are lost (60 seconds later the result is 0 again), so this
// fits short periods only.
int seconds_since(int start, int now) { return (now < start ? now + 60 : now) - start; }

void ask_node_question(Door& d) {
  kit::Kit& k = d.kit;
  k.door_writeln();
  k.door_writeln("You have logged on LOCALLY on NODE " + std::to_string(d.pub.own_node()));
  k.door_writeln("Are you logging on through the BBS or from DOS?");
  k.door_writeln("Answer 'D' to use the special node 0. (B/D)?");
  const std::string answer = k.door_read_line();
  if (!answer.empty() && (answer[0] == 'D' || answer[0] == 'd')) d.pub.set_own_node(0);
}

ChatParts chat_parts(Door& d) { return d.parts(); }

ChatScreen chat_screen(Door& d) { return ChatScreen(d.kit, d.pub, d.st.row_cache); }

void redraw_chat_screen(Door& d) {
  chat_screen(d).redraw();
  d.st.redraw_due = false;
}

void refresh_windows(Door& d, bool present_changed) {
  if (chat_screen(d).refresh(present_changed)) d.st.redraw_due = true;
}

void init_door_state(Door& d) {
  DoorState& s = d.st;
  s.redraw_due = true;
  d.subscreen.reset();
  d.pub.reset();
  for (int n = 0; n < kNodes; ++n) d.pub.node(n).record.text_colour = n >= 7 ? kit::kWhite : kit::kBlack;
  d.pub.set_own_status(chatting_text);
  d.pub.own().record.current_line = 1;
  chat_screen(d).invalidate();
  d.kit.door_screen_lines = 25;
  if constexpr (bbs_integration == BbsIntegration::none) d.pub.own().record.name = display_name(d.kit, d.cfg, d.bbs_node());
  prepare_line_editor(chat_parts(d));
}

void chat_exit_handler(Door& d) {
  kit::Kit& k = d.kit;
  if (d.pub.is_open()) {
    // A failure here leaves the record active for the others: the same error
    // as any other on the pub database, told once when one already ends the
    // door.
    const bool told = k.ending_code() == kit::kExitPubDb;
    bool ok = d.pub.write_own_inactive();
    if (!ok && !told) k.report_error(d.pub.error_line("writing the own record inactive"));
    if (!d.pub.close() && ok) {
      ok = false;
      if (!told) k.report_error(d.pub.error_line("closing the file"));
    }
    if (!ok) k.fail_exit(kit::kExitPubDb);
  }
  k.clear_screen_keeping_ending();
  auto column = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8ld", std::lround(v));
    return std::string(buf);
  };
  const Statistics& st = d.pub.stats();
  k.local_writeln();
  k.local_writeln(" The following information is for debugging purposes of Beta");
  k.local_writeln("    Tries      Hits         Writes");
  k.local_writeln(column(st.tries) + "   " + column(st.hits) + "   " + column(st.writes));
  // Why the door ended and what went wrong stay readable under the
  // statistics (the top row scrolls away as the console is given back).
  if (!k.local_ending_text().empty() || !k.reported_errors().empty()) {
    k.local_writeln();
    for (const std::string& line : k.local_ending_text()) k.local_writeln(line);
    for (const std::string& line : k.reported_errors()) k.local_writeln(line);
  }
  k.door_sleep(5);
  if constexpr (notice_edition) {
    while (k.door_key_waiting()) (void)k.door_read_key();
    k.drain_local_keys();
  }
}

namespace {

// The sysop's side of a pub database that is not there or not this
// edition's: what stands at the path, and the command that mends it.
void tell_pub_database_problem(Door& d, PubDb::Open result) {
  kit::Kit& k = d.kit;
  const std::string path = kit::absolute_path(d.pub.db().path());
  const std::string create = std::string("veldon-db create ") + (notice_edition ? "--notice " : "") +
                             kit::absolute_path(d.cfg.data_dir);
  std::string line;
  if (result == PubDb::Open::missing) {
    const std::string there = kit::what_stands_at(path);
    if (there.empty())
      line = "Pub database " + path + " is missing: make it with \"" + create + "\"";
    else if (there == "a file")
      line = "Pub database " + path + " cannot be opened: " + std::strerror(d.pub.db().error());
    else
      line = "Pub database " + path + " is " + there + ", not a file: move it away and run \"" + create + "\"";
  } else {
    const long size = d.pub.db().found_size();
    const long other = notice_edition ? 10840 : 10850;
    const char* whose = notice_edition ? "veldon, veldon-ra or veldon-pcb" : "veldon-ra-notice";
    line = "Pub database " + path + " is " + std::to_string(size) + " bytes; " + program_name + " needs " +
           std::to_string(kPubDbSize) +
           (size == other ? std::string(" (that is a pub of ") + whose + "): run one edition on every node"
                          : std::string(": move it away and run \"") + create + "\"");
  }
  const auto lines = data_file_problem_lines(d.cfg, line);
  for (const auto& l : lines) k.tell_sysop_later(l);
  k.set_ending_reason(lines.front());
}

}  // namespace

void open_pub_database(Door& d) {
  kit::Kit& k = d.kit;
  d.st.exit_test_second = k.second_of_minute();
  const PubDb::Open result = d.pub.open(d.cfg.data_dir);
  if (result == PubDb::Open::ok) {
    d.pub.enter();
    // The first pass looks at the node locks at once.
    d.st.lock_check_second = (k.second_of_minute() + 50) % 60;
    return;
  }
  if (result == PubDb::Open::not_writable) {
    std::string line =
        "Pub database " + d.pub.db().path() + " cannot be opened for writing: " + std::strerror(d.pub.db().error());
    if (d.pub.db().error() == EACCES || d.pub.db().error() == EPERM) {
      // Every node's user writes the pub: the nodes' group, mode 660.
      std::string group = kit::group_of(d.pub.db().path());
      if (group.empty() || group == "root") group = "bbs";
      const std::string user = kit::user_name();
      line += "; give it the nodes' group and mode 660 (chgrp " + group + " " + d.pub.db().path() + " && chmod 660 " +
              d.pub.db().path() + ") and put user " + user + " in that group (usermod -aG " + group + " " + user + ")";
    }
    k.report_error(line);
    k.door_exit(kit::kExitPubDb);
  }
  if (result == PubDb::Open::other_board) {
    k.door_refuse("Refused: node " + std::to_string(d.pub.own_node()) +
                      " of the pub belongs to another board. Returning to the BBS.",
                  kit::kExitNodeTaken);
  }
  if (result == PubDb::Open::node_taken) {
    const std::string line =
        "Another door is running on node " + std::to_string(d.pub.own_node()) + " of the pub. Returning to the BBS.";
    k.door_refuse(line, kit::kExitNodeTaken);
  }
  if (result == PubDb::Open::missing) {
    k.door_writeln("Whoops! Can't Find the VELDONDB.ASE file in");
    k.door_writeln("your DATA Directry: " + d.cfg.data_dir);
    k.door_writeln("Make sure that line 1 of VeLDoN.CFG points to the");
    k.door_writeln("Directory containing this file (usually C:\\VeLDoN\\) ");
  } else {
    k.door_writeln("Whoops! The VELDONDB.ASE file in your DATA Directry: " + d.cfg.data_dir);
    k.door_writeln("is " + std::to_string(d.pub.db().found_size()) + " bytes long, but this edition needs " +
                   std::to_string(kPubDbSize) + " bytes.");
    k.door_writeln("Make sure that every node runs the same edition of VeLDoN.");
  }
  tell_pub_database_problem(d, result);
  d.st.quit = true;
  k.door_sleep(3);
}

void end_status_flash_if_due(Door& d) {
  const StatusFlash& f = d.pub.flash();
  if (!f.on) return;
  if (seconds_since(f.start_second, d.kit.second_of_minute()) < 2) return;
  d.pub.end_flash();
  d.redraw_chat_if_shown();
}

void ten_second_tasks(Door& d) {
  if constexpr (has_ten_second_tasks) {
    kit::Kit& k = d.kit;
    if (seconds_since(d.st.exit_test_second, k.second_of_minute()) < 10) return;
    if constexpr (notice_edition) {
      if (kit::file_exists(node_message_path(d.cfg, d.bbs_node()))) {
        start_message_notice(d.kit, d.pub);
        d.redraw_chat_if_shown();
      }
    }
    // The semaphore is RemoteAccess's to remove.
    if (kit::file_exists(exit_semaphore_pattern(d.cfg, d.bbs_node()))) {
      d.st.quit = true;
      k.set_ending_reason("exit semaphore " + exit_semaphore_pattern(d.cfg, d.bbs_node()) + " found");
    }
    d.st.exit_test_second = k.second_of_minute();
  } else {
    (void)d;
  }
}

int seconds_to_next_timer(Door& d) {
  const int now = d.kit.second_of_minute();
  int next = 0;
  auto due_in = [&](int start, int period) {
    const int left = std::max(1, period - seconds_since(start, now));
    if (next == 0 || left < next) next = left;
  };
  if (d.pub.flash().on) due_in(d.pub.flash().start_second, 2);
  if constexpr (has_ten_second_tasks) due_in(d.st.exit_test_second, 10);
  // The node locks, and without the directory's notice the pub's path.
  if (d.pub.db().is_open()) due_in(d.st.lock_check_second, 10);
  return next;
}

void poll_and_refresh(Door& d) {
  const bool present_changed = d.pub.poll();
  if (present_changed) chat_screen(d).invalidate();
  if (d.chatting()) refresh_windows(d, present_changed);
}

PassView view_of(const Door& d) { return PassView{d.subscreen.get(), d.st.redraw_due}; }

void subscreen_turn(Door& d) {
  if (!d.subscreen) return;
  const SubScreen::Turn t = d.subscreen->turn();
  if (t != SubScreen::Turn::stays) d.end_subscreen();
  // A page that is not there leaves at once, its look for a key not taken.
  if (t == SubScreen::Turn::ends_at_once) return;
  d.st.key_steps.take();
  if (d.st.key_steps.end_turn(d.cfg.key_step_limit)) poll_and_refresh(d);
}

void screen_turn(Door& d) {
  if (d.subscreen)
    subscreen_turn(d);
  else if (d.st.redraw_due)
    redraw_chat_screen(d);
  else
    chat_step(chat_parts(d));
}

void main_loop_pass(Door& d) {
  kit::Kit& k = d.kit;
  DoorState& s = d.st;
  const int left = k.door_time_left();
  if (left != s.last_time_left) {
    s.last_time_left = left;
    d.pub.mark_own_changed();
    if (d.chatting()) chat_screen(d).draw_own_window();
  }
  ten_second_tasks(d);
  if (k.door_local_mode) chat_screen(d).invalidate();
  end_status_flash_if_due(d);
  const bool ten_seconds = seconds_since(s.lock_check_second, k.second_of_minute()) >= 10;
  // The directory's notice comes at once, but it misses a data directory
  // renamed and made anew or a link of it switched: the ten-second look (one
  // stat) finds those.
  if (k.take_name_notice() || ten_seconds) d.pub.follow_path();
  // Before the polling cycle, so that this pass already draws a killed
  // door's window away; an idle door's next pass may be ten seconds off.
  if (ten_seconds) {
    d.pub.check_locks();
    s.lock_check_second = k.second_of_minute();
  }
  poll_and_refresh(d);
  k.door_set_colour(kit::kWhite, kit::kBlack);
  screen_turn(d);
  if (k.door_time_left() <= 0) {
    s.quit = true;
    k.set_ending_reason("no time left");
  }
}

namespace {

void run(Door& d, const std::vector<std::string>& args, const char* veldon_env) {
  kit::Kit& k = d.kit;
  k.door_program_title = "VeLDoN Pub Chat";
  d.cfg.data_dir = data_dir_from_env(veldon_env);
  d.cfg.veldon_set = veldon_env != nullptr && *veldon_env != '\0';
  k.door_init("VELDON.CTL", args, kit::KitOptions{kit_sysop_chat});
  d.pub.set_own_node(k.door_node);
  if (k.door_local_mode) ask_node_question(d);
  const int bbs_node = d.pub.own_node();
  d.st.node_offset = k.settings().node_offset;
  // Held for as long as the door runs; closed as it ends.
  SeatConnection seat;
  if (k.settings().seat_at_entry) {
    take_seat(d, seat, bbs_node);
  } else if (bbs_node >= 0 && bbs_node < kNodes) {
    d.pub.set_own_node(bbs_node + d.st.node_offset);
  }
  if (bbs_node < 0 || d.pub.own_node() >= kNodes) {
    // One line of at most 79 characters, so that it never wraps.
    const std::string line =
        d.st.node_offset == 0 || bbs_node < 0 || bbs_node >= kNodes
            ? "VeLDoN Pub Chat runs on nodes 0 to 9 only, not on node " + std::to_string(bbs_node) + "."
            : "Pub node " + std::to_string(d.pub.own_node()) + " (node " + std::to_string(bbs_node) + " + NODEOFFSET " +
                  std::to_string(d.st.node_offset) + ") is beyond the pub's nodes 0 to 9.";
    k.door_refuse(line, kit::kExitBadNode);
  }
  k.set_log_node(d.pub.own_node());
  init_door_state(d);
  auto kits_handler = k.door_exit_handler;
  k.door_exit_handler = [&d, kits_handler] {
    chat_exit_handler(d);
    if (kits_handler) kits_handler();
  };
  read_config(d.cfg);
  for (int n = 0; n < kNodes; ++n) d.pub.node(n).record.text_colour = d.cfg.node_colours[static_cast<size_t>(n)];
  if (!show_title_screen(k, d.cfg)) k.door_exit(kit::kExitOk);
  load_actions(k, d.cfg);
  d.pub.own().record.name = display_name(d.kit, d.cfg, d.bbs_node());
  reset_own_window(chat_parts(d));
  // A seat lost while the caller read the title is never written to.
  if (seat.is_open()) watch_seat(d, seat);
  open_pub_database(d);
  if (!d.st.quit) redraw_chat_screen(d);
  while (!d.st.quit) {
    const PassView shown = view_of(d);
    main_loop_pass(d);
    if (d.st.quit) break;
    if (seat.is_open()) watch_seat(d, seat);
    // A new screen, or a change not yet published, gets its pass at once;
    // a seat held is looked at every second at least.
    const int wait = seconds_to_next_timer(d);
    k.door_idle(seat.is_open() ? std::min(wait, 1) : wait, view_of(d) != shown || d.pub.publish_requested());
  }
  // Every other reason to quit was given where it arose.
  k.set_ending_reason("the caller left the pub");
  k.door_exit(kit::kExitOk);
}

}  // namespace

// Turns a kit::Ending thrown anywhere under run into the program's exit code; other exceptions
// pass through to the caller.
int door_main(Door& d, const std::vector<std::string>& args, const char* veldon_env) {
  try {
    run(d, args, veldon_env);
  } catch (const kit::Ending& e) {
    return e.code;
  }
  return kit::kExitOk;
}

}  // namespace veldon
