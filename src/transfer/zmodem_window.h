// The sender's sliding window: how much file data may be on its way to the
// receiver unacknowledged (at most VEXLOR_ZMODEM_WINDOW bytes; 0 streams
// without a bound), which subpackets ask for a ZACK, and what the receiver's
// ZACKs tell. Each reposition halves the window in use (not below 8192
// bytes) and the ZACKs that follow grow it back: a receiver that asked for
// data again has less stale data to wade through while it finds the new
// ZDATA, so one error does not bring on the next. A receiver that announces
// a buffer in ZRINIT also gets its ZCRCW frames; the smaller bound holds.
#pragma once

#include <cstdint>

#include "transfer/zmodem_records.h"

constexpr uint32_t ZMODEM_WINDOW_DEFAULT = 32768;
constexpr uint32_t ZMODEM_WINDOW_MIN = 8192;
constexpr uint32_t ZMODEM_WINDOW_MAX = 1048576;
// File data after which the next subpacket asks for a ZACK (ZCRCQ).
constexpr uint32_t ZMODEM_ACK_EVERY = 8192;

// VEXLOR_ZMODEM_WINDOW: 32768 unset, else 0 or 8192..1048576 (a bad value
// ends the program with its line, also in the check at start).
uint32_t zmodem_window_setting();

// A file's data starts at file_pos, with the whole window.
void window_start(ZmodemSender& z);
// The data starts anew at file_pos (a ZRPOS said the receiver holds all
// before it), with half the window in use.
void window_restart(ZmodemSender& z);
// length more bytes at file_pos stay within the window.
bool window_has_room(const ZmodemSender& z, uint16_t length);
// The window is full and no subpacket since what was acknowledged asked for
// a ZACK: only an empty ZCRCQ may go, to ask where the receiver is.
bool window_needs_ack_request(const ZmodemSender& z);
// The block of length bytes at file_pos, not the file's last, asks for a
// ZACK: 8 KiB went since the last request, or after it a whole block would
// not fit the window.
bool block_asks_for_ack(const ZmodemSender& z, uint16_t length);
// A subpacket that asked for a ZACK went out, ending at file_pos.
void ack_asked(ZmodemSender& z);
// The request on its way is taken as lost (its wait timed out).
void ack_request_lost(ZmodemSender& z);
// A ZACK at position: the receiver holds what was sent before it (never
// more than was sent, never less than it said before); the window in use
// grows by what it acknowledged. True when that made room.
bool record_ack(ZmodemSender& z, uint32_t position);
