/*
 * Converts fixed-size binary records to and from editable text, one "name = value" line per field,
 * and compares two such files field by field. Field tables pair a getter and a setter under a
 * name; make_ops hides the record type behind functions on raw bytes, and ops_of picks the set for
 * a file kind. Incoming text goes from apply_description through locate to the field's setter,
 * which parses the value and reads it back as a check. show_fields and diff_fields both take their
 * values from field_values. Text is held as CP437 bytes and written as quoted UTF-8 with escapes,
 * so a value stays on one line and unquote_text can read it back.
 */
#include "hostfile/record_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <sstream>

#include "call/node_file.h"
#include "call/protocol_file.h"
#include "call/records.h"
#include "machine/core/cp437.h"

namespace {

// ---- value forms -----------------------------------------------------------

std::string show_value(const PString& v) { return quote_text(v.str()); }
std::string show_value(bool v) { return v ? "yes" : "no"; }
template <class T>
std::string show_value(T v) {
    // The cast gives one unambiguous to_string overload for all field types, and a one-byte field
    // prints as a number, 65 and not "A".
    return std::to_string(static_cast<int64_t>(v));
}

bool parse_value(const std::string& text, PString& out, std::string& error) {
    std::string bytes;
    if (!unquote_text(text, bytes, error)) return false;
    // The limit counts bytes after unquoting, so \x41 or a multi-byte UTF-8 character uses up one
    // of the 255.
    if (bytes.size() > PString::max_size) {
        error = "text longer than 255 bytes";
        return false;
    }
    out = PString(bytes);
    return true;
}

bool parse_value(const std::string& text, bool& out, std::string& error) {
    static const char* const on[] = {"yes", "1", "on", "true"};
    static const char* const off[] = {"no", "0", "off", "false"};
    std::string t;
    for (char c : text) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (auto w : on)
        if (t == w) return out = true, true;
    // The comma form stores false in out and still returns true, because the return value says
    // whether the word was understood, not what it meant.
    for (auto w : off)
        if (t == w) return out = false, true;
    error = "expected yes or no, not '" + text + "'";
    return false;
}

// Reads an optional sign, then decimal or 0x hexadecimal digits, and accepts the number only if it
// fits T. "-0x10" gives -16; out is written only on success.
template <class T>
bool parse_value(const std::string& text, T& out, std::string& error) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" is therefore read as decimal and
    // refused at the 'x'.
    if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches an empty text and a lone sign, which would otherwise pass as 0.
    if (i == text.size()) {
        error = "expected a number, not '" + text + "'";
        return false;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) {
            error = "expected a number, not '" + text + "'";
            return false;
        }
        value = value * base + digit;
        // A number above 2^33 is outside every type of up to 32 bits, so the range check below
        // refuses it anyway. Stopping here keeps value from overflowing int64_t on a long run of
        // digits; the digits after this point are not looked at.
        if (value > (int64_t{1} << 33)) break;
    }
    if (negative) value = -value;
    // Comparing in int64_t, before the narrowing cast, is what makes the check work: for uint8_t,
    // "-1" and "256" are both reported as out of range 0..255 instead of wrapping to 255 and 0.
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        error = "'" + text + "' is out of range " + std::to_string(static_cast<int64_t>(std::numeric_limits<T>::min())) +
                ".." + std::to_string(static_cast<int64_t>(std::numeric_limits<T>::max()));
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

// ---- field tables -----------------------------------------------------------

template <class R>
struct FieldDef {
    // The name as it appears in the text, without any record prefix. It is also the key locate
    // matches, so changing it changes the text format.
    std::string name;
    std::function<std::string(const R&)> show;
    // Returns false with a reason in the last argument. The record may already be altered by then,
    // so call it on a copy, as make_ops does.
    std::function<bool(R&, const std::string&, std::string&)> set;
};

