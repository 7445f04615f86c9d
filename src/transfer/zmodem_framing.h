// Zmodem on the line, sender side: escaping, hex and binary headers, data
// subpackets handed to the port as one block, the attention string, the
// cancel sequence, and the header search over the incoming bytes, which
// never waits and keeps every partial state in the sender record.
#pragma once

#include <cstdint>

#include "serial/port.h"
#include "transfer/zmodem_records.h"

void zdle_send(ZmodemSender& z, uint8_t b);
// The escaped form of b (1 or 2 bytes into out); returns the count.
uint8_t zdle_encode(ZmodemSender& z, uint8_t b, uint8_t* out);
void send_hex_header(ZmodemSender& z, uint8_t type);
void send_bin_header(ZmodemSender& z, uint8_t type);
void encode_subpacket(ZmodemSender& z, const uint8_t* data, uint16_t length);
void send_subpacket(ZmodemSender& z);
void send_attention(ZmodemSender& z);
void send_cancel(ZmodemSender& z);
// What the header search found, and what a step hands its state; each is
// named by the status the protocol gives it.
enum ZmodemEvent : uint16_t {
    ZEVENT_NONE = 0,                             // the state waits for no header
    ZEVENT_HEADER = PST_HEADER_RECEIVED,         // rx_type and rx_header hold a whole, valid header
    ZEVENT_NOTHING = PST_NO_HEADER_YET,          // no whole header yet
    ZEVENT_BAD = PST_BAD_CRC,                    // a header failed its CRC (reported, and counted)
    ZEVENT_CANCELLED = PST_TRANSFER_CANCELLED,   // five CAN bytes in a row (reported)
    ZEVENT_FRAME_END = PST_SUBPACKET_ZCRCE,      // a ZDLE frame end inside a header stopped the search
    ZEVENT_TIMEOUT = PST_TIMEOUT,                // the wait ended with no header
};

// Consumes the bytes now waiting and tells what they made of the header;
// never ZEVENT_NONE or ZEVENT_TIMEOUT.
ZmodemEvent receive_header(ZmodemSender& z);
