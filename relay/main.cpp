/*
 * Hands the command line, without the program name, to relay_main().
 */
#include <string>
#include <vector>

#include "relay/relay.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return relay::relay_main(args);
}