// Parses text, stores it with set and checks that get gives it back (a text
// longer than its field does not).
template <class V, class Get, class Set>
bool store(const std::string& text, Get get, Set set, std::string& error) {
    V v{};
    if (!parse_value(text, v, error)) return false;
    set(v);
    // The setter has run already, so a refused value has still changed the record object. Reading
    // back also catches numbers that the setter narrows or clamps, not just cut-off text.
    if (!(get() == v)) {
        error = "value does not fit the field";
        return false;
    }
    return true;
}

// V comes from the getter and S from the setter, deduced apart so that a setter may take its
// argument by reference while the getter returns by value.
template <class R, class V, class S>
FieldDef<R> field(const std::string& name, V (R::*get)() const, void (R::*set)(S)) {
    return {name, [get](const R& r) { return show_value((r.*get)()); },
            [get, set](R& r, const std::string& text, std::string& error) {
                return store<V>(text, [&] { return (r.*get)(); }, [&](const V& v) { (r.*set)(v); }, error);
            }};
}

// Adds one field per index, with both ends included: first 1 and last 10 give name.1 to name.10.
// Each lambda captures its own copy of k, as the loop variable is gone when the lambda runs.
template <class R, class V, class S>
void indexed(std::vector<FieldDef<R>>& out, const std::string& name, int first, int last, V (R::*get)(int) const,
             void (R::*set)(int, S)) {
    for (int k = first; k <= last; ++k)
        out.push_back({name + "." + std::to_string(k), [get, k](const R& r) { return show_value((r.*get)(k)); },
                       [get, set, k](R& r, const std::string& text, std::string& error) {
                           return store<V>(text, [&] { return (r.*get)(k); }, [&](const V& v) { (r.*set)(k, v); },
                                           error);
                       }});
}

// Builds the field name from the method name and expects a setter called set_ plus that name.
// Renaming a getter thus renames the field in the text as well.
#define F(R, n) field(#n, &R::n, &R::set_##n)

// The order here is the order in which show_fields prints the fields; lookup goes by name and does
// not depend on it.
std::vector<FieldDef<CallerRecord>> caller_fields() {
    using R = CallerRecord;
    return {F(R, user_name),        F(R, location),       F(R, password),          F(R, phone_number),
            F(R, last_time),        F(R, last_date),      F(R, first_date),        F(R, birth_date),
            F(R, messages_posted),  F(R, messages_read),  F(R, security_level),    F(R, last_conference),
            F(R, call_count),       F(R, upload_count),   F(R, download_count),    F(R, ratio),
            F(R, ratio_type),       F(R, screen_length),  F(R, computer_type),     F(R, time_per_day),
            F(R, download_bytes_per_day), F(R, upload_bytes), F(R, download_bytes), F(R, hidden_user),
            F(R, kill_user),        F(R, screen_clears),  F(R, file_lists_in_colour), F(R, vip_user),
            F(R, comment),          F(R, upload_week),    F(R, download_week),     F(R, top_upload_cps),
            F(R, top_download_cps), F(R, byte_credit),    F(R, file_credit),       F(R, upload_month),
            F(R, download_month),   F(R, protocol_number), F(R, wants_chat),       F(R, hidden_copy),
            F(R, com_port),         F(R, baud_rate),      F(R, lock_rate),         F(R, conference),
            F(R, node_on_host),     F(R, time_left),      F(R, ansi),              F(R, local_logon),
            F(R, serial_driver),    F(R, sent_by),        F(R, language),          F(R, mailscan_style),
            F(R, password_date)};
}

std::vector<FieldDef<HostConfig>> host_fields() {
    using R = HostConfig;
    std::vector<FieldDef<R>> f = {F(R, board_name), F(R, sysop_name)};
    // These names start at 0 and run through 20, which makes 21 fields, while language_name below
    // starts at 1.
    indexed(f, "computer_type_name", 0, 20, &R::computer_type_name, &R::set_computer_type_name);
    for (auto d : {F(R, display_file_prefix), F(R, theme_colour_1), F(R, theme_colour_2), F(R, theme_colour_3),
                   F(R, theme_colour_4), F(R, min_security_sent_by), F(R, min_security_language),
                   F(R, min_security_hidden), F(R, min_security_name), F(R, min_security_location),
                   F(R, min_security_phone), F(R, min_security_password), F(R, min_security_screen_length),
                   F(R, min_security_computer_type), F(R, chat_colour_sysop), F(R, chat_colour_caller),
                   F(R, uart_irq), F(R, uart_base), F(R, bbs_location)})
        f.push_back(d);
    indexed(f, "language_name", 1, 10, &R::language_name, &R::set_language_name);
    return f;
}

