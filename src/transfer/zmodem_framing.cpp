#include "transfer/zmodem_framing.h"

#include <cstring>

#include "serial/port_ops.h"
#include "transfer/crc.h"
#include "transfer/zmodem_protocol.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr uint8_t CANCEL_AFTER = 5;   // CAN bytes in a row that cancel
constexpr uint8_t LF_HIGH = 0x8A;     // line feed with bit 7 set

PortRecord* port_of(ZmodemSender& z) { return z.transfer.port; }

void put_raw(ZmodemSender& z, uint8_t b) { port_driver().transmit_byte(port_of(z), b); }

void start_crc(ZmodemSender& z) { z.crc = z.use_crc32 ? 0xFFFFFFFFu : 0u; }

void run_crc(ZmodemSender& z, uint8_t b) {
    if (z.use_crc32)
        z.crc = crc32_update(b, z.crc);
    else
        z.crc = crc16_update(b, static_cast<uint16_t>(z.crc));
}

// The check bytes of the frame, escaped, into out (at most 8 bytes): CRC-16
// high byte first (after two zero bytes), CRC-32 complemented, least
// significant byte first; returns the count.
uint8_t encode_crc(ZmodemSender& z, uint8_t* out) {
    uint8_t n = 0;
    if (z.use_crc32) {
        const uint32_t c = ~z.crc;
        for (int i = 0; i < 4; ++i) n = static_cast<uint8_t>(n + zdle_encode(z, static_cast<uint8_t>(c >> (8 * i)), out + n));
    } else {
        uint16_t c = static_cast<uint16_t>(z.crc);
        c = crc16_update(0, crc16_update(0, c));
        n = zdle_encode(z, static_cast<uint8_t>(c >> 8), out);
        n = static_cast<uint8_t>(n + zdle_encode(z, static_cast<uint8_t>(c & 0xFF), out + n));
    }
    return n;
}

void send_crc(ZmodemSender& z) {
    uint8_t out[8];
    const uint8_t n = encode_crc(z, out);
    for (uint8_t i = 0; i < n; ++i) put_raw(z, out[i]);
}

void send_hex_byte(ZmodemSender& z, uint8_t b) {
    put_raw(z, static_cast<uint8_t>(HEX_DIGITS[b >> 4]));
    put_raw(z, static_cast<uint8_t>(HEX_DIGITS[b & 0x0F]));
}

// Counts a CAN toward the cancel; true when it is the fifth in a row.
bool count_can(ZmodemSender& z) {
    if (++z.can_count >= CANCEL_AFTER) {
        port_driver().report_port_error(port_of(z), PST_TRANSFER_CANCELLED);
        return true;
    }
    return false;
}

// What one read gave: no byte waiting, a byte, the fifth CAN in a row, or
// (in a binary header) the byte of a ZDLE frame-end pair.
enum class Got : uint8_t { NOTHING, BYTE, CANCELLED, FRAME_END };

// One byte for the hunt and the hex digits: flow-control bytes dropped,
// bit 7 cleared, CAN counted.
Got read_raw(ZmodemSender& z, uint8_t& b) {
    PortRecord* port = port_of(z);
    // XON and XOFF are skipped without touching can_count, so CAN bytes with flow control between
    // them still count as in a row.
    do {
        if (!port_driver().input_ready(port)) return Got::NOTHING;
        port_driver().receive_byte(port, b);
    } while (b == XON || b == XOFF);
    b &= 0x7F;
    // ZDLE and CAN are the same byte, so one that does not cancel is handed on: the hunt needs it
    // after "*".
    if (b == CAN) return count_can(z) ? Got::CANCELLED : Got::BYTE;
    z.can_count = 0;
    return Got::BYTE;
}

