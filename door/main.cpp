#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "kit/io.h"
#include "kit/kit.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto io = kit::make_posix_io();
  kit::Kit kit(*io);
  veldon::Door door(kit);
  return veldon::door_main(door, args, std::getenv("VELDON"));
}
