#include "editor/editor_config.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "call/protocol_file.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/dos/files.h"
#include "machine/video/local_console.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"
#include "terminal/title_box.h"

namespace {

constexpr uint8_t LANGUAGE_TEXT_MAX = 24;
// Both the most characters taken from the file and the width the label is then padded to.
constexpr uint8_t STYLE_LABEL_MAX = 40;
// Lines after the colour lines up to the one with the fill character.
constexpr int LINES_TO_FILL = 3;
// Decimal digits, not the character itself: they take the same conversion as digits from the file
// and give 32, a blank.
constexpr const char* DEFAULT_FILL = "032";

PString protocol_file_name() { return home_dir + "PROTOCOL.CFG"; }

// The door's own text files are only read: they open for reading, with the
// sharing that start-up chose, so a read-only file serves as well.
uint16_t open_for_reading(TextFile& f, const PString& name) {
    assign_text(f, name);
    return reset_for_reading(f, 1);
}

// Reads the next line; an empty one at the end of the file.
uint16_t next_line(TextFile& f, PString& line) {
    line.clear();
    if (eof(f)) return 0;
    return read_line(f, line);
}

// Slots fill in the order the colour lines appear; lines without "=@X" are passed over and use up
// no slot. If the file ends early, the slots not reached keep what they had.
uint16_t read_ini_lines(TextFile& f, EditorLook& look) {
    PString line;
    int slot = 0;
    while (slot < SLOT_COUNT && !eof(f)) {
        if (uint16_t err = read_line(f, line)) return err;
        // Capitals let "=@x" match as well, and the stored code is in capitals too.
        line = upper_case(line);
        const std::size_t at = line.find(PString("=@X"));
        if (at == PString::npos) continue;
        // "Number=@x0f" has its "=" at 6, so the four characters from 7 give "@X0F".
        look.colour_slots[static_cast<std::size_t>(slot++)] = line.substr(at + 1, 4);
    }
    // Each pass overwrites line, so two lines are skipped and the third is kept. Past the end it
    // is empty, which selects the default fill.
    for (int i = 0; i < LINES_TO_FILL; ++i)
        if (uint16_t err = next_line(f, line)) return err;
    look.fill_char = fill_char_of(upper_case(line));
    return 0;
}

// A file that ends early is no error: the texts it lacks become empty and do not keep their
// defaults.
uint16_t read_language_lines(TextFile& f, EditorLook& look) {
    PString line;
    auto text = [&](uint8_t max, PString& into) -> uint16_t {
        if (uint16_t err = next_line(f, line)) return err;
        into = language_line_text(line, max);
        return 0;
    };
    if (uint16_t err = next_line(f, line)) return err;   // the heading
    for (int k = 1; k <= EDITOR_ITEM_COUNT; ++k)
        if (uint16_t err = text(LANGUAGE_TEXT_MAX, look.item_labels[static_cast<std::size_t>(k)])) return err;
    if (uint16_t err = text(LANGUAGE_TEXT_MAX, look.disabled_text)) return err;
    if (uint16_t err = text(LANGUAGE_TEXT_MAX, look.yes_text)) return err;
    if (uint16_t err = text(LANGUAGE_TEXT_MAX, look.no_text)) return err;
    for (int k = 1; k <= 2; ++k) {
        PString& label = look.style_labels[static_cast<std::size_t>(k)];
        if (uint16_t err = text(STYLE_LABEL_MAX, label)) return err;
        // A change of style is drawn without padding of its own, so the label must be wide enough
        // here to cover the other one.
        label = pad_right(label, STYLE_LABEL_MAX);
    }
    return text(LANGUAGE_TEXT_MAX, look.prompt_text);
}

// Closes f and passes the first error on.
uint16_t closing(TextFile& f, uint16_t err) {
    // Closes even after a failed read; the read error came first and is the one returned.
    const uint16_t close_err = close(f);
    return err ? err : close_err;
}

}  // namespace

void refuse_start(const PString& message, const std::string& sysop_text) {
    ansi_enabled = true;
    new_line();
    draw_title_box(KORVEN_TITLE, KORVEN_COPYRIGHT);
    print_line(message);
    set_ending_reason(sysop_text);
    // Where the door looked: for the sysop's eyes only.
    local_write_text(local_screen, "  " + PString(sysop_text) + "\r\n");
    local_console_ending(sysop_text);
    halt(0);
}

std::string no_drop_file_text() {
    const PString name = host_file_name("MVRDOOR.DA");
    // Removes the folder by its length, which relies on host_file_name putting home_dir in front.
    const PString base = name.substr(home_dir.size());
    const std::string where = " in " + host_path_text(home_dir);
    if (file_exists(name)) return "drop file " + base.str() + where + " could not be read";
    return "no drop file " + base.str() + where;
}

// "FILL=176" gives 176. At most three digits count and only the low byte is kept, so 300 becomes
// 44.
uint8_t fill_char_of(const PString& line) {
    const std::size_t at = line.find('=');
    PString digits = at == PString::npos ? PString() : line.substr(at + 1, 3);
    if (digits.empty()) digits = DEFAULT_FILL;
    return static_cast<uint8_t>(text_to_number(digits) & 0xFF);
}

uint16_t read_korven_ini(EditorLook& look) {
    TextFile f;
    if (uint16_t err = open_for_reading(f, "KORVEN.INI")) return err;
    return closing(f, read_ini_lines(f, look));
}

PString language_file_name(uint8_t language) { return "KORVEN.L0" + number_text(language); }

// Only the first "=" divides the line: "A=B=C" gives "B=C".
PString language_line_text(const PString& line, uint8_t max) {
    const std::size_t at = line.find('=');
    return at == PString::npos ? line.substr(0, max) : line.substr(at + 1, max);
}

uint16_t read_language_file(EditorLook& look, const PString& name) {
    TextFile f;
    if (uint16_t err = open_for_reading(f, name)) return err;
    return closing(f, read_language_lines(f, look));
}

uint16_t read_protocol_names(EditorLook& look) {
    set_share_mode(true, false);
    TypedFile f;
    assign(f, protocol_file_name(), ProtocolRecord::size);
    if (uint16_t err = reset_for_reading(f, HOST_FILE_ATTEMPTS)) return err;
    ProtocolRecord record;
    const uint16_t err = read_record(f, record.data());
    // Closed before the read error is looked at, so neither return leaves the file open. The names
    // are copied only after a good read.
    const uint16_t close_err = close(f);
    if (err) return err;
    for (int k = 1; k <= EDITOR_PROTOCOL_COUNT; ++k) look.protocol_names[static_cast<std::size_t>(k)] = record.protocol_name(k);
    return close_err;
}

void load_editor_config() {
    if (!drop_loaded) refuse_start(NO_DROP_FILE_TEXT, no_drop_file_text());
    if (!file_exists("KORVEN.INI")) refuse_start(NO_INI_TEXT, "no KORVEN.INI in " + host_path_text(""));
    // Must come before the INI is read, since the reader writes only the slots it finds.
    reset_editor_look(editor_look);
    io_check(read_korven_ini(editor_look), "KORVEN.INI");
    clear_screen();
    set_default_texts(editor_look);
    const PString language = language_file_name(caller.language());
    // A missing language file is allowed and leaves the built-in texts; the protocol file has no
    // such test, so its absence goes to io_check.
    if (file_exists(language)) io_check(read_language_file(editor_look, language), language);
    io_check(read_protocol_names(editor_look), protocol_file_name());
}
