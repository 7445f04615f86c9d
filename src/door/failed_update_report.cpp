#include "door/failed_update_report.h"

#include "call/host_files.h"
#include "door/runtime_report.h"
#include "machine/core/event_log.h"
#include "machine/dos/dos.h"
#include "machine/video/local_console.h"

namespace {

constexpr uint16_t STANDARD_ERROR = 2;   // the DOS handle

// "error 5: File access denied", "error 32" for an error without a text of its own.
std::string error_part(uint16_t error) {
    if (error == 0) return "cut short";
    std::string part = "error " + std::to_string(error);
    // Codes above 255 must not be narrowed to a byte: 261 would become 5 and borrow that error's
    // text. They get the same marker that the next line tests for, so the two literals must stay
    // identical.
    const PString text = error <= 255 ? error_text(static_cast<uint8_t>(error)) : PString("Unkown.");
    if (text != PString("Unkown.")) part += ": " + text.str();
    return part;
}

// The file as the sysop knows it: a home too long for DOS has a drive of
// its own, whose name ("H:\MVRDOOR.DA0") says nothing on the host.
std::string file_text(const PString& file) {
    return dos::on_folders_own_drive(file) ? host_path_text(file) : file.str();
}

void write_standard_error(const std::string& text) {
    uint16_t written = 0;
    (void)dos::write(STANDARD_ERROR, text.data(), static_cast<uint16_t>(text.size()), written);
}

}  // namespace

std::string failed_update_line(const FailedUpdate& update, int ending_code, uint8_t ending_error) {
    const std::string ending = ending_error != 0 ? "by run-time error " + std::to_string(ending_error)
                                                 : "with exit code " + std::to_string(ending_code);
    return "Could not write " + file_text(update.file) + " (" + error_part(update.error) + ") while ending " + ending +
           "; exiting with error level " + std::to_string(WRITE_BACK_FAILED_EXIT) + ".";
}

bool report_failed_updates(int ending_code, uint8_t ending_error) {
    if (failed_updates().empty()) return false;
    // The ending it interrupted, in the log's words.
    std::string reason = "a write-back failed:";
    for (const FailedUpdate& update : failed_updates())
        reason += " " + file_text(update.file) + " (" + error_part(update.error) + ")";
    reason += ending_error != 0 ? ", while ending by run-time error " + std::to_string(ending_error)
                                : ", while ending with exit code " + std::to_string(ending_code);
    if (!ending_reason().empty()) reason += " (" + ending_reason() + ")";
    set_ending_reason(reason);
    for (const FailedUpdate& update : failed_updates()) {
        const std::string line = failed_update_line(update, ending_code, ending_error);
        // The file's name is a host path (the BBS's home): host text.
        write_standard_error("korven: " + line + "\n");
        local_console_host_line(line);
    }
    return !failed_updates().empty();
}
