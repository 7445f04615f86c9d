/*
 * Replaces "@NAME@" marks in a text with values found through a fixed table. expand_macros cuts a
 * candidate name out of the text, find_macro looks it up, and the entry's function fetches the
 * value at that moment from the caller, the host, the clock or BBS.DAT. A function that gives
 * nothing ends the expansion, while replacements already made stay. The output path translates x
 * codes after this step, so an "@" left in the text can still be read as one of those.
 */
#include "terminal/macros.h"

#include <optional>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "machine/dos/files.h"
#include "terminal/output.h"

namespace {

// Counts the closing "@" too. A longer candidate is cut before its "@" and so matches no entry; a
// table name of more than 21 characters would never be found.
constexpr std::size_t MAX_NAME_LENGTH = 21;
constexpr int COMPUTER_TYPE_ENTRIES = 21;
constexpr char TWENTY_FOUR_HOUR = 'H';   // any style but 'U'
constexpr char DATE_STYLE = 'M';

// The board's counters from BBS.DAT, read now; nothing when it cannot be read.
std::optional<BbsCounters> read_bbs_counters() {
    TypedFile f;
    assign(f, home_dir + "BBS.DAT", BbsCounters::size);
    uint16_t err = reset_for_reading(f, MACRO_BBS_DAT_ATTEMPTS);
    if (err != 0) return std::nullopt;
    BbsCounters counters;
    // The error of the read is tested after the close, so the file is closed on both ways out and
    // the result of the close cannot hide a failed read.
    err = read_record(f, counters.data());
    (void)close(f);
    if (err != 0) return std::nullopt;
    return counters;
}

PString ratio_type_text(uint16_t type) {
    switch (type) {
        case 0: return "files+bytes";
        case 1: return "files only";
        case 2: return "bytes only";
        case 3: return "disabled";
        default: return "unknown";
    }
}

PString computer_type_text() {
    // Types 0 to 20 have a name. From 21 on the text is empty, which makes the macro vanish from
    // the line but does not stop the expansion.
    const uint16_t k = caller.computer_type();
    return k < COMPUTER_TYPE_ENTRIES ? host.computer_type_name(k) : PString();
}

PString number(int32_t v) { return number_text(v, 0); }

using Value = std::optional<PString>;   // nothing: the expansion stops here

struct Macro {
    const char* name;   // with its closing "@"
    Value (*value)();
    bool clears_screen = false;
};

// Names must be in upper case, as the candidate is raised before it is compared. Whole names are
// compared, closing "@" included, so TIME@ and TIMEDAY@ may stand in any order. An empty value, as
// for MOREON@, just removes the macro.
const Macro macro_table[] = {
    {"USERNAME@", []() -> Value { return caller.user_name(); }},
    {"LOCATION@", []() -> Value { return caller.location(); }},
    {"BOARDNAME@", []() -> Value { return host.board_name(); }},
    {"SYSOP@", []() -> Value { return host.sysop_name(); }},
    {"BBSLOCATION@", []() -> Value { return host.bbs_location(); }},
    {"KITVERSION@", []() -> Value { return PString("2.66"); }},
    {"SECLEVELS@", []() -> Value { return number(caller.security_level()); }},
    {"PHONENR@", []() -> Value { return caller.phone_number(); }},
    {"LASTTIME@", []() -> Value { return caller.last_time(); }},
    {"LASTDATE@", []() -> Value { return caller.last_date(); }},
    {"LASTCONF@", []() -> Value { return number(caller.last_conference()); }},
    {"MPOSTED@", []() -> Value { return number(caller.messages_posted()); }},
    {"MRECIVED@", []() -> Value { return number(caller.messages_read()); }},
    {"UPS@", []() -> Value { return number(caller.upload_count()); }},
    {"DOWNS@", []() -> Value { return number(caller.download_count()); }},
    {"RATIO@", []() -> Value { return number(caller.ratio()); }},
    {"RATIOTYPE@", []() -> Value { return ratio_type_text(caller.ratio_type()); }},
    {"COMPUTERTYPE@", []() -> Value { return computer_type_text(); }},
    {"TIMEDAY@", []() -> Value { return number(caller.time_per_day()); }},
    {"TOPUPCPS@", []() -> Value { return number(caller.top_upload_cps()); }},
    {"TOPDOWNCPS@", []() -> Value { return number(caller.top_download_cps()); }},
    {"DOWNBDAY@", []() -> Value { return number(caller.download_bytes_per_day()); }},
    {"UPK@", []() -> Value { return number(caller.upload_bytes()); }},
    {"DOWNK@", []() -> Value { return number(caller.download_bytes()); }},
    {"CONFNAME@",
     []() -> Value {
         // The name comes back through the shared conference_name, so this call must come first.
         read_conference_name(caller.conference());
         return conference_name;
     }},
    {"CALLS@", []() -> Value { return number(caller.call_count()); }},
    {"TIMELEFT@", []() -> Value { return number(caller.time_left()); }},
    {"DATE@", []() -> Value { return date_text(DATE_STYLE); }},
    {"TIME@", []() -> Value { return time_text(TWENTY_FOUR_HOUR); }},
    {"NODENR@", []() -> Value { return number(caller.node_on_host()); }},
    {"TOTALSCALLS@",
     []() -> Value {
         auto c = read_bbs_counters();
         // Nothing is not the same as an empty text here: the macro stays in the line as written
         // and later ones are left alone.
         if (!c) return std::nullopt;
         return number(c->total_calls());
     }},
    {"TODAYCALLS@",
     []() -> Value {
         auto c = read_bbs_counters();
         if (!c) return std::nullopt;
         return number(c->calls_today());
     }},
    {"BAUD@", []() -> Value { return local_mode ? PString("Local") : number(caller.baud_rate()); }},
    {"MOREOFF@", []() -> Value { return PString(); }},
    {"MOREON@", []() -> Value { return PString(); }},
    {"CLS@", []() -> Value { return PString(); }, true},
};

const Macro* find_macro(const PString& candidate) {
    for (const Macro& m : macro_table)
        if (candidate == m.name) return &m;
    return nullptr;
}

}  // namespace

void expand_macros(PString& text) {
    std::size_t from = 0;
    std::size_t p;
    while ((p = text.find('@', from)) != PString::npos) {
        PString candidate;
        for (std::size_t i = p + 1; i < text.size() && candidate.size() < MAX_NAME_LENGTH; ++i) {
            candidate.push_back(text[i]);
            if (text[i] == '@') break;
        }
        const Macro* macro = find_macro(upper_case(candidate));
        // In "joe@home @TIME@" the candidate is "home @", so the expansion ends there and "@TIME@"
        // stays too.
        if (!macro) return;
        const Value value = macro->value();
        if (!value) return;
        // "Hi @UPS@!" with 12 uploads: p is 3 and the candidate "UPS@" has 4 characters, so the
        // tail starts at 3 + 1 + 4 = 8. The text becomes "Hi 12!" and the search goes on at 5.
        PString expanded = text.substr(0, p);
        expanded += *value;
        expanded += text.substr(p + 1 + candidate.size());
        text = expanded;
        // The screen is cleared during the expansion, before the caller of expand_macros has shown
        // the text: for "abc@CLS@def" the clear goes out first and "abcdef" after it. clear_screen
        // prints a text without "@", so expand_macros is not entered again from here.
        if (macro->clears_screen) clear_screen();
        // Inserted text is not scanned again for macros.
        from = p + value->size();
    }
}
