/*
 * Drives a Hayes-style modem over one port and turns its answers into port_status values.
 * modem_command builds the text from the command table and hands it to send_command_text, which
 * flushes old input, transmits byte by byte and, while read_response is on, goes on to
 * modem_interpret_response. That reads one response, verbose or numeric, finds its type in the
 * record's tables and maps the type to a status. The record carries the state between these steps:
 * text holds first the command, then the line read, and command_flags lasts for one command.
 * Failures are left in port_status, not returned.
 */
#include "serial/modem.h"

#include <new>
#include <string>

#include "serial/port_ops.h"
#include "serial/timers.h"

// Flags 0x03 mean prefix plus end byte, 0x07 adds the long wait, and 0x0F the dial bit as well.
// "A/" and "+++" have 0x00 and go out bare, without AT or CR. Look-up goes by id, not position: 18
// has no entry, and 11 and 12 share one text.
const ModemCommand modem_command_table[20] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},  {4, "D", 0x0F},  {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},  {9, "O", 0x03},  {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03}, {14, "V", 0x03}, {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

// Texts must be upper case, since they are sought inside the upper-cased line: "NO DIAL" therefore
// also matches NO DIALTONE. The longest match wins, so order matters only between texts of equal
// length.
const ModemResponse modem_response_table[10] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};

// The third column holds the speed in bits 1 to 9 and error correction in bit 0. Code 5 is a
// connect with 8, which gives 1200; code 1 has 2, which maps to no speed and gives 0.
const ModemCode modem_code_table[12] = {
    {0, 0, 0}, {1, 1, 2}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0},  {5, 1, 8},
    {6, 6, 0}, {7, 7, 0}, {8, 8, 0}, {9, 99, 0}, {10, 1, 16}, {255, 0, 0},
};

