/*
 * Bounds how much file data the sender has on its way unacknowledged. window_start() or
 * window_restart() sets the marks at file_pos, blocks are then checked against window_now and
 * ack_asked_pos, and record_ack() moves acked_pos forward and frees room. A window_size of 0
 * switches the bound and the requests off.
 */
#include "transfer/zmodem_window.h"

#include <algorithm>
#include <string>

#include "machine/core/settings.h"

namespace {

constexpr const char* WINDOW_SETTING = "VEXLOR_ZMODEM_WINDOW";

bool window_on(const ZmodemSender& z) { return z.window_size > 0; }

// The unacknowledged data after length more bytes at file_pos.
int64_t in_flight_after(const ZmodemSender& z, uint32_t length) {
    return z.transfer.file_pos + length - z.acked_pos;
}

}  // namespace

uint32_t zmodem_window_setting() {
    const auto v = settings::get(WINDOW_SETTING);
    if (!v) return ZMODEM_WINDOW_DEFAULT;
    uint64_t n = 0;
    // Eight digits give at most 99999999, so the sum cannot overflow and the cast to 32 bits loses
    // nothing.
    const bool digits = v->size() <= 8 && std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        for (char c : *v) n = n * 10 + static_cast<uint64_t>(c - '0');
    if (!digits || (n != 0 && (n < ZMODEM_WINDOW_MIN || n > ZMODEM_WINDOW_MAX)))
        settings::bad_value(WINDOW_SETTING, *v, "0 (no bound) or 8192 to 1048576 bytes");
    return static_cast<uint32_t>(n);
}

const settings::Check window_check{WINDOW_SETTING, [](const char*) { (void)zmodem_window_setting(); }};

void window_start(ZmodemSender& z) {
    z.acked_pos = z.ack_asked_pos = z.transfer.file_pos;
    z.window_now = z.window_size;
}

void window_restart(ZmodemSender& z) {
    z.acked_pos = z.ack_asked_pos = z.transfer.file_pos;
    z.window_now = std::max(z.window_now / 2, ZMODEM_WINDOW_MIN);
}

bool window_has_room(const ZmodemSender& z, uint16_t length) {
    return !window_on(z) || in_flight_after(z, length) <= z.window_now;
}

bool window_needs_ack_request(const ZmodemSender& z) {
    return window_on(z) && !window_has_room(z, z.transfer.block_size) && z.ack_asked_pos <= z.acked_pos;
}

bool block_asks_for_ack(const ZmodemSender& z, uint16_t length) {
    if (!window_on(z)) return false;
    return z.transfer.file_pos - z.ack_asked_pos >= ZMODEM_ACK_EVERY ||
           in_flight_after(z, uint32_t{length} + ZMODEM_BLOCK_MAX) > z.window_now;
}

void ack_asked(ZmodemSender& z) { z.ack_asked_pos = z.transfer.file_pos; }

// With the mark back at acked_pos, window_needs_ack_request() can hold again and a new request may
// go out.
void ack_request_lost(ZmodemSender& z) { z.ack_asked_pos = z.acked_pos; }

bool record_ack(ZmodemSender& z, uint32_t position) {
    const int64_t held = std::min<int64_t>(position, z.transfer.file_pos);
    // A repeated or older position changes nothing. After a halving to 16384, an advance of 8192
    // gives 24576, capped at window_size.
    if (held <= z.acked_pos) return false;
    // The window grows back by what came through, to the setting's.
    z.window_now = static_cast<uint32_t>(std::min<int64_t>(z.window_now + (held - z.acked_pos), z.window_size));
    z.acked_pos = held;
    return true;
}
