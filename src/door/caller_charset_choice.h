// Chooses the caller's character set at the start of a remote call, by the
// setting VEXLOR_CALLER_CHARSET (cp437, utf8, or auto: ask the terminal).
#pragma once

#include <cstdint>

enum CharsetSetting : uint8_t { CHARSET_CP437, CHARSET_UTF8, CHARSET_AUTO };

inline constexpr const char* CHARSET_SETTING_NAME = "VEXLOR_CALLER_CHARSET";
// How long the terminal has to answer, in milliseconds of the machine clock.
constexpr int CHARSET_ANSWER_WAIT_MS = 500;

// The setting (auto when unset); a bad value ends start-up with one line
// naming the variable and what it accepts.
CharsetSetting caller_charset_setting();

// Asks the caller's terminal: a carriage return, a character of two UTF-8
// bytes, a request for the cursor position (Esc "[6n") and the erasing of
// what was printed. The cursor in column 2 means UTF-8, anywhere else (or
// no answer within CHARSET_ANSWER_WAIT_MS) CP437. The answer never reaches
// the program as keys; bytes typed around it are kept for the key path. The
// wait is supervised (carrier, host signals). The local screen sees nothing.
bool caller_terminal_speaks_utf8();

// Sets caller_charset for the remote call by the setting; auto asks the
// terminal, unless the caller's terminal does not speak ANSI (then CP437).
void choose_caller_charset();
