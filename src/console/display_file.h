// Prepared screens: the ANSI or the plain variant of a file, sent byte for
// byte to the caller and the local screen, with an optional More prompt
// after each screenful.
#pragma once

#include "machine/core/pstring.h"

// Attempts to open a display file that other nodes may hold.
constexpr int DISPLAY_FILE_ATTEMPTS = 101;

// The file to show for name: name itself when it exists, else name + ".ANS"
// (ANSI callers only) or name + ".ASC"; empty when none exists.
PString choose_display_file(const PString& name);
// Shows the file chosen for name; nothing when none can be found or opened.
void show_file(const PString& name, bool more_prompt);
