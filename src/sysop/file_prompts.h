// The sysop's file prompts on the status bar's two rows: a path typed at
// the local keyboard only (the caller sees nothing of it), then the file
// typed to the caller (Alt+T) or sent with Zmodem (Alt+Z).
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// The longest path the prompt takes.
constexpr uint8_t FILE_PROMPT_MAX = 76;

// Alt+T: a path, then the file shown to the caller with the More prompt.
void prompt_type_file();
// Alt+Z: a path, then the file sent to the caller.
void prompt_send_file();

// The prompt itself: shows the title and the empty field on the bar, reads
// the local keyboard until Enter or Esc and puts the bar's page back. The
// path typed; empty after Esc.
PString prompt_for_path(const PString& title);
