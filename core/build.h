// Build settings: each of the four programs is compiled with its own pair.
#pragma once

#include <array>
#include <cstdint>

#include "pubdb/record.h"

#ifndef VELDON_BBS
#define VELDON_BBS 0
#endif
#ifndef VELDON_NOTICE
#define VELDON_NOTICE 0
#endif
#ifndef VELDON_PROGRAM_NAME
#define VELDON_PROGRAM_NAME "veldon"
#endif

namespace veldon {

enum class BbsIntegration { none = 0, remoteaccess = 1, pcboard = 2 };

inline constexpr BbsIntegration bbs_integration = static_cast<BbsIntegration>(VELDON_BBS);
inline constexpr bool notice_edition = VELDON_NOTICE != 0;
inline constexpr const char* program_name = VELDON_PROGRAM_NAME;

static_assert(!notice_edition || bbs_integration == BbsIntegration::remoteaccess,
              "the notice edition exists only with RemoteAccess integration");

// The node record: one byte longer in the notice edition (the repaint flag).
inline constexpr const RecordLayout& kLayout = notice_edition ? kNoticeLayout : kPlainLayout;
inline constexpr int record_size = kLayout.size;
static_assert(record_size == (notice_edition ? 1085 : 1084));
using RecordBytes = std::array<uint8_t, static_cast<size_t>(record_size)>;
inline constexpr long kPubDbSize = static_cast<long>(record_size) * kNodes;
using FileBytes = std::array<uint8_t, static_cast<size_t>(kPubDbSize)>;

// A record in this edition's layout.
inline NodeRecord decode_record(const uint8_t* bytes) { return decode_record(bytes, kLayout); }
inline void encode_record(const NodeRecord& r, uint8_t* bytes) { encode_record(r, bytes, kLayout); }

// Who's online (state 5) with either BBS; node messages (state 6) and the
// exit semaphore with RemoteAccess only.
inline constexpr bool has_whos_online = bbs_integration != BbsIntegration::none;
inline constexpr bool has_node_messages = bbs_integration == BbsIntegration::remoteaccess;
inline constexpr bool has_ten_second_tasks = bbs_integration == BbsIntegration::remoteaccess;

// The door kit's sysop chat (F2) and RIP detection are left out of the notice edition.
inline constexpr bool kit_sysop_chat = !notice_edition;
inline constexpr bool kit_rip_detection = !notice_edition;

// Framed status texts.
inline constexpr const char* chatting_text = notice_edition ? "`VeLDoN'" : "`Chatting In the Pub'";
inline constexpr const char* reset_text = notice_edition ? "`VeLDoN'" : "`Chatting in the Pub'";

}  // namespace veldon