namespace {

constexpr uint8_t TYPE_CONNECT = 1;
constexpr uint8_t TYPE_UNKNOWN = 99;

// Strips every byte up to 0x20, so CR and LF go with the blanks; an all-blank text comes out
// empty.
PString trimmed(const PString& s) {
    std::size_t from = 0, to = s.size();
    while (from < to && s[from] <= 0x20) ++from;
    while (to > from && s[to - 1] <= 0x20) --to;
    return s.substr(from, to - from);
}

// Changes ASCII letters only and keeps the length, so a position found in the result also fits the
// original text.
PString upper(const PString& s) {
    PString r = s;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<uint8_t>(r[i] - 0x20);
    return r;
}

// A whole unsigned decimal number in range, else false.
bool decimal_value(const PString& s, int32_t limit, int32_t& value) {
    if (s.empty()) return false;
    int64_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Tested after each digit, so a long run of digits stops here before v can overflow. value
        // is written only on success.
        if (v > limit) return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

PString decimal_text(int32_t v) { return PString(std::to_string(v)); }

const ModemCommand* find_command(const ModemRecord* modem, uint8_t id) {
    for (const ModemCommand& c : modem->command_table)
        if (c.id == id) return &c;
    return nullptr;
}

// Reads one line ending in the given byte into modem->text; false on a failed read.
bool read_line(ModemRecord* modem, uint8_t end, uint16_t ticks) {
    receive_text_wait(modem->port, modem->text, 0, terminator_set({end}), ticks);
    return port_status == 0;
}

// Reads one response. Verbose: modem->text holds the trimmed line. Numeric:
// numeric holds the number. False when the read failed (port_status says why).
bool read_response(ModemRecord* modem, uint16_t ticks, int32_t& numeric) {
    PortRecord* port = modem->port;
    modem->text.clear();
    numeric = -1;
    // The command has to leave the output before its answer can come. ticks applies to each wait
    // separately, so the whole call may last longer than ticks.
    drain_output(port, ticks);
    if (port_status != 0) return false;
    for (;;) {
        uint8_t c = 0;
        // Peeking leaves the byte in the input, so the line read afterwards is complete; a numeric
        // "5" would otherwise lose its only digit.
        peek_input_wait(port, c, 1, ticks);
        if (port_status != 0) return false;
        if (!modem->prefix.empty() && c == modem->prefix[0]) {   // the modem echoes the command
            if (!read_line(modem, modem->response_end, ticks)) return false;
            continue;
        }
        if (c == modem->response_end) {
            modem->verbose_response = true;
            // For CR LF OK CR LF, this read takes the leading CR LF and the next one takes the OK
            // line. One more blank line is tolerated before the text is taken as it is.
            if (!read_line(modem, modem->line_end, ticks)) return false;   // the empty line
            if (!read_line(modem, modem->line_end, ticks)) return false;
            if (trimmed(modem->text).empty() && !read_line(modem, modem->line_end, ticks)) return false;
            modem->text = trimmed(modem->text);
            return true;
        }
        if (c >= '0' && c <= '9') {
            modem->verbose_response = false;
            if (!read_line(modem, modem->response_end, ticks)) return false;
            modem->text = trimmed(modem->text);
            // The limit is the largest value that fits numeric_code, an int16_t.
            if (!decimal_value(modem->text, 32767, numeric)) {
                numeric = -1;
                port_driver().report_port_error(port, PST_MODEM_UNRECOGNISED + PST_CLASS_ERROR);
                return false;
            }
            return true;
        }
        // Flushed first: the flush would otherwise clear the error it follows.
        flush_input(port);
        port_driver().report_port_error(port, PST_MODEM_UNRECOGNISED + PST_CLASS_ERROR);
        return false;
    }
}

// The type of a verbose response: the longest table text found in it.
uint8_t verbose_type(const ModemRecord* modem, const PString& text) {
    const PString up = upper(text);
    std::size_t best_len = 0;
    uint8_t type = TYPE_UNKNOWN;
    for (const ModemResponse& r : modem->response_table) {
        PString entry(r.text);
        if (entry.size() > up.size()) continue;
        if (up.find(entry) == PString::npos) continue;
        // Strictly greater, so the earlier of two equally long matches stays.
        if (entry.size() > best_len) {
            best_len = entry.size();
            type = r.type;
        }
        if (entry.size() == up.size()) break;
    }
    return type;
}

// The speed that follows "CONNECT", up to the end, a CR or speed_end.
int32_t verbose_connect_speed(const ModemRecord* modem, const PString& text) {
    std::size_t at = upper(text).find(PString("CONNECT"));
    if (at == PString::npos) return 0;
    // "CONNECT 2400/ARQ" leaves " 2400/ARQ"; the scan stops at the slash and yields 2400. A bare
    // CONNECT leaves nothing and yields 0.
    PString rest = text.substr(at + 7);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != 13 && rest[end] != modem->speed_end) ++end;
    int32_t speed = 0;
    if (!decimal_value(trimmed(rest.substr(0, end)), 0x7FFFFFFF, speed)) return 0;
    return speed;
}

// Sends the text byte by byte after the guard pause (flags as set for the command).
void transmit_command(ModemRecord* modem, const PString& text) {
    PortRecord* port = modem->port;
    if (modem->guard_ticks != 0) {
        TickTimer guard;
        timer_set_ticks(guard, modem->guard_ticks);
        while (!port_wait_step(port, guard)) {
        }
        // An abort during the pause is reported as 12926 and nothing is sent.
        if (port_status == PST_ABORTED) {
            port_driver().report_port_error(port, PST_ABORTED + PST_CLASS_ERROR);
            return;
        }
        port_status = 0;   // the pause ran out: its normal end
    }
    PString out = text;
    // A text that already contains a CR gets no second end byte.
    if ((modem->command_flags & MODEM_CMD_END) && !out.contains(13) && out.size() < PString::max_size)
        out += modem->command_end;
    for (std::size_t i = 0; i < out.size(); ++i) {
        delay_ms(MODEM_BYTE_PAUSE_MS);
        port_driver().transmit_byte(port, out[i]);
        if (port_status != 0) return;
    }
}

// Sends "+++" with silence on both sides, which a Hayes modem needs to tell the escape from data.
// read_response is off meanwhile, so that send_command_text does not take the echo for the answer;
// the echo is awaited first and the response interpreted after it. The caller's setting is put
// back on both ways out.
void escape_to_command_mode(ModemRecord* modem) {
    const bool keep = modem->read_response;
    modem->read_response = false;
    if (!find_command(modem, MODEM_ID_ESCAPE)) {
        port_driver().report_port_error(modem->port, PST_BAD_MODEM_COMMAND + PST_CLASS_ERROR);
        modem->read_response = keep;
        return;
    }
    modem->text = "+++";
    delay_ticks(MODEM_ESCAPE_PAUSE_TICKS);
    send_command_text(modem, modem->text);
    delay_ticks(MODEM_ESCAPE_PAUSE_TICKS);
    wait_for_text(modem->port, "+++", modem->guard_ticks);
    modem_interpret_response(modem, modem->guard_ticks);
    modem->read_response = keep;
}

}  // namespace

// The mask drops the error-correction bit, so 17 counts as 16 and gives 2400. A value with two
// speed bits set matches no case and gives 0.
int32_t modem_speed_of_value(uint16_t value) {
    switch (value & 0x3FE) {
        case 4: return 600;
        case 8: return 1200;
        case 16: return 2400;
        case 32: return 4800;
        case 64: return 7200;
        case 128: return 9600;
        case 256: return 12000;
        case 512: return 14400;
        default: return 0;
    }
}

uint16_t modem_type_status(uint8_t type) {
    switch (type) {
        case 0: return 0;
        case 1: return PST_MODEM_CONNECT;
        case 2: return PST_MODEM_RING;
        case 3: return PST_MODEM_NO_CARRIER;
        case 4: return PST_MODEM_ERROR;
        case 6: return PST_MODEM_NO_DIALTONE;
        case 7: return PST_MODEM_BUSY;
        case 8: return PST_MODEM_NO_ANSWER;
        default: return PST_MODEM_UNRECOGNISED;
    }
}

