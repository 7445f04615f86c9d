// libFuzzer target: the host-file loaders over whatever file the BBS left.
// The input's first byte picks the file (the drop file, the host
// configuration or the conference file), the node and the home folder
// (drive C:'s root or the current folder); two more give the conference
// asked for and the file's length; the rest is the file's content, repeated
// to that length. A loader takes the first record exactly as it stands, or
// leaves the record in memory untouched when the file is shorter; the
// settings that follow from the drop file are its fields; writing the
// records back without a change gives the file back byte for byte (the time
// left the call started with is the time left it ends with), and nothing
// is noted as a failed update. A conference name is its record's, or the
// name before when the file has no record for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/failed_updates.h"
#include "call/host_files.h"
#include "call/records.h"
#include "support/fuzz_input.h"
#include "support/fuzz_machine.h"

namespace {

constexpr std::size_t MAX_FILE = 20000;   // past the host configuration's record and then some
constexpr uint8_t UNTOUCHED = 0xA5;

std::string file_bytes(FuzzInput& in) {
    const std::size_t high = in.byte();
    const std::size_t length = ((high << 8) | in.byte()) % MAX_FILE;
    const std::string content = in.rest();
    std::string file;
    if (content.empty()) return file;
    while (file.size() < length) file += content;
    file.resize(length);
    return file;
}

template <class R>
void check_record(const R& record, bool loaded, const std::string& file) {
    if (loaded) {
        fuzz_check(file.size() >= R::size, "only a file of a record or more is loaded");
        fuzz_check(std::memcmp(record.data(), file.data(), R::size) == 0, "a loaded record is the file's first");
    } else {
        fuzz_check(file.size() < R::size, "a file of a record or more is loaded");
        for (uint8_t b : record.bytes) fuzz_check(b == UNTOUCHED, "a record not loaded is untouched");
    }
}

void check_written_back(const std::string& name, const std::string& file) {
    write_back_host_files();
    fuzz_check(failed_updates().empty(), "an unchanged record is written back");
    fuzz_check(read_fuzz_file(name) == file, "an unchanged record written back leaves the file as it was");
}

void conference(uint8_t number, const std::string& file) {
    write_fuzz_file("CONFER.CFG", file.data(), file.size());
    conference_name = "before";
    read_conference_name(number);
    PString expected("before");
    const std::size_t wanted = number > 1 ? number - 1u : 0u;
    if (number <= 200 && wanted < file.size() / ConferenceRecord::size) {
        ConferenceRecord r;
        std::memcpy(r.data(), file.data() + wanted * ConferenceRecord::size, ConferenceRecord::size);
        expected = r.conference_name();
    }
    fuzz_check(conference_name == expected, "a conference's name is its record's");
    fuzz_check(read_fuzz_file("CONFER.CFG") == file, "reading a conference name leaves the file as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t choice = in.byte();
    const uint8_t number = in.byte();
    const std::string file = file_bytes(in);
    FuzzRun run;
    node_number = static_cast<uint8_t>((choice >> 2) % 10);
    home_dir = choice & 0x80 ? "C:\\" : "";
    caller.bytes.fill(UNTOUCHED);
    host.bytes.fill(UNTOUCHED);

    switch (choice % 3) {
        case 0: {
            const std::string name = "MVRDOOR.DA" + std::to_string(node_number);
            write_fuzz_file(name, file.data(), file.size());
            load_caller_record();
            check_record(caller, drop_loaded, file);
            if (drop_loaded) {
                fuzz_check(ansi_enabled == caller.ansi() && local_mode == caller.local_logon() &&
                               time_limit_minutes == caller.time_left() && time_limit_on,
                           "the call's settings are the drop file's");
            }
            check_written_back(name, file);
            remove_fuzz_file(name);
            break;
        }
        case 1: {
            const std::string name = "MORVANE.CF" + std::to_string(node_number);
            write_fuzz_file(name, file.data(), file.size());
            load_host_config();
            check_record(host, config_loaded, file);
            check_written_back(name, file);
            remove_fuzz_file(name);
            break;
        }
        default:
            conference(number, file);
            break;
    }
    return 0;
}
