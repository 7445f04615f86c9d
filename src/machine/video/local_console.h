// The program's local console: where the sysop sees local-only texts.
#pragma once

#include <string>

#include "machine/core/pstring.h"

// True when a COM line is `stdio`: standard output is the caller's line then.
bool caller_on_stdio();

// One local-only line (CP437, no line end): written on the local screen as
// plain console text, and in the log; when no terminal shows the local
// screen, also to standard output as UTF-8 (standard error when standard
// output is the caller's).
void local_console_line(const std::string& text);
inline void local_console_line(const PString& text) { local_console_line(text.str()); }
inline void local_console_line(const char* text) { local_console_line(std::string(text)); }
// The same for a line in host text (a host path or a host error in it as the
// host names it): on the local screen byte for byte, as it stands in the log
// and on standard output.
void local_console_host_line(const std::string& text);

// Why the program ends early, for a sysop who sees no local screen or reads
// a log: "korven: " + text (host text: a host path in it as the host names
// it) on standard error, unless standard error is the terminal that shows
// the local screen (the screen says it there). The program's log has it
// either way.
void local_console_ending(const std::string& text);
// A setup mistake: the line (host text) on the local screen as plain console
// text, byte for byte, and on standard error as local_console_ending writes it.
void local_console_report(const std::string& text);
