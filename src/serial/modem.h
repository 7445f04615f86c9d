// The modem object: Hayes-style commands on the door's port, reading and
// classifying the responses, and hanging up (by DTR or by command).
#pragma once

#include <cstdint>
#include <span>

#include "machine/core/pstring.h"
#include "serial/port.h"

constexpr uint8_t MODEM_CMD_PREFIX = 0x01;     // put the prefix in front
constexpr uint8_t MODEM_CMD_END = 0x02;        // end with command_end
constexpr uint8_t MODEM_CMD_LONG_WAIT = 0x04;  // wait long_timeout for the response
constexpr uint8_t MODEM_CMD_DIAL = 0x08;

constexpr int32_t MODEM_DTR_DROP_TICKS = 8;
constexpr uint16_t MODEM_BYTE_PAUSE_MS = 10;
constexpr int32_t MODEM_ESCAPE_PAUSE_TICKS = 27;
constexpr std::size_t MODEM_RESPONSE_CUT = 30;
constexpr std::size_t MODEM_SHORT_TEXT = 10;   // prefix and ec_marker hold up to 10 bytes

constexpr uint8_t MODEM_ID_HANG_UP = 7;
constexpr uint8_t MODEM_ID_ESCAPE = 21;

struct ModemCommand {
    uint8_t id;
    const char* text;
    uint8_t flags;
};
struct ModemResponse {
    const char* text;
    uint8_t type;
};
struct ModemCode {
    uint16_t numeric;
    uint8_t type;
    uint16_t speed_value;
};

extern const ModemCommand modem_command_table[20];
extern const ModemResponse modem_response_table[10];
extern const ModemCode modem_code_table[12];

struct ModemRecord {
    PortRecord* port = nullptr;
    PString text;
    bool verbose_response = false;
    bool read_response = true;
    uint8_t response_end = 13;
    uint8_t line_end = 10;
    uint8_t speed_end = '/';
    uint16_t short_timeout = 182;
    uint16_t long_timeout = 1092;
    uint16_t guard_ticks = 2;
    PString prefix = "AT";
    uint8_t command_end = 13;
    uint16_t command_flags = 0;
    PString response_text;
    int16_t numeric_code = -1;
    PString ec_marker;
    bool error_correction = false;
    std::span<const ModemCommand> command_table = modem_command_table;
    std::span<const ModemResponse> response_table = modem_response_table;
    std::span<const ModemCode> code_table = modem_code_table;
    int32_t connect_speed = 0;
};

void modem_create(ModemRecord*& modem, PortRecord* port);
// Frees the record and sets the pointer to null (a null pointer does nothing).
void modem_destroy(ModemRecord*& modem);
void modem_hang_up(ModemRecord* modem, int32_t parameter, bool use_dtr);
// Builds command id from the table, with the parameter in decimal unless it is negative.
void modem_command(ModemRecord* modem, uint8_t id, int32_t parameter);
void send_command_text(ModemRecord* modem, const PString& text);

// Reads one response into modem->text (verbose: the trimmed line; numeric:
// the digits) within ticks; sets verbose_response.
void modem_read_response(ModemRecord* modem, uint16_t ticks);
// Reads and classifies one response: port_status := the type's value.
void modem_interpret_response(ModemRecord* modem, uint16_t ticks);
// The speed of a code_table speed value (bits 1..9), 0 when none.
int32_t modem_speed_of_value(uint16_t value);
// The port_status value of a response type (99 and unknown types: 9940).
[[nodiscard]] uint16_t modem_type_status(uint8_t type);
