#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/build.h"
#include "door/door.h"
#include "kit/sys/fileutil.h"
#include "kit/sys/io.h"
#include "kit/kit.h"

#ifndef VELDON_VERSION
// Takes effect only when neither the build nor a header above defines it; a replacement must be a
// string, since it is printed through %s.
#define VELDON_VERSION "unknown"
#endif
#ifndef VELDON_DOC_DIR
#define VELDON_DOC_DIR "/usr/share/doc/veldon"
#endif

namespace {

// The guides as an install lays them out beside the program: <prefix>/bin/
// and <prefix>/share/doc/veldon/, whatever prefix the install was given. A
// program elsewhere (a build tree) names the configured place.
std::string guides_directory() {
  const std::string exe = kit::program_path();
  const size_t slash = exe.rfind('/');
  if (slash != std::string::npos && slash >= 4 && exe.compare(slash - 4, 4, "/bin") == 0)
    return exe.substr(0, slash - 4) + "/share/doc/veldon";
  return VELDON_DOC_DIR;
}

// Printed before anything is read: a sysop trying the program by hand must
// not need a control file to learn how to start it.
void print_help() {
  std::printf(
      "usage: %s [node] [/L] [/F|/H] [/N<n>] [/M<xx>]\n"
      "       [/P<dir>] [/S[<host>:]<port>] [/B<speed>] [/C<port>] [/R] [/V]\n"
      "       %s --help | --version\n"
      "\n"
      "VeLDoN Pub Chat, the chat door a BBS starts for a caller. It reads VELDON.CTL\n"
      "in the current directory (the node's), then the drop file that names. VELDON\n"
      "names the directory of VELDON.CFG, whose line 1 names the data directory.\n"
      "\n"
      "switches:\n"
      "  /L          local logon at the console     /F, /H  maintenance logon\n"
      "  /N<n>       node number (0 to 9)           /M<xx>  read VELDON<xx>.CTL\n"
      "  /P<dir>     directory of the drop file     /R      RIP for a local caller\n"
      "  /S<port>    connect to the door runner     /V      local display off\n"
      "  /B<n> /C<n> locked speed, COM port         /E /W   accepted, no effect\n"
      "\n"
      "VELDON.CTL keywords: BBSTYPE (LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS,\n"
      "  PHOENIX, DORINFO1, PCB14, DOORSYS, SPITFIRE, 2AM, TRIBBS, DOOR32),\n"
      "  STATUS ON|OFF, CHARSET CP437|UTF8, OUTPUT FULL|LEAN, CONSOLE <device>,\n"
      "  LOGFILE <path>, MAXTIME, SYSOPFIRST, SYSOPLAST, BBSNAME, STATFORE, STATBACK,\n"
      "  LOCKBAUD, COMPORT, PORT1..PORT4, FOSSIL, XFOSSIL, DIGI, COLOR, MONO, COLOR1,\n"
      "  PAUSECODE, NODEOFFSET <k> (BBS node n takes pub node n + k, for a pub\n"
      "  shared by boards), NODEOFFSET ANY (a seat from the board's relay)\n"
      "\n"
      "What went wrong, and how each call ended, goes to standard error (unless\n"
      "that is the caller's link), the system log (journalctl -t %s)\n"
      "and the LOGFILE.\n"
      "Manual: man %s; guides:\n"
      "  %s/\n",
      veldon::program_name, veldon::program_name, veldon::program_name, veldon::program_name,
      guides_directory().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    // The match is exact, at any position, and the first hit wins: "2 /L --version --help" prints
    // the version only.
    if (a == "--help") {
      print_help();
      return 0;
    }
    if (a == "--version") {
      std::printf("%s (VeLDoN Pub Chat) %s\n", veldon::program_name, VELDON_VERSION);
      return 0;
    }
  }
  // Declared first so that it is destroyed last: kit is built on *io, and door on kit.
  auto io = kit::make_posix_io(veldon::program_name);
  kit::Kit kit(*io);
  veldon::Door door(kit);
  // getenv gives a null pointer, not an empty string, when VELDON is unset.
  return veldon::door_main(door, args, std::getenv("VELDON"));
}
