#include "door/runtime_report.h"

#include "basics/text_format.h"
#include "call/host_files.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/dos/env.h"
#include "machine/video/local_console.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"

namespace {

// For the sysop only: the file the error concerns, below the report; and,
// when no terminal shows the local screen, the error on standard error.
void tell_the_sysop(uint8_t number) {
    const PString file = runtime_error_file();
    std::string what = "run-time error " + std::to_string(number) + " (" + error_text(number).str() + ")";
    if (!file.empty()) {
        const std::string path = host_path_text(file);
        local_write_text(local_screen, "  File: " + PString(path) + "\r\n");
        what += ": " + path;
    }
    set_ending_reason(what);
    local_console_ending(what);
}

}  // namespace

// Both ends of each range belong to it: 149 is still an I/O error and 150 is already critical. 0
// and 250 to 255 lie in no range and fall through to the last line.
PString error_class_text(uint8_t number) {
    if (number >= 1 && number <= 99) return "DOS ERROR";
    if (number >= 100 && number <= 149) return "I/O ERROR";
    if (number >= 150 && number <= 199) return "CRITICAL ERROR";
    if (number >= 200 && number <= 249) return "FATAL ERROR";
    return "UNKNOWN ERROR";
}

// Numbers without a case reach the default, even inside a known range: 50 is a "DOS ERROR" with
// the text "Unkown.".
PString error_text(uint8_t number) {
    switch (number) {
        case 2: return "File not found";
        case 3: return "Path not found";
        case 4: return "Too many open files";
        case 5: return "File access denied";
        case 6: return "Bad file handle";
        case 12: return "Bad file access code";
        case 15: return "Bad drive number";
        case 16: return "Can't remove current dir";
        case 17: return "Can't rename across drives";
        case 100: return "Disk read error, read past eof on Typed File";
        case 101: return "Disk write error";
        case 102: return "File not assigned";
        case 103: return "File not open";
        case 104: return "File not open for input";
        case 105: return "File not open for output";
        case 106: return "Bad numeric format";
        case 150: return "Disk is write-protected";
        case 151: return "Unknown diskette unit";
        case 152: return "Drive not ready";
        case 153: return "Unknown command";
        case 154: return "CRC error in data";
        case 155: return "Bad drive request structure length";
        case 156: return "Disk seek error";
        case 157: return "Unknown diskette type";
        case 158: return "Sector not found";
        case 159: return "Printer out of paper";
        case 160: return "Device write fault";
        case 161: return "Device read fault";
        case 162: return "Hardware failure";
        case 200: return "Division by zero";
        case 201: return "Range check";
        case 202: return "Stack overflow";
        case 203: return "Heap overflow (Not enough memory to run)";
        case 204: return "Bad pointer operation";
        case 205: return "Floating point overflow";
        case 206: return "Floating point underflow";
        case 207: return "Bad floating point operation";
        default: return "Unkown.";
    }
}

// For 200 this prints "  FATAL ERROR: Division by zero".
void error_line(uint8_t number) { print_line("  " + error_class_text(number) + ": " + error_text(number)); }

void report_runtime_error(uint8_t number) {
    PString path = program_path();
    // The colour is set before clearing, so the report does not start in whatever colour the door
    // last used.
    set_colour(7, 0);
    clear_screen();
    new_line();
    print_line("  Vexlor has intercepted a run-time error!");
    new_line();
    print_line("  Exception: Your computer has attempted to execute an invalid");
    print_line("  instruction due to an error in one of your programs,");
    print_line("  namely: " + path);
    new_line();
    print_line("  This is NOT a Vexlor error, but Vexlor is reporting the error so");
    print_line("  you will know what program caused the error and so you can take");
    print_line("  appropriate steps to prevent this same error from occuring again.");
    new_line();
    print_line("  Please write down the information below and contact the publisher");
    print_line("  of " + path + " so they may correct the problem. ");
    print_line("  It might also be a good idea to write down WHEN this error occures,");
    print_line("  it may be valuable information for the programmer.");
    new_line();
    // The two runs and the 21 characters of the heading make 7 + 21 + 37 = 65, the length of the
    // closing rule below. A changed heading needs a changed run.
    print_line("  " + repeat_char(0xC4, 7) + "[ ERROR INFORMATION ]" + repeat_char(0xC4, 37));
    error_line(number);
    print_line("  " + repeat_char(0xC4, 65));
    new_line();
    tell_the_sysop(number);
}
