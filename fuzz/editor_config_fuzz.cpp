// libFuzzer target: the settings screen's readers over whatever file a
// sysop leaves: the input is KORVEN.INI, the language file and PROTOCOL.CFG
// at once. Each reader takes what the file holds and nothing else: read as
// text lines (CR, LF or CR LF ends a line, Ctrl-Z ends the file, a line is
// kept to 255 bytes), KORVEN.INI gives a colour slot for each of its first
// eight lines with "=@X" (upper-cased, four characters from the "@") and the
// fill character three lines on; the language file, after its heading line,
// gives a text a line (after the first "=", or the line itself; 24
// characters, the two mail-scan styles padded to 40), and the texts of lines
// the file lacks are empty. Nothing else of the look changes, and a file
// always reads without an error; PROTOCOL.CFG gives the names of its first
// record, or a read error when it is shorter than a record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/protocol_file.h"
#include "editor/editor_config.h"
#include "editor/editor_look.h"
#include "support/fuzz_machine.h"

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr uint16_t READ_PAST_END = 100;

// The file's lines as a text file gives them.
class Lines {
public:
    explicit Lines(const std::string& bytes) : bytes_(bytes) {}
    bool at_end() const { return ended_ || at_ == bytes_.size() || static_cast<uint8_t>(bytes_[at_]) == CTRL_Z; }
    PString line() {
        std::string l;
        while (!ended_ && at_ < bytes_.size()) {
            const char c = bytes_[at_];
            if (static_cast<uint8_t>(c) == CTRL_Z) {
                ended_ = true;
                break;
            }
            ++at_;
            if (c == '\n') break;
            if (c == '\r') {
                if (at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
                break;
            }
            l += c;
        }
        return PString(l);   // cut at 255
    }
    // The next line, or an empty one at the end.
    PString next() { return at_end() ? PString() : line(); }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

EditorLook expected_ini(const std::string& bytes) {
    EditorLook look;
    reset_editor_look(look);
    Lines lines(bytes);
    int slot = 0;
    while (slot < SLOT_COUNT && !lines.at_end()) {
        const PString line = upper_case(lines.line());
        const std::size_t at = line.find(PString("=@X"));
        if (at != PString::npos) look.colour_slots[static_cast<std::size_t>(slot++)] = line.substr(at + 1, 4);
    }
    PString line;
    for (int i = 0; i < 3; ++i) line = lines.next();
    look.fill_char = fill_char_of(upper_case(line));
    return look;
}

PString text_of(const PString& line, std::size_t max) {
    const std::size_t at = line.find('=');
    return at == PString::npos ? line.substr(0, max) : line.substr(at + 1, max);
}

EditorLook expected_language(const std::string& bytes) {
    EditorLook look;
    reset_editor_look(look);
    Lines lines(bytes);
    lines.next();
    for (int k = 1; k <= EDITOR_ITEM_COUNT; ++k) look.item_labels[static_cast<std::size_t>(k)] = text_of(lines.next(), 24);
    look.disabled_text = text_of(lines.next(), 24);
    look.yes_text = text_of(lines.next(), 24);
    look.no_text = text_of(lines.next(), 24);
    for (int k = 1; k <= 2; ++k) {
        PString label = text_of(lines.next(), 40);
        while (label.size() < 40) label += ' ';
        look.style_labels[static_cast<std::size_t>(k)] = label;
    }
    look.prompt_text = text_of(lines.next(), 24);
    return look;
}

bool same_look(const EditorLook& a, const EditorLook& b) {
    return a.colour_slots == b.colour_slots && a.fill_char == b.fill_char && a.item_labels == b.item_labels &&
           a.disabled_text == b.disabled_text && a.yes_text == b.yes_text && a.no_text == b.no_text &&
           a.style_labels == b.style_labels && a.prompt_text == b.prompt_text && a.protocol_names == b.protocol_names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzRun run;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"KORVEN.INI", "KORVEN.L01", "PROTOCOL.CFG"}) write_fuzz_file(name, data, size);

    EditorLook look;
    reset_editor_look(look);
    fuzz_check(read_korven_ini(look) == 0, "KORVEN.INI always reads");
    fuzz_check(same_look(look, expected_ini(bytes)), "KORVEN.INI gives its slots and fill character");

    reset_editor_look(look);
    fuzz_check(read_language_file(look, "KORVEN.L01") == 0, "a language file always reads");
    fuzz_check(same_look(look, expected_language(bytes)), "a language file gives its texts");

    EditorLook names;
    reset_editor_look(names);
    EditorLook expected = names;
    const uint16_t err = read_protocol_names(names);
    if (size < ProtocolRecord::size) {
        fuzz_check(err == READ_PAST_END, "a PROTOCOL.CFG shorter than a record is a read error");
    } else {
        fuzz_check(err == 0, "a PROTOCOL.CFG of a record or more reads");
        ProtocolRecord record;
        for (std::size_t i = 0; i < ProtocolRecord::size; ++i) record.bytes[i] = data[i];
        for (int k = 1; k <= EDITOR_PROTOCOL_COUNT; ++k)
            expected.protocol_names[static_cast<std::size_t>(k)] = record.protocol_name(k);
    }
    fuzz_check(same_look(names, expected), "PROTOCOL.CFG gives the names of its first record");
    return 0;
}
