// The sysop's log (VEXLOR_LOG): a file appended to, the system log (facility
// local0), or none. One line an event, each written whole with one write, so
// that nodes sharing a file never mix inside a line:
//   YYYY-MM-DD HH:MM:SS node N pid P: text
// in local time (the system log stamps its own lines: "node N: text" there).
// A log that fails while the program runs is left for the rest of the run:
// the failure notice says so once, and nothing waits or ends for it. A
// system log whose queue is full (it has not read yet) has not failed: the
// line is dropped, and the next line that goes is preceded by one that says
// how many were lost.
#pragma once

#include <string>

inline constexpr const char* LOG_SETTING = "VEXLOR_LOG";
// The value that names the system log.
inline constexpr const char* LOG_SYSLOG = "syslog";
// Where the system log listens.
inline constexpr const char* SYSLOG_SOCKET = "/dev/log";

// Opens the log the setting names, once (checked as every setting: a bad
// value, or a file that cannot be opened for appending, ends the program
// with its line and exit code 3). The program start calls it before the
// other settings are checked, so that their lines reach the log too.
void open_event_log();
// The node number the lines carry (0 until set).
void set_log_node(int node);

// One event in host text (UTF-8). A control character is written as its
// CP437 glyph, so that nothing a caller typed can break or forge a line.
void log_event(const std::string& text);
// A CP437 text (the kit's texts, the caller's fields) as the log writes it:
// UTF-8, every byte its glyph, control codes too.
std::string log_text(const std::string& cp437);

// "korven: " + text (host text) on standard error, and text in the log.
void say_on_stderr(const std::string& text);

// Why the program ends, in words (the last one named stands). The ending
// line "end: exit code N, why" is written once, as the process ends.
void set_ending_reason(const std::string& why);
const std::string& ending_reason();
void log_ending(int exit_code);

// Called once with its line when the log fails while the program runs;
// without one the line goes to standard error.
using LogFailureNotice = void (*)(const std::string& line);
void set_log_failure_notice(LogFailureNotice notice);
// While a screen of its own covers the local screen and is put back over
// whatever was drawn meanwhile (the transfer window), the notice waits: it
// is given when the hold ends, or as the program ends.
class LogNoticeHold {
public:
    LogNoticeHold();
    ~LogNoticeHold();
    LogNoticeHold(const LogNoticeHold&) = delete;
    LogNoticeHold& operator=(const LogNoticeHold&) = delete;
};

// Tests: the log on a file or on a system-log socket of the test's own
// (false with why when it cannot be opened), and closed again.
bool open_log_file(const std::string& path, std::string& why);
bool open_log_syslog(const std::string& socket_path, std::string& why);
void close_event_log();
bool event_log_open();
