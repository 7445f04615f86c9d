// The sender's file side: the batch from a wildcard mask, opening a file
// for sending, the 8 KB read-ahead, the file information of ZFILE and the
// whole-file CRC a receiver may ask for.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"
#include "transfer/zmodem_records.h"

// The default hooks.
bool next_from_mask(ZmodemSender& z, PString& name);
void open_for_send(ZmodemSender& z);
// Serves length bytes from file_pos without moving it; true at the end of the file.
bool read_block(ZmodemSender& z, uint8_t* buffer, uint16_t& length);
uint16_t close_file(ZmodemSender& z);

// Name, 0, size in decimal, and (when the file has a time) a space, the
// modification time as twelve octal digits and a 0, into data_buffer.
void build_file_info(ZmodemSender& z);
// The CRC-32 register (not complemented) over the whole of file_name;
// port_status 10008 or 10000 + the DOS code when it cannot be read.
uint32_t whole_file_crc(ZmodemSender& z);