// One byte of a binary header, a ZDLE pair split across calls kept in zdle_pending.
Got read_escaped(ZmodemSender& z, uint8_t& out) {
    PortRecord* port = port_of(z);
    uint8_t b = 0;
    if (!z.zdle_pending) {
        for (;;) {
            if (!port_driver().input_ready(port)) return Got::NOTHING;
            port_driver().receive_byte(port, b);
            if (b == XON || b == XOFF || b == (XON | 0x80) || b == (XOFF | 0x80)) continue;
            if (b == CAN) {
                if (count_can(z)) return Got::CANCELLED;
                break;
            }
            z.can_count = 0;
            out = b;
            return Got::BYTE;
        }
    }
    if (!port_driver().input_ready(port)) {
        z.zdle_pending = true;
        return Got::NOTHING;
    }
    z.zdle_pending = false;
    port_driver().receive_byte(port, b);
    if (b == CAN) {
        if (count_can(z)) return Got::CANCELLED;
        out = CAN;
        return Got::BYTE;
    }
    z.can_count = 0;
    switch (b) {
        case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW: out = b; return Got::FRAME_END;
        case ZRUB0: out = 0x7F; break;
        case ZRUB1: out = 0xFF; break;
        default: out = static_cast<uint8_t>(b ^ 0x40); break;
    }
    return Got::BYTE;
}

uint8_t hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}

// One byte of a hex header, the first digit of a pair kept in hex_high.
Got read_hex(ZmodemSender& z, uint8_t& out) {
    uint8_t c = 0;
    if (!z.hex_pending) {
        Got g = read_raw(z, c);
        if (g != Got::BYTE) return g;
        z.hex_high = hex_value(c);
        z.hex_pending = true;
    }
    Got g = read_raw(z, c);
    if (g != Got::BYTE) return g;
    z.hex_pending = false;
    out = static_cast<uint8_t>((z.hex_high << 4) | hex_value(c));
    return Got::BYTE;
}

// Starts a header of the given hunt state.
void begin_header(ZmodemSender& z, uint8_t state) {
    z.hunt_state = state;
    z.hex_index = 0;
    z.bin_index = 0;
    z.hex_pending = false;
    z.zdle_pending = false;
}

// Stores header byte number i; true when the header is complete (valid or not).
bool take_header_byte(ZmodemSender& z, uint8_t i, uint8_t b, uint8_t& count) {
    if (i == 0) {
        z.rx_crc = z.hunt_state == HUNT_BIN32 ? 0xFFFFFFFFu : 0u;
        z.rx_type = b;
    } else if (i <= 4) {
        z.rx_header[i - 1] = b;
    }
    if (z.hunt_state == HUNT_BIN32)
        z.rx_crc = crc32_update(b, z.rx_crc);
    else
        z.rx_crc = crc16_update(b, static_cast<uint16_t>(z.rx_crc));
    count = static_cast<uint8_t>(i + 1);
    return count == (z.hunt_state == HUNT_BIN32 ? 9 : 7);
}

bool header_crc_good(const ZmodemSender& z) {
    if (z.hunt_state == HUNT_BIN32) return z.rx_crc == CRC32_RESIDUE;
    return crc16_update(0, crc16_update(0, static_cast<uint16_t>(z.rx_crc))) == 0;
}

}  // namespace

namespace {

// What the escaping rules make of a byte: sent plain, always escaped, or
// (a carriage return, with or without bit 7) escaped after "@".
enum EscapeKind : uint8_t { PLAIN, ESCAPED, CR_AFTER_AT };

struct EscapeTables {
    EscapeKind kind[2][256];   // [escape_controls][byte]
    constexpr EscapeTables() : kind{} {
        for (int controls = 0; controls < 2; ++controls)
            for (int b = 0; b < 256; ++b) {
                EscapeKind k = PLAIN;
                // Bits 5 and 6 clear means a control character, with or without bit 7. The test
                // after this one is a shortcut that loses nothing: each special byte below it has
                // bit 0 or bit 4 set, as 0x0D & 0x11 = 0x01 and 0x18 & 0x11 = 0x10.
                if (controls && (b & 0x60) == 0)
                    k = ESCAPED;
                else if ((b & 0x11) == 0)
                    k = PLAIN;
                else if (b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93)
                    k = ESCAPED;
                else if ((b & 0x7F) == 0x0D)
                    k = CR_AFTER_AT;
                kind[controls][b] = k;
            }
    }
};
constexpr EscapeTables ESCAPE_TABLES;

inline uint8_t encode_with(const EscapeKind* kinds, uint8_t& last_sent, uint8_t b, uint8_t* out) {
    const EscapeKind k = kinds[b];
    // A carriage return goes plain unless "@" (0x40 or 0xC0) went before it, since some packet
    // networks read that pair as a command. Escaped, 0x0D becomes 0x18 0x4D.
    if (k == PLAIN || (k == CR_AFTER_AT && (last_sent & 0x7F) != 0x40)) {
        out[0] = b;
        last_sent = b;
        return 1;
    }
    out[0] = ZDLE;
    out[1] = static_cast<uint8_t>(b ^ 0x40);
    // last_sent follows the line, not the data, so the next carriage return is judged by the byte
    // really sent.
    last_sent = out[1];
    return 2;
}

}  // namespace

