// RemoteAccess's internode message files NODE<n>.RA and the exit semaphore
// RAXit<n>.* in the node-file directory (VELDON.CFG line 2).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/pub.h"
#include "kit/kit.h"
#include "core/subscreen.h"

namespace veldon {

// The colour codes RemoteAccess turns into colour: Ctrl-K, '[', two
// upper-case hex digits of a PC attribute.
inline constexpr const char* kRaYellow = "\x0b[0E";
inline constexpr const char* kRaGreen = "\x0b[0A";
inline constexpr const char* kRaBlinkBlue = "\x0b[81";
inline constexpr const char* kRaWhite = "\x0b[0F";

// The tail of every invitation, from its third colour code on; a line that
// is exactly this is shown as kCallingYou.
std::string invitation_tail();
inline constexpr const char* kCallingYou = "Someone in the bar was calling you...";
inline constexpr size_t kMessageLineCap = 100;

// node_file_dir + "NODE<n>.RA" and + "RAXit<n>.*".
std::string node_message_path(const Config& cfg, int node);
std::string exit_semaphore_pattern(const Config& cfg, int node);

// The node-message screen: the own node's messages shown once and the file
// deleted, then any key ends it.
// BBS node bbs_node's NODE<n>.RA.
std::unique_ptr<SubScreen> node_message_screen(kit::Kit& k, const Config& cfg, int bbs_node);
// Writes one message line to the caller: the RemoteAccess colour codes as
// colours, every other control byte as '.'.
void write_message_line(kit::Kit& k, std::string_view line);

// The notice edition's flash of "Online Message - press <CTRL>-O to view";
// the chat, if shown, is to be redrawn.
void start_message_notice(kit::Kit& k, Pub& pub);

}  // namespace veldon
