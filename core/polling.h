// The polling cycle: read all ten records, take what changed into the node
// table and publish the own record when asked. Drawing is the screen's.
#pragma once

#include "core/state.h"

namespace veldon {

// Returns true when the number of present nodes changed (every window is
// then marked dirty).
bool polling_cycle(Door& d);
void read_node_records(Door& d);
// bytes: the record of node n just read, active.
void take_node_record(Door& d, int n, const uint8_t* bytes);
void publish_own_record(Door& d);

// Fills the record buffer from the own entry.
void fill_own_record(Door& d, uint8_t active);

// One line naming the file, what failed and the system's error.
void report_pubdb_error(Door& d, const char* what);
// Ends the program on an I/O error of the open pub database.
[[noreturn]] void pubdb_failure(Door& d, const char* what);

// The pub's path names another file (or none): a valid pub of this edition
// is taken in place of the open one and the own record published there;
// anything else is the database error.
void follow_pub_path(Door& d);
// Marks the present nodes whose node lock is free as killed doors, and
// shows again those whose lock is held again.
void check_node_locks(Door& d);

// Adds 1 to a statistics counter; above 300000 it starts again at 1.
void count(double& counter);

// Minutes left as the time-left text: decimal, minus sign when negative,
// cut to 4 characters.
std::string time_left_text(int minutes);

}  // namespace veldon
