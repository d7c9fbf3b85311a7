// veldon-relay: joins this machine's pub database to the other boards of a
// network through an MQTT broker. The commands of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitConfig = 1;     // bad settings, usage or another start-up error
inline constexpr int kExitDatabase = 2;   // the pub database failed while the relay ran
inline constexpr int kExitTwin = 3;       // another relay runs on this pub database
inline constexpr int kExitBroker = 4;     // status, retire, seats: the broker could not be reached or refused

int relay_main(const std::vector<std::string>& args);

// What status prints of another board's texts, which must not steer the
// sysop's terminal: a record's CP437 text as veldon-db shows it (bytes 0 to
// 31 and 127 as their PC glyphs), and an info's UTF-8 text the same, C1
// controls (U+0080 to U+009F) as U+FFFD.
std::string shown_cp437(std::string_view cp437);
std::string shown_utf8(std::string_view utf8);

}  // namespace relay
