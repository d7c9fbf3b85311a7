// The commands that ask or tell the broker something and end: status,
// retire and seats, each over a short session of its own.
#pragma once

#include <string>
#include <vector>

#include "relay/config.h"

namespace relay {

int status_command(const RelayConfig& cfg, const std::string& password, const std::string& seat_password);
int retire_command(const RelayConfig& cfg, const std::string& password);
int seats_command(const RelayConfig& cfg, const std::string& password, const std::vector<std::string>& args);

}  // namespace relay
