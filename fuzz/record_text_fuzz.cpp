// libFuzzer target: the host-file tool's text form of the host files. The
// input's first byte picks the kind of file and whether the rest is a file
// (as it stands, or its length from two bytes and the content repeated to
// it) or a description to write. Of a file: what show prints, written onto an empty file of its
// kind, is taken without an error and shows the same again (a host's
// display-file prefix that runs into the theme colours is refused instead); written onto
// the file itself it changes no field; diff finds nothing between a file
// and itself, and between a file and its shown-and-written copy nothing but
// the size and bytes outside the fields. Of a description: one that is taken
// shows a text that, written again, shows the same; one that is refused says
// on which of its lines.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "call/records.h"
#include "hostfile/record_text.h"
#include "support/fuzz_input.h"
#include "support/fuzz_machine.h"

namespace {

// The longest file made by repeating the content: a record and a bit more,
// or a few records of a file of several (more records add work, not paths).
std::size_t longest_file(HostFileKind kind) {
    return has_many_records(kind) ? 4 * record_size(kind) + 64 : record_size(kind) + 64;
}
// Descriptions that grow a file past this are taken but not shown again
// ("records = 65535" is a file of megabytes).
constexpr std::size_t MAX_SHOWN = 1 << 20;

constexpr HostFileKind kinds[] = {HostFileKind::CALLER, HostFileKind::HOST, HostFileKind::PROTOCOL,
                                  HostFileKind::NODE, HostFileKind::CONFERENCE, HostFileKind::BBS_COUNTERS};

std::string without_comments(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != '#') out += line + "\n";
    return out;
}

HostFileText written(HostFileText file, const std::string& description) {
    std::string error;
    fuzz_check(apply_description(file, description, error), "what show prints is taken");
    return file;
}

// A host's display-file prefix that runs into the theme colours: shown as
// the door reads it, it does not fit where the tool writes it.
bool prefix_overlaps(HostFileKind kind, const std::string& bytes) {
    constexpr std::size_t PREFIX_AT = 1798;
    return kind == HostFileKind::HOST && bytes.size() > PREFIX_AT &&
           static_cast<uint8_t>(bytes[PREFIX_AT]) > HostConfig::display_file_prefix_room;
}

void check_file(HostFileKind kind, const std::string& bytes) {
    const HostFileText file{kind, {bytes.begin(), bytes.end()}};
    const std::string shown = show_fields(file);
    if (prefix_overlaps(kind, bytes)) {
        HostFileText copy{kind, {}};
        std::string error;
        fuzz_check(!apply_description(copy, shown, error) &&
                       error.find(": display_file_prefix: value does not fit the field") != std::string::npos,
                   "a prefix that runs into the theme colours is not written back");
        return;
    }
    const std::string fields = without_comments(shown);
    const HostFileText copy = written(HostFileText{kind, {}}, shown);
    fuzz_check(show_fields(copy) == fields, "what show prints, written, shows the same");
    const HostFileText same = written(file, shown);
    fuzz_check(without_comments(show_fields(same)) == fields, "a file's own text written onto it changes no field");
    fuzz_check(diff_fields(file, file).empty(), "a file does not differ from itself");
    std::istringstream diff(diff_fields(file, copy));
    for (std::string line; std::getline(diff, line);)
        fuzz_check(line.rfind("size: ", 0) == 0 || line == "bytes outside the named fields differ",
                   "a file and its shown copy differ in no field");
}

void check_description(HostFileKind kind, const std::string& description) {
    HostFileText file{kind, {}};
    std::string error;
    if (!apply_description(file, description, error)) {
        fuzz_check(error.rfind("line ", 0) == 0, "a refused description names its line");
        const std::size_t line = std::stoul(error.substr(5));
        std::size_t lines = 1;
        for (char c : description) lines += c == '\n';
        fuzz_check(line >= 1 && line <= lines, "a refused description names one of its lines");
        return;
    }
    if (file.bytes.size() > MAX_SHOWN) return;
    const std::string shown = show_fields(file);
    fuzz_check(show_fields(written(HostFileText{kind, {}}, shown)) == without_comments(shown),
               "a description taken shows a text that shows the same again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t choice = in.byte();
    const HostFileKind kind = kinds[(choice & 0x3F) % 6];
    if (choice & 0x80) {
        check_description(kind, in.rest());
        return 0;
    }
    if ((choice & 0x40) == 0) {
        check_file(kind, in.rest());
        return 0;
    }
    const std::size_t high = in.byte();
    const std::size_t length = ((high << 8) | in.byte()) % (longest_file(kind) + 1);
    const std::string content = in.rest();
    std::string bytes;
    while (!content.empty() && bytes.size() < length) bytes += content;
    bytes.resize(content.empty() ? 0 : length);
    check_file(kind, bytes);
    return 0;
}
