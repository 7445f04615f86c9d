#include "door/caller_charset_choice.h"

#include <array>
#include <cstddef>
#include <strings.h>

#include "basics/time_slice.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/kept_input.h"
#include "console/keys.h"
#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/settings.h"
#include "serial/port.h"
#include "terminal/caller_charset.h"
#include "terminal/output.h"

namespace {

// "\r", U+00E9 in UTF-8, where is the cursor, and the two cells the
// character may have taken blanked again.
constexpr char PROBE[] = "\r\xC3\xA9\x1b[6n\r  \r";
constexpr int UTF8_ANSWER_COLUMN = 2;

// Finds the cursor report Esc "[" row ";" column "R" in what the caller
// sends; every other byte is kept for the key path, in order.
class CursorReportReader {
public:
    static constexpr std::size_t MAX_DIGITS = 4;
    // The most a report begun holds: Esc, "[", a row, ";", a column.
    static constexpr std::size_t MAX_HELD = 2 + MAX_DIGITS + 1 + MAX_DIGITS;

    bool done() const { return done_; }
    int column() const { return column_; }

    void take(uint8_t b) {
        if (fits(b)) {
            if (b == 'R') {
                done_ = true;
                return;
            }
            held_[held_count_++] = b;
            return;
        }
        release();
        if (b == 0x1B)
            held_[held_count_++] = b;
        else
            keep_input_byte(b);
    }
    // A report begun but not finished was typed: it is kept.
    void release() {
        for (std::size_t i = 0; i < held_count_; ++i) keep_input_byte(held_[i]);
        held_count_ = 0;
        digits_ = 0;
        in_column_ = false;
        column_ = 0;
    }

private:
    // Whether b continues the report held so far.
    bool fits(uint8_t b) {
        if (held_count_ == 0) return b == 0x1B;
        if (held_count_ == 1) return b == '[';
        if (b >= '0' && b <= '9') {
            if (digits_ == MAX_DIGITS) return false;
            ++digits_;
            if (in_column_) column_ = column_ * 10 + (b - '0');
            return true;
        }
        if (digits_ == 0) return false;
        if (b == ';' && !in_column_) {
            in_column_ = true;
            digits_ = 0;
            return true;
        }
        return b == 'R' && in_column_;
    }

    std::array<uint8_t, MAX_HELD> held_{};
    std::size_t held_count_ = 0;
    std::size_t digits_ = 0;
    bool in_column_ = false;
    int column_ = 0;
    bool done_ = false;
};

}  // namespace

CharsetSetting caller_charset_setting() {
    const auto v = settings::get(CHARSET_SETTING_NAME);
    if (!v) return CHARSET_AUTO;
    static constexpr struct {
        const char* name;
        CharsetSetting setting;
    } names[] = {{"cp437", CHARSET_CP437}, {"utf8", CHARSET_UTF8}, {"auto", CHARSET_AUTO}};
    for (const auto& n : names)
        if (strcasecmp(v->c_str(), n.name) == 0) return n.setting;
    settings::bad_value(CHARSET_SETTING_NAME, *v, "cp437, utf8 or auto");
}

// Checked at start in every mode, local ones too.
const settings::Check charset_check{CHARSET_SETTING_NAME, [](const char*) { (void)caller_charset_setting(); }};

bool caller_terminal_speaks_utf8() {
    caller_charset = CallerCharset::CP437;   // the probe's bytes go out as they stand
    for (const char* p = PROBE; *p != '\0'; ++p) send_byte(static_cast<uint8_t>(*p));
    CursorReportReader reader;
    const int64_t start = monotonic_ms();
    idle_deadline(start + CHARSET_ANSWER_WAIT_MS);   // the time slices sleep no longer
    for (;;) {
        check_line_alive();
        // Room for a report begun and the byte that may end it unanswered.
        while (!reader.done() && kept_input_room() > CursorReportReader::MAX_HELD &&
               port_driver().input_ready(door_port))
            reader.take(read_port_byte());
        if (reader.done() || kept_input_room() <= CursorReportReader::MAX_HELD) break;
        if (monotonic_ms() - start >= CHARSET_ANSWER_WAIT_MS) break;
        give_up_time_slice();
    }
    if (!reader.done()) {
        reader.release();
        return false;
    }
    return reader.column() == UTF8_ANSWER_COLUMN;
}

void choose_caller_charset() {
    switch (caller_charset_setting()) {
        case CHARSET_CP437: caller_charset = CallerCharset::CP437; break;
        case CHARSET_UTF8: caller_charset = CallerCharset::UTF8; break;
        case CHARSET_AUTO:
            caller_charset = ansi_enabled && caller_terminal_speaks_utf8() ? CallerCharset::UTF8 : CallerCharset::CP437;
            break;
    }
}
