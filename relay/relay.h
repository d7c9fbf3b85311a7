// veldon-relay: joins this machine's pub database to the other boards of a
// network through an MQTT broker. The commands of the program.
#pragma once

#include <string>
#include <vector>

namespace relay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitConfig = 1;     // bad settings, usage or another start-up error
inline constexpr int kExitDatabase = 2;   // the pub database failed while the relay ran
inline constexpr int kExitTwin = 3;       // another relay runs on this pub database
inline constexpr int kExitBroker = 4;     // status, retire, seats: the broker could not be reached or refused

int relay_main(const std::vector<std::string>& args);

}  // namespace relay
