// Zmodem on the line, sender side: escaping, hex and binary headers, data
// subpackets handed to the port as one block, the attention string, the
// cancel sequence, and the header search over the incoming bytes, which
// never waits and keeps every partial state in the sender record.
#pragma once

#include <cstdint>

#include "transfer/zmodem_sender.h"

void zdle_send(ZmodemSender& z, uint8_t b);
// The escaped form of b (1 or 2 bytes into out); returns the count.
uint8_t zdle_encode(ZmodemSender& z, uint8_t b, uint8_t* out);
void send_hex_header(ZmodemSender& z, uint8_t type);
void send_bin_header(ZmodemSender& z, uint8_t type);
void encode_subpacket(ZmodemSender& z, const uint8_t* data, uint16_t length);
void send_subpacket(ZmodemSender& z);
void send_attention(ZmodemSender& z);
void send_cancel(ZmodemSender& z);
// Consumes the bytes now waiting; 9937 a whole header, 9938 not yet,
// 9902 cancelled by five CAN bytes, 9915 a header failed its CRC (or the
// frame-end status an escaped ZDLE pair inside a header set).
uint16_t receive_header(ZmodemSender& z);
