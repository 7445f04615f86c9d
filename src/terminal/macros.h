// Text macros: "@NAME@" replaced by a value of the caller, the board or the call.
#pragma once

#include "machine/core/pstring.h"

// Number of attempts to open BBS.DAT (at once, without pause).
inline constexpr int MACRO_BBS_DAT_ATTEMPTS = 101;

// Rewrites text in place. Text inserted by a macro is not scanned again for
// macros; the first "@" that starts no known macro ends the expansion.
// "CLS@" calls clear_screen when it is expanded.
void expand_macros(PString& text);