uint8_t zdle_encode(ZmodemSender& z, uint8_t b, uint8_t* out) {
    return encode_with(ESCAPE_TABLES.kind[z.escape_controls ? 1 : 0], z.last_sent, b, out);
}

void zdle_send(ZmodemSender& z, uint8_t b) {
    uint8_t out[2];
    const uint8_t n = zdle_encode(z, b, out);
    for (uint8_t i = 0; i < n; ++i) put_raw(z, out[i]);
}

// A header may go out between a subpacket's encoding and its sending (a ZNAK
// while the block waits for room): both header routines leave the register
// of that subpacket as they found it.
void send_hex_header(ZmodemSender& z, uint8_t type) {
    const bool saved_crc32 = z.use_crc32;
    const uint32_t pending = z.crc;
    z.use_crc32 = false;
    z.crc = 0;
    transmit_text(port_of(z), PString("**\x18" "B"));
    const uint8_t bytes[5] = {type, z.tx_header[0], z.tx_header[1], z.tx_header[2], z.tx_header[3]};
    for (uint8_t b : bytes) {
        send_hex_byte(z, b);
        run_crc(z, b);
    }
    const uint16_t c = crc16_update(0, crc16_update(0, static_cast<uint16_t>(z.crc)));
    send_hex_byte(z, static_cast<uint8_t>(c >> 8));
    send_hex_byte(z, static_cast<uint8_t>(c & 0xFF));
    put_raw(z, 0x0D);
    put_raw(z, LF_HIGH);
    if (type != ZFIN && type != ZACK) put_raw(z, XON);
    z.use_crc32 = saved_crc32;
    z.crc = pending;
}

void send_bin_header(ZmodemSender& z, uint8_t type) {
    const uint32_t pending = z.crc;
    z.use_crc32 = z.peer_crc32;
    put_raw(z, ZPAD);
    put_raw(z, ZDLE);
    zdle_send(z, z.use_crc32 ? ZBIN32 : ZBIN);
    start_crc(z);
    const uint8_t bytes[5] = {type, z.tx_header[0], z.tx_header[1], z.tx_header[2], z.tx_header[3]};
    for (uint8_t b : bytes) {
        zdle_send(z, b);
        run_crc(z, b);
    }
    send_crc(z);
    z.crc = pending;
}

void encode_subpacket(ZmodemSender& z, const uint8_t* data, uint16_t length) {
    z.use_crc32 = z.peer_crc32;
    z.escaped_length = 0;
    if (length > ZMODEM_BLOCK_MAX) length = ZMODEM_BLOCK_MAX;
    if (z.use_crc32) {
        z.crc = crc32_block(data, length, 0xFFFFFFFFu);
    } else {
        uint16_t c = 0;
        for (uint16_t i = 0; i < length; ++i) c = crc16_update(data[i], c);
        z.crc = c;
    }
    // Runs of plain bytes (looked at eight at a time) are copied as they
    // are; the "@" before a carriage return is the last byte out (escaped or
    // not), so nothing else is tracked.
    const EscapeKind* kinds = ESCAPE_TABLES.kind[z.escape_controls ? 1 : 0];
    const uint8_t* p = data;
    const uint8_t* const end = data + length;
    uint8_t* const out = z.escaped_buffer;
    uint8_t* o = out;
    while (p < end) {
        const uint8_t* run = p;
        while (end - p >= 8 && (kinds[p[0]] | kinds[p[1]] | kinds[p[2]] | kinds[p[3]] | kinds[p[4]] | kinds[p[5]] |
                                kinds[p[6]] | kinds[p[7]]) == PLAIN)
            p += 8;
        while (p < end && kinds[*p] == PLAIN) ++p;
        std::memcpy(o, run, static_cast<std::size_t>(p - run));
        o += p - run;
        if (p == end) break;
        uint8_t last = o > out ? o[-1] : z.last_sent;
        o += encode_with(kinds, last, *p++, o);
    }
    const auto n = static_cast<unsigned>(o - out);
    if (n > 0) z.last_sent = out[n - 1];
    z.escaped_length = static_cast<uint16_t>(n);
}

