// The host's files: the drop file and the host configuration (read once at
// start-up, written back whole at exit) and the conference file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "machine/core/pstring.h"
#include "machine/dos/files.h"

// Attempts for opening a host file (the first try and 20 retries).
constexpr int HOST_FILE_ATTEMPTS = 21;
// Retries come one period apart (machine clock), each up to the jitter
// later by chance.
constexpr int64_t HOST_FILE_RETRY_MS = 100;
constexpr int64_t HOST_FILE_RETRY_JITTER_MS = 20;

// home_dir + base + decimal node_number.
PString host_file_name(const PString& base);
// Where the host keeps a file or folder the door names: its host path, or
// the name as given when no drive maps it ("" is the current folder).
std::string host_path_text(const PString& dos_name);

// Chooses how the next typed files are opened: always read/write access; the
// sharing part: both -> deny none, read only -> deny write, write only -> deny
// read, neither -> exclusive. Sets file_mode (machine/files.h).
void set_share_mode(bool others_may_read, bool others_may_write);

// Runs attempt (an open of a shared file) up to attempts times, until it
// gives 0; returns 0 or the last DOS error. Only a file another node holds
// (a share or lock violation) is tried again, every HOST_FILE_RETRY_MS on the
// machine clock (plus a jitter); a host signal ends that pause as it ends
// every wait.
[[nodiscard]] uint16_t open_with_retries(int attempts, const std::function<uint16_t()>& attempt);
// Opens the assigned file f with its reset, up to attempts times.
template <class File>
[[nodiscard]] uint16_t reset_with_retries(File& f, int attempts) {
    return open_with_retries(attempts, [&f] { return reset(f); });
}
// Runs open with file_mode's access set to read only (its sharing kept),
// then puts file_mode back: how the door opens a file it never writes.
[[nodiscard]] uint16_t with_read_access(const std::function<uint16_t()>& open);
// Opens the assigned file f for reading only, up to attempts times.
template <class File>
[[nodiscard]] uint16_t reset_for_reading(File& f, int attempts) {
    return with_read_access([&f, attempts] { return reset_with_retries(f, attempts); });
}
// Opens an existing typed file of record_size records with the current
// file_mode, trying up to HOST_FILE_ATTEMPTS times. Returns 0 or the last DOS
// error. The file is assigned to f in any case.
[[nodiscard]] uint16_t open_host_file(TypedFile& f, const PString& path, uint16_t record_size);
// The number of attempts the last open of a shared file made.
int host_file_open_attempts();

// Reads MVRDOOR.DAn into caller and sets the state that follows from it. A
// drop file that may be read but not written ends the program with a line
// naming it and WRITE_BACK_FAILED_EXIT: the changes could not go back.
void load_caller_record();
// Reads MORVANE.CFn into host.
void load_host_config();
// Fills conference_name from CONFER.CFG (numbers above 200 change nothing).
void read_conference_name(uint8_t number);
// Writes caller and host back (exit sequence only). A file that cannot be
// written is noted in failed_updates().
void write_back_host_files();
