#include "call/host_files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/door_state.h"
#include "call/failed_updates.h"
#include "call/waits.h"
#include "machine/core/clock.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"

namespace {

int last_open_attempts = 0;

// Reads the first record of a host file into image. A file shorter than one
// record is left alone (not loaded, and so never written back), with a line
// on the local console; any other failure while reading is a run-time error.
// open_error: the DOS error of an open that failed.
bool read_first_record(const PString& name, uint8_t* image, uint16_t record_size, uint16_t& open_error) {
    TypedFile f;
    open_error = dos::ERR_NONE;
    if (!file_exists(name)) return false;
    open_error = open_host_file(f, name, record_size);
    if (open_error != dos::ERR_NONE) return false;
    std::vector<uint8_t> record(record_size);
    uint16_t error = read_record(f, record.data());
    if (error == 100) {
        uint32_t length = 0;
        (void)dos::file_size_of(f.handle, length);
        io_check(close(f), name);
        local_console_host_line(name.str() + " is " + std::to_string(length) + " bytes long, " +
                                std::to_string(record_size) + " expected; not used.");
        return false;
    }
    io_check(error, name);
    io_check(close(f), name);
    std::memcpy(image, record.data(), record_size);
    return true;
}

// A file that opens for reading, though not for writing too.
bool opens_only_for_reading(const PString& name) {
    TypedFile f;
    assign(f, name, 1);
    if (with_read_access([&f] { return reset(f); }) != dos::ERR_NONE) return false;
    (void)close(f);
    return true;
}

// Reopens a host file exclusively and overwrites its first record with image.
// A file that cannot be opened is left alone and noted as a failed update; a
// failed write is noted too and is a run-time error.
void write_first_record(const PString& name, const uint8_t* image, uint16_t record_size) {
    update_started(name);
    TypedFile f;
    set_share_mode(false, false);
    if (uint16_t err = open_host_file(f, name, record_size)) {
        update_finished(err);
        return;
    }
    uint16_t err = write_record(f, image);
    const uint16_t close_err = close(f);
    if (err == dos::ERR_NONE) err = close_err;
    update_finished(err);
    io_check(err, name);
}

// Whether an open that failed with error may succeed when tried again: the
// file is held by another node (share or lock violation).
bool worth_retrying(uint16_t error) {
    return error == dos::ERR_SHARING_VIOLATION || error == dos::ERR_LOCK_VIOLATION;
}

// A few milliseconds, different for every attempt and every node.
int64_t retry_jitter_ms() {
    static std::minstd_rand generator{std::random_device{}()};
    return static_cast<int64_t>(generator() % HOST_FILE_RETRY_JITTER_MS);
}

// The pause before attempt number `attempt` (2, 3, ...): until
// (attempt - 1) retry periods after the first, a little later by chance.
// Two openers that collide in the sharing check both fail; without the
// chance, nodes that failed together retry together for every attempt.
// The machine's delay runs in short steps, each followed by the host-signal
// check that every wait of the call makes.
void pause_before_retry(int64_t first_attempt_ms, int attempt) {
    constexpr int64_t STEP_MS = 20;
    const int64_t end = first_attempt_ms + (attempt - 1) * HOST_FILE_RETRY_MS + retry_jitter_ms();
    for (int64_t now = monotonic_ms(); now < end; now = monotonic_ms()) {
        crt::delay(static_cast<uint16_t>(std::min(end - now, STEP_MS)));
        end_on_host_signal();
    }
}

}  // namespace

PString host_file_name(const PString& base) { return home_dir + base + number_text(node_number); }

std::string host_path_text(const PString& dos_name) {
    std::string path;
    uint16_t error = 0;
    return dos::host_path(dos_name, path, error) ? path : dos_name.str();
}

void set_share_mode(bool others_may_read, bool others_may_write) {
    uint8_t sharing = others_may_read && others_may_write ? dos::SHARE_DENY_NONE
                      : others_may_read                   ? dos::SHARE_DENY_WRITE
                      : others_may_write                  ? dos::SHARE_DENY_READ
                                                          : dos::SHARE_DENY_ALL;
    file_mode = dos::ACCESS_READ_WRITE | sharing;
}

uint16_t open_with_retries(int attempts, const std::function<uint16_t()>& attempt) {
    last_open_attempts = 0;
    const int64_t first_attempt_ms = monotonic_ms();
    for (;;) {
        ++last_open_attempts;
        const uint16_t error = attempt();
        if (error == dos::ERR_NONE || last_open_attempts >= attempts || !worth_retrying(error)) return error;
        pause_before_retry(first_attempt_ms, last_open_attempts + 1);
    }
}

uint16_t with_read_access(const std::function<uint16_t()>& open) {
    const uint8_t saved = file_mode;
    file_mode = static_cast<uint8_t>((file_mode & dos::ALL_BUT_ACCESS_BITS) | dos::ACCESS_READ);
    const uint16_t error = open();
    file_mode = saved;
    return error;
}

uint16_t open_host_file(TypedFile& f, const PString& path, uint16_t record_size) {
    assign(f, path, record_size);
    return reset_with_retries(f, HOST_FILE_ATTEMPTS);
}

int host_file_open_attempts() { return last_open_attempts; }

void load_caller_record() {
    set_share_mode(true, false);
    const PString name = host_file_name("MVRDOOR.DA");
    uint16_t open_error = 0;
    if (!read_first_record(name, caller.data(), CallerRecord::size, open_error)) {
        // The caller's changes could not reach the host: the door does not start.
        if (open_error == dos::ERR_ACCESS_DENIED && opens_only_for_reading(name)) {
            set_ending_reason("the drop file " + host_path_text(name) + " is read-only: not started");
            local_console_report("The drop file " + host_path_text(name) +
                                 " is read-only: the caller's changes could not be written back; not started.");
            halt(WRITE_BACK_FAILED_EXIT);
        }
        return;
    }
    ansi_enabled = caller.ansi();
    local_mode = caller.local_logon();
    time_limit_minutes = caller.time_left();
    time_limit_on = true;
    DateTime now = get_date_time();
    call_start = {now.hour, now.minute, now.second, now.hundredths};
    drop_loaded = true;
}

void load_host_config() {
    set_share_mode(true, false);
    uint16_t open_error = 0;
    if (!read_first_record(host_file_name("MORVANE.CF"), host.data(), HostConfig::size, open_error)) return;
    config_loaded = true;
}

void read_conference_name(uint8_t number) {
    if (number > 200) return;
    set_share_mode(true, false);
    TypedFile f;
    assign(f, home_dir + "CONFER.CFG", ConferenceRecord::size);
    if (reset_for_reading(f, HOST_FILE_ATTEMPTS) != dos::ERR_NONE) return;
    // A conference with no record in the file keeps the previous name.
    uint32_t records = 0;
    io_check(file_size(f, records), f.name);
    uint32_t wanted = number > 1 ? number - 1u : 0u;
    if (wanted >= records) {
        io_check(close(f), f.name);
        return;
    }
    io_check(seek_record(f, wanted), f.name);
    ConferenceRecord record;
    io_check(read_record(f, record.data()), f.name);
    conference_name = record.conference_name();
    io_check(close(f), f.name);
}

void write_back_host_files() {
    if (drop_loaded) {
        if (time_limit_on) caller.set_time_left(minutes_left());
        write_first_record(host_file_name("MVRDOOR.DA"), caller.data(), CallerRecord::size);
    }
    if (config_loaded) write_first_record(host_file_name("MORVANE.CF"), host.data(), HostConfig::size);
}