// The data and its end (ZDLE, the end code, the escaped CRC, XON after
// ZCRCW) go to the port as one block, two where the data leaves no room
// behind it in the buffer.
void send_subpacket(ZmodemSender& z) {
    PortRecord* port = port_of(z);
    uint8_t tail[12];
    uint8_t t = 0;
    run_crc(z, z.frame_end);
    tail[t++] = ZDLE;
    tail[t++] = z.frame_end;
    z.last_sent = z.frame_end;
    t = static_cast<uint8_t>(t + encode_crc(z, tail + t));
    if (z.frame_end == ZCRCW) tail[t++] = XON;
    uint16_t sent = 0;
    if (z.escaped_length + t <= ZMODEM_ESCAPED_MAX) {
        std::memcpy(z.escaped_buffer + z.escaped_length, tail, t);
        transmit_block(port, z.escaped_buffer, static_cast<uint16_t>(z.escaped_length + t), sent);
        return;
    }
    if (z.escaped_length > 0) transmit_block(port, z.escaped_buffer, z.escaped_length, sent);
    if (port_status == 0) transmit_block(port, tail, t, sent);
}

void send_attention(ZmodemSender& z) {
    PortRecord* port = port_of(z);
    // 0 ends the string, 0xDD sends a break, 0xDE waits 18 ticks, just under a second, and other
    // bytes go out unescaped. The first port error stops it.
    for (uint8_t b : z.attention) {
        if (b == 0) break;
        if (b == 0xDD) {
            port_driver().send_break(port);
        } else if (b == 0xDE) {
            TickTimer second;
            timer_set_ticks(second, 18);
            while (!timer_expired(second)) timer_wait_pass(55);
        } else {
            port_driver().transmit_byte(port, b);
        }
        if (port_status != 0) break;
    }
}

void send_cancel(ZmodemSender& z) {
    PortRecord* port = port_of(z);
    flush_output(port);
    // Eight CAN bytes exceed the five in a row that cancel; the ten backspaces wipe what a plain
    // terminal may have shown of them.
    transmit_text(port, PString("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08"));
    drain_output(port, 1);
    // Set last, so the calls above cannot overwrite it.
    port_status = PST_TRANSFER_CANCELLED;
}

ZmodemEvent receive_header(ZmodemSender& z) {
    PortRecord* port = port_of(z);
    while (port_driver().input_ready(port)) {
        uint8_t b = 0;
        if (z.hunt_state <= HUNT_FORMAT) {
            const Got g = read_raw(z, b);
            if (g == Got::CANCELLED) return ZEVENT_CANCELLED;
            if (g == Got::NOTHING) break;
            switch (z.hunt_state) {
                case HUNT_PAD:
                    if (b == ZPAD) z.hunt_state = HUNT_PAD_MORE;
                    break;
                case HUNT_PAD_MORE:
                    if (b == ZDLE)
                        z.hunt_state = HUNT_FORMAT;
                    else if (b != ZPAD)
                        z.hunt_state = HUNT_PAD;
                    break;
                default:
                    if (b == ZBIN)
                        begin_header(z, HUNT_BIN16);
                    else if (b == ZBIN32)
                        begin_header(z, HUNT_BIN32);
                    else if (b == ZHEX)
                        begin_header(z, HUNT_HEX);
                    else
                        z.hunt_state = HUNT_PAD;
                    break;
            }
            continue;
        }
        if (z.hunt_state == HUNT_DONE) break;
        const bool hex = z.hunt_state == HUNT_HEX;
        const Got g = hex ? read_hex(z, b) : read_escaped(z, b);
        if (g == Got::CANCELLED) return ZEVENT_CANCELLED;
        if (g == Got::NOTHING) break;
        uint8_t& index = hex ? z.hex_index : z.bin_index;
        if (take_header_byte(z, index, b, index)) {
            if (!header_crc_good(z)) {
                z.hunt_state = HUNT_PAD;
                ++z.transfer.total_errors;
                port_driver().report_port_error(port, PST_BAD_CRC + PST_CLASS_ERROR);
                return ZEVENT_BAD;
            }
            z.hunt_state = HUNT_DONE;
            return ZEVENT_HEADER;
        }
        // The search ends at a frame-end code; the header goes on at the next call.
        if (g == Got::FRAME_END) return ZEVENT_FRAME_END;
    }
    return ZEVENT_NOTHING;
}
