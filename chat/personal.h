// The personal commands: status text, script mode, text colour, memorised text.
#pragma once

#include <cstdint>
#include <string>

#include "core/scanner.h"
#include "chat/line_editor.h"
#include "chat/chat_parts.h"
#include "core/chat_state.h"

namespace veldon {

void set_status_text(const ChatParts& d, const WordScanner& words);
// command_word: the upper-cased command ("/SCRIPT", "/AA", "/ASCII", "/ALPHA").
void toggle_script_mode(LineEditor& e, CommandState& c, const std::string& command_word);
void set_text_colour(const ChatParts& d, WordScanner& words);
void memorise_text(const ChatParts& d, const WordScanner& words);

}  // namespace veldon