std::vector<FieldDef<ProtocolRecord>> protocol_fields() {
    std::vector<FieldDef<ProtocolRecord>> f;
    indexed(f, "protocol_name", 1, ProtocolRecord::count, &ProtocolRecord::protocol_name,
            &ProtocolRecord::set_protocol_name);
    return f;
}

std::vector<FieldDef<NodeRecord>> node_fields() {
    using R = NodeRecord;
    return {F(R, text_0), F(R, text_31), F(R, word_62), F(R, text_64), F(R, byte_320),
            F(R, status), F(R, byte_322), F(R, text_323), F(R, word_344)};
}

std::vector<FieldDef<ConferenceRecord>> conference_fields() { return {F(ConferenceRecord, conference_name)}; }

std::vector<FieldDef<BbsCounters>> bbs_fields() { return {F(BbsCounters, total_calls), F(BbsCounters, calls_today)}; }

#undef F

// One record kind with its fields, working on raw record bytes.
struct KindOps {
    std::size_t size = 0;
    // Position k here is the index that show and set expect; the two lists must keep the same
    // order.
    std::vector<std::string> names;
    std::function<std::string(const uint8_t*, std::size_t)> show;
    std::function<bool(uint8_t*, std::size_t, const std::string&, std::string&)> set;
    // Files of several records: field names carry "prefix.n."; record = n - first_number.
    const char* prefix = nullptr;
    // What the text calls the first record. With 1, "conference.1." addresses record 0 in the
    // file; with 0, "node.0." does.
    int first_number = 0;
};

template <class R>
KindOps make_ops(std::vector<FieldDef<R>> defs) {
    KindOps ops;
    ops.size = R::size;
    // The names have to be copied before defs is moved from on the next line.
    for (auto& d : defs) ops.names.push_back(d.name);
    // Both lambdas share ownership of one table, so it outlives this call and copying a KindOps,
    // as ops_of does, does not duplicate the definitions.
    auto shared = std::make_shared<std::vector<FieldDef<R>>>(std::move(defs));
    ops.show = [shared](const uint8_t* bytes, std::size_t i) {
        R r;
        std::memcpy(r.data(), bytes, R::size);
        return (*shared)[i].show(r);
    };
    // Works on a copy of the record and writes it back only after success, so a value that fails
    // to parse or to fit leaves the file's bytes as they were.
    ops.set = [shared](uint8_t* bytes, std::size_t i, const std::string& text, std::string& error) {
        R r;
        std::memcpy(r.data(), bytes, R::size);
        if (!(*shared)[i].set(r, text, error)) return false;
        std::memcpy(bytes, r.data(), R::size);
        return true;
    };
    return ops;
}

// The table is built on the first call and kept for the whole run, so the returned reference stays
// valid. A new kind needs an entry here, or at() throws std::out_of_range.
const KindOps& ops_of(HostFileKind kind) {
    static const std::map<HostFileKind, KindOps> table = [] {
        std::map<HostFileKind, KindOps> t;
        t[HostFileKind::CALLER] = make_ops(caller_fields());
        t[HostFileKind::HOST] = make_ops(host_fields());
        t[HostFileKind::PROTOCOL] = make_ops(protocol_fields());
        KindOps node = make_ops(node_fields());
        node.prefix = "node";
        node.first_number = 0;
        t[HostFileKind::NODE] = node;
        KindOps conf = make_ops(conference_fields());
        conf.prefix = "conference";
        conf.first_number = 1;
        t[HostFileKind::CONFERENCE] = conf;
        t[HostFileKind::BBS_COUNTERS] = make_ops(bbs_fields());
        return t;
    }();
    return table.at(kind);
}

