// libFuzzer target: text macros ("@NAME@") in whatever text a display file,
// a prompt or the caller's own record holds. The input gives the caller's
// and the board's texts (each a piece, its length from one byte), bytes of
// the caller's numbers, and then the text (cut at 255 bytes, as every text
// is). The expansion is the text with each macro, read from left to right,
// replaced by that macro's own value (what it gives alone), the text it
// inserts not read again, and the rest left as it stands from the first "@"
// that starts no macro with a value; checked wherever the text never grew
// past 255 bytes on the way. The text before the first "@" stays as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "call/door_state.h"
#include "call/records.h"
#include "support/fuzz_input.h"
#include "support/fuzz_machine.h"
#include "terminal/local_screen.h"
#include "terminal/macros.h"

namespace {

constexpr std::size_t MAX_NAME = 21;        // the longest candidate a macro is looked up by
constexpr std::size_t NUMBERS_AT = 1139;    // the caller's numbers, conference, node, time left, baud
constexpr std::size_t NUMBERS_SIZE = 184;

// BBS.DAT and CONFER.CFG in the folder behind drive C:.
void write_board_files() {
    BbsCounters counters;
    counters.set_total_calls(123456);
    counters.set_calls_today(78);
    write_fuzz_file("BBS.DAT", counters.data(), BbsCounters::size);
    std::string conferences;
    for (const char* name : {"Main", "Files", "Chat room"}) {
        ConferenceRecord r;
        r.set_conference_name(name);
        conferences.append(reinterpret_cast<const char*>(r.data()), ConferenceRecord::size);
    }
    write_fuzz_file("CONFER.CFG", conferences.data(), conferences.size());
}

std::string expanded(const std::string& text) {
    PString t(text);
    expand_macros(t);
    return t.str();
}

// What a candidate (up to and with its closing "@") gives as a macro alone;
// nothing when it is none or gives no value. A macro known to give a value
// follows it, so an unknown name (left as it is) and a value that happens to
// spell the name apart.
std::optional<std::string> value_of(const std::string& candidate, const std::string& kit) {
    const std::string probe = "@" + candidate + "@KITVERSION@";
    const std::string got = expanded(probe);
    if (got == probe) return std::nullopt;
    fuzz_check(got.size() >= kit.size() && got.compare(got.size() - kit.size(), kit.size(), kit) == 0,
               "a macro's value is followed by the next macro's");
    return got.substr(0, got.size() - kit.size());
}

void check(const std::string& text) {
    const std::string kit = expanded("@KITVERSION@");
    fuzz_check(!kit.empty() && kit.find('@') == std::string::npos, "the kit's version is a value");
    std::string expected;
    bool grew_past = false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t p = text.find('@', at);
        if (p == std::string::npos) break;
        std::string candidate;
        for (std::size_t i = p + 1; i < text.size() && candidate.size() < MAX_NAME; ++i) {
            candidate += text[i];
            if (text[i] == '@') break;
        }
        const std::optional<std::string> value =
            !candidate.empty() && candidate.back() == '@' ? value_of(candidate, kit) : std::nullopt;
        if (!value) break;
        expected += text.substr(at, p - at) + *value;
        at = p + 1 + candidate.size();
        if (expected.size() + (text.size() - at) > PString::max_size) grew_past = true;
    }
    expected += text.substr(at);
    const std::string got = expanded(text);
    if (!grew_past) fuzz_check(got == expected, "a text is expanded macro by macro");
    const std::size_t first = text.find('@');
    const std::size_t kept = first == std::string::npos ? text.size() : first;
    fuzz_check(got.compare(0, kept, text, 0, kept) == 0, "the text before the first @ stays as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool written = (fuzz_machine_start(), write_board_files(), true);
    (void)written;
    FuzzRun run;
    carrier_check = false;   // a local call, as the door starts one
    local_screen_init();
    local_screen.settings.use_ansi_sys = false;
    FuzzInput in(data, size);
    caller.set_user_name(PString(in.bytes(in.byte() % 32)));
    caller.set_location(PString(in.bytes(in.byte() % 32)));
    host.set_board_name(PString(in.bytes(in.byte() % 48)));
    host.set_sysop_name(PString(in.bytes(in.byte() % 32)));
    host.set_bbs_location(PString(in.bytes(in.byte() % 48)));
    const std::string numbers = in.bytes(in.byte() % (NUMBERS_SIZE + 1));
    std::memcpy(caller.data() + NUMBERS_AT, numbers.data(), numbers.size());
    for (int k = 0; k < 21; ++k) host.set_computer_type_name(k, PString("Type " + std::to_string(k)));
    check(in.rest().substr(0, PString::max_size));
    return 0;
}