// When memory runs out, modem is null and the reported code is plain 8, without the error class.
void modem_create(ModemRecord*& modem, PortRecord* port) {
    port_status = 0;
    modem = new (std::nothrow) ModemRecord;
    if (!modem) {
        port_driver().report_port_error(port, PST_NO_MEMORY);
        return;
    }
    modem->port = port;
}

// Only the record is freed; the port it points to stays as it is.
void modem_destroy(ModemRecord*& modem) {
    delete modem;
    modem = nullptr;
}

// With use_dtr the line is dropped for 8 ticks and raised again. Otherwise the modem must first
// leave data mode, or the hang-up command would go to the far end as data.
void modem_hang_up(ModemRecord* modem, int32_t parameter, bool use_dtr) {
    port_status = 0;
    if (use_dtr) {
        set_dtr(modem->port, false);
        delay_ticks(MODEM_DTR_DROP_TICKS);
        set_dtr(modem->port, true);
    } else {
        escape_to_command_mode(modem);
        modem_command(modem, MODEM_ID_HANG_UP, parameter);
    }
    modem->connect_speed = 0;
}

void modem_command(ModemRecord* modem, uint8_t id, int32_t parameter) {
    const ModemCommand* c = find_command(modem, id);
    if (!c) {
        port_driver().report_port_error(modem->port, PST_BAD_MODEM_COMMAND + PST_CLASS_ERROR);
        return;
    }
    // Set before sending, because transmit_command and send_command_text read the flags from the
    // record. Id 7 with parameter 0 becomes ATH0 plus CR.
    modem->command_flags = c->flags;
    modem->text = c->text;
    if (c->flags & MODEM_CMD_PREFIX) modem->text = modem->prefix.substr(0, MODEM_SHORT_TEXT) + modem->text;
    if (parameter >= 0) modem->text += decimal_text(parameter);
    send_command_text(modem, modem->text);
}

void send_command_text(ModemRecord* modem, const PString& text) {
    PortRecord* port = modem->port;
    const PString command = text;   // the caller may pass modem->text itself
    // Drops leftover input, so that the first byte read afterwards belongs to this command.
    flush_input(port);
    transmit_command(modem, command);
    if (port_status == 0 && modem->read_response)
        modem_interpret_response(modem,
                                 (modem->command_flags & MODEM_CMD_LONG_WAIT) ? modem->long_timeout
                                                                              : modem->short_timeout);
    // Cleared for the next direct caller, whose text then goes out without an end byte and with
    // the short timeout.
    modem->command_flags = 0;
}

void modem_read_response(ModemRecord* modem, uint16_t ticks) {
    int32_t numeric = -1;
    read_response(modem, ticks, numeric);
}

// connect_speed and error_correction change only on a connect, so other responses leave the last
// values standing. When the read fails, port_status keeps the reason and nothing is classified.
// Numeric "10", for example, finds type 1 with value 16: speed 2400, status 9941.
void modem_interpret_response(ModemRecord* modem, uint16_t ticks) {
    PortRecord* port = modem->port;
    modem->response_text.clear();
    modem->numeric_code = -1;
    int32_t numeric = -1;
    if (!read_response(modem, ticks, numeric)) return;

    uint8_t type = TYPE_UNKNOWN;
    if (modem->verbose_response) {
        PString text = modem->text.substr(0, MODEM_RESPONSE_CUT);
        type = verbose_type(modem, text);
        if (type == TYPE_CONNECT) {
            modem->connect_speed = verbose_connect_speed(modem, text);
            modem->error_correction =
                !modem->ec_marker.empty() &&
                upper(text).find(upper(modem->ec_marker.substr(0, MODEM_SHORT_TEXT))) != PString::npos;
        }
        modem->response_text = trimmed(text);
    } else {
        modem->numeric_code = static_cast<int16_t>(numeric);
        uint16_t speed_value = 0;
        for (const ModemCode& c : modem->code_table)
            if (c.numeric == numeric) {
                type = c.type;
                speed_value = c.speed_value;
                break;
            }
        if (type == TYPE_CONNECT) {
            modem->connect_speed = modem_speed_of_value(speed_value);
            modem->error_correction = (speed_value & 1) != 0;
        }
    }

    uint16_t status = modem_type_status(type);
    switch (status) {
        case PST_MODEM_NO_CARRIER:
        case PST_MODEM_NO_DIALTONE:
        case PST_MODEM_BUSY:
        case PST_MODEM_NO_ANSWER:
        case PST_MODEM_ERROR:
            // These go through the error hook with the class added, so NO CARRIER becomes 19943,
            // or 9943 when the port strips the class.
            port_driver().report_port_error(port, status + PST_CLASS_ERROR);
            break;
        case PST_MODEM_UNRECOGNISED:
            port_driver().report_port_error(port, PST_MODEM_UNRECOGNISED + PST_CLASS_ERROR);
            // Set again after the report, so an unknown response ends as plain 9940 whatever the
            // hook or strip_class did.
            port_status = PST_MODEM_UNRECOGNISED;
            break;
        default:
            // OK, CONNECT and RING are results, not errors: the status is set without calling the
            // hook.
            port_status = status;
    }
}