// '\r' counts as blank so that lines with CRLF endings parse the same, since getline removes only
// the '\n'.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The most records of a file of several records the text names ("records = n" takes up to this).
constexpr std::size_t MAX_RECORDS = 65535;

// Integer division counts whole records only; a partial one at the end is left out here and
// mentioned separately by show_fields.
std::size_t record_count(const HostFileText& f) { return f.bytes.size() / ops_of(f.kind).size; }
std::size_t named_records(const HostFileText& f) { return std::min(record_count(f), MAX_RECORDS); }

// Record i of a file, zero-padded when the file is shorter.
std::vector<uint8_t> record_bytes(const HostFileText& f, std::size_t i) {
    std::size_t size = ops_of(f.kind).size;
    std::vector<uint8_t> r(size, 0);
    // Copies no more than the file holds. With records of 100 bytes and a file of 130, record 1
    // gets 30 bytes and 70 zeros, and record 2 is all zeros.
    if (i * size < f.bytes.size())
        std::memcpy(r.data(), f.bytes.data() + i * size, std::min(size, f.bytes.size() - i * size));
    return r;
}

// (name, value) of every field of every record.
std::vector<std::pair<std::string, std::string>> field_values(const HostFileText& f) {
    const KindOps& ops = ops_of(f.kind);
    std::vector<std::pair<std::string, std::string>> out;
    // A kind without a prefix yields exactly one record, even from an empty file, where
    // record_bytes supplies zeros.
    std::size_t records = ops.prefix ? named_records(f) : 1;
    for (std::size_t i = 0; i < records; ++i) {
        std::vector<uint8_t> r = record_bytes(f, i);
        std::string head = ops.prefix ? std::string(ops.prefix) + "." + std::to_string(i + ops.first_number) + "." : "";
        for (std::size_t k = 0; k < ops.names.size(); ++k) out.emplace_back(head + ops.names[k], ops.show(r.data(), k));
    }
    return out;
}

// Finds the field and record of a name; false when it names none.
bool locate(const KindOps& ops, const std::string& name, std::size_t& record, std::size_t& field) {
    std::string rest = name;
    record = 0;
    if (ops.prefix) {
        std::string head = std::string(ops.prefix) + ".";
        if (rest.compare(0, head.size(), head) != 0) return false;
        rest = rest.substr(head.size());
        std::size_t dot = rest.find('.');
        // One to five digits must stand before the dot. That is enough for 65535 and keeps n far
        // from overflow.
        if (dot == std::string::npos || dot == 0 || dot > 5) return false;
        std::size_t n = 0;
        for (std::size_t i = 0; i < dot; ++i) {
            if (rest[i] < '0' || rest[i] > '9') return false;
            n = n * 10 + static_cast<std::size_t>(rest[i] - '0');
        }
        const std::size_t first = static_cast<std::size_t>(ops.first_number);
        // Testing n < first comes first because the subtraction is unsigned: conference 0 would
        // wrap to a huge number. The last accepted names are node.65534 and conference.65535, both
        // record 65534.
        if (n < first || n - first >= MAX_RECORDS) return false;
        record = n - first;
        rest = rest.substr(dot + 1);
    }
    // The whole remainder must match, so an indexed name such as "language_name.3" is found as it
    // stands, with its dot.
    for (std::size_t k = 0; k < ops.names.size(); ++k)
        if (ops.names[k] == rest) return field = k, true;
    return false;
}

// CP437 byte for a code point, or -1.
int cp437_for(uint32_t code_point) {
    if (code_point < 0x80) return static_cast<int>(code_point);
    uint8_t c = 0;
    // A character whose CP437 byte lies below 0x80 is refused, as those bytes stand for ASCII and
    // control codes here. Control bytes are entered as \xNN, the form quote_text gives them.
    return unicode_to_cp437(code_point, c) && c >= 0x80 ? c : -1;
}

}  // namespace

bool parse_host_file_kind(const std::string& word, HostFileKind& kind) {
    static const std::map<std::string, HostFileKind> names = {
        {"caller", HostFileKind::CALLER},         {"drop", HostFileKind::CALLER},
        {"host", HostFileKind::HOST},             {"config", HostFileKind::HOST},
        {"protocol", HostFileKind::PROTOCOL},     {"node", HostFileKind::NODE},
        {"conference", HostFileKind::CONFERENCE}, {"confer", HostFileKind::CONFERENCE},
        {"bbs", HostFileKind::BBS_COUNTERS},      {"bbsdat", HostFileKind::BBS_COUNTERS}};
    std::string w;
    // Folds ASCII letters only, so the result does not depend on the locale. An unknown word
    // leaves kind unchanged.
    for (char c : word) w += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    auto it = names.find(w);
    if (it == names.end()) return false;
    kind = it->second;
    return true;
}

std::size_t record_size(HostFileKind kind) { return ops_of(kind).size; }
bool has_many_records(HostFileKind kind) { return ops_of(kind).prefix != nullptr; }

std::vector<std::string> field_names(HostFileKind kind) { return ops_of(kind).names; }

// Applies the lines in order and stops at the first bad one. Earlier lines stay applied and the
// file may have grown, so a caller that wants all or nothing must pass a copy.
bool apply_description(HostFileText& file, const std::string& description, std::string& error) {
    const KindOps& ops = ops_of(file.kind);
    // Gives a single-record file room for every field. A longer file keeps its extra bytes.
    if (!ops.prefix && file.bytes.size() < ops.size) file.bytes.resize(ops.size, 0);
    std::istringstream in(description);
    std::string raw;
    for (int line_number = 1; std::getline(in, raw); ++line_number) {
        std::string line = trim(raw);
        // '#' starts a comment only at the beginning of a line; after the '=' it is part of the
        // value.
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        // Splits at the first '=', so a value may itself contain that sign.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected 'field = value'");
        std::string name = trim(line.substr(0, eq));
        // Trimming happens before the quotes are removed, so leading or trailing spaces in a text
        // survive only inside quotes.
        std::string value = trim(line.substr(eq + 1));
        if (ops.prefix && name == "records") {
            uint16_t n = 0;
            std::string why;
            if (!parse_value(value, n, why)) return fail(why);
            // Cuts or zero-fills to exactly n records, also dropping a partial record at the end.
            // Order matters: "records = 2" after a line for conference.5 throws that record away.
            file.bytes.resize(n * ops.size, 0);
            continue;
        }
        std::size_t record = 0, field = 0;
        if (!locate(ops, name, record, field)) return fail("unknown field '" + name + "'");
        // Naming a record past the end extends the file with zeroed records: conference.3 in an
        // empty file makes three. This must come before set, which reads and writes a full record
        // at that offset.
        if (file.bytes.size() < (record + 1) * ops.size) file.bytes.resize((record + 1) * ops.size, 0);
        std::string why;
        if (!ops.set(file.bytes.data() + record * ops.size, field, value, why)) return fail(name + ": " + why);
    }
    return true;
}

// The output can be fed back to apply_description: remarks begin with '#', and the record count
// comes first so that it cannot cut off fields set after it.
std::string show_fields(const HostFileText& file) {
    const KindOps& ops = ops_of(file.kind);
    std::string out;
    if (ops.prefix) {
        out += "records = " + std::to_string(named_records(file)) + "\n";
        if (const std::size_t more = record_count(file) - named_records(file))
            out += "# " + std::to_string(more) + (more == 1 ? " more record after these is" : " more records after these are") +
                   " not shown\n";
        if (file.bytes.size() % ops.size)
            out += "# " + std::to_string(file.bytes.size() % ops.size) + " bytes after the last whole record\n";
    } else if (file.bytes.size() < ops.size) {
        out += "# the file is " + std::to_string(file.bytes.size()) + " bytes long, one record is " +
               std::to_string(ops.size) + "\n";
    }
    for (auto& [name, value] : field_values(file)) out += name + " = " + value + "\n";
    return out;
}

std::string diff_fields(const HostFileText& older, const HostFileText& newer) {
    std::string out;
    if (older.bytes.size() != newer.bytes.size())
        out += "size: " + std::to_string(older.bytes.size()) + " -> " + std::to_string(newer.bytes.size()) + "\n";
    auto a = field_values(older);
    auto b = field_values(newer);
    // The maps serve lookup by name; the loops run over the vectors so that changes come out in
    // record and field order.
    std::map<std::string, std::string> old_values(a.begin(), a.end());
    std::map<std::string, std::string> new_values(b.begin(), b.end());
    HostFileText patched = older;
    // Brings both files to the same length, so the final comparison also covers bytes that were
    // added, which count as zero until a field change fills them.
    patched.bytes.resize(newer.bytes.size(), 0);
    for (auto& [name, value] : b) {
        auto it = old_values.find(name);
        std::string before = it == old_values.end() ? "(none)" : it->second;
        if (before == value) continue;
        out += name + ": " + before + " -> " + value + "\n";
        std::string ignored;
        // Replays the change on the old bytes. The error can be dropped because a value that fails
        // to go in leaves patched different from newer, which the comparison below reports.
        apply_description(patched, name + " = " + value + "\n", ignored);
    }
    for (auto& [name, value] : a)
        if (!new_values.count(name)) out += name + ": " + value + " -> (none)\n";
    // Whatever the field changes do not explain lies outside the named fields.
    std::size_t common = std::min(patched.bytes.size(), newer.bytes.size());
    // The check for zero keeps memcmp from being called on the data pointers of empty vectors,
    // which may be null.
    if (common > 0 && std::memcmp(patched.bytes.data(), newer.bytes.data(), common) != 0)
        out += "bytes outside the named fields differ\n";
    return out;
}

std::string quote_text(const std::string& cp437) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : cp437) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c >= 0x80) {
            out += cp437_to_utf8(std::string(1, static_cast<char>(c)));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool unquote_text(const std::string& value, std::string& cp437, std::string& error) {
    std::string body = value;
    // Quotes are optional and come off only as a pair; the length test keeps a single '"' from
    // counting as both ends.
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"') body = body.substr(1, body.size() - 2);
    cp437.clear();
    for (std::size_t i = 0; i < body.size();) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '\\') {
            if (i + 1 < body.size() && (body[i + 1] == '\\' || body[i + 1] == '"')) {
                cp437 += body[i + 1];
                i += 2;
                continue;
            }
            auto hexval = [](char h) {
                return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            };
            // Exactly two hex digits are taken, so \x414 is byte 0x41 followed by the character 4.
            // The length test comes first and keeps the reads inside body.
            if (i + 3 < body.size() && (body[i + 1] == 'x' || body[i + 1] == 'X') && hexval(body[i + 2]) >= 0 &&
                hexval(body[i + 3]) >= 0) {
                cp437 += static_cast<char>(hexval(body[i + 2]) * 16 + hexval(body[i + 3]));
                i += 4;
                continue;
            }
            error = "bad escape in " + value + " (use \\\\, \\\" or \\xNN)";
            return false;
        }
        if (c < 0x80) {
            cp437 += static_cast<char>(c);
            ++i;
            continue;
        }
        // UTF-8 sequence to one CP437 byte.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // Refuses a continuation byte in the lead position (0x80 to 0xBF) and a sequence cut short
        // by the end of the text.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= body.size()) {
            error = "bad UTF-8 in " + value;
            return false;
        }
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes.
        // For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9, which is byte 0x82 in
        // CP437.
        uint32_t cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(body[i + k]) & 0x3F);
        int b = cp437_for(cp);
        if (b < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            error = std::string("character ") + code + " has no CP437 form";
            return false;
        }
        cp437 += static_cast<char>(b);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}
