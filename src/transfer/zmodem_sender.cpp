#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <new>

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/waits.h"
#include "serial/port_ops.h"
#include "transfer/path_parts.h"
#include "transfer/transfer_display.h"
#include "transfer/zmodem_files.h"
#include "transfer/zmodem_framing.h"
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_window.h"

namespace {

constexpr uint16_t ZMODEM_HANDSHAKE_TICKS = 1092;
constexpr uint16_t DRAIN_DISPLAY_TICKS = 18;
constexpr int32_t SECOND_TICKS = 18;   // while a file goes the display follows the elapsed time at least this often
constexpr uint16_t DATA_RETRIES = 20;
// 2048 + 30 = 2078 bytes: room for the longest escaped subpacket plus the margin state_send_block
// asks for.
constexpr uint16_t SMALLEST_OUTPUT_RING = ZMODEM_ESCAPED_MAX + ZMODEM_ROOM_MARGIN;
constexpr uint8_t REDUCED_BLOCKS = 4;   // blocks sent at the halved size before it grows again

// These stand in for hooks that were not set, so the state handlers can call a hook without
// testing for null.
void no_display(ZmodemSender&, bool, bool) {}
void no_log(ZmodemSender&, uint8_t) {}
void no_idle(ZmodemSender&) {}

PortRecord* port_of(ZmodemSender& z) { return z.transfer.port; }

// Reports the code through the port (its error hook sees it) and makes what
// the report leaves the run's status.
void report(ZmodemSender& z, uint16_t code) {
    port_driver().report_port_error(port_of(z), code);
    z.saved_status = port_status;
}

// What a hook that reports through the port left: the run's status.
void take_hook_status(ZmodemSender& z) { z.saved_status = port_status; }

bool got(ZmodemEvent e, const ZmodemSender& z, uint8_t type) { return e == ZEVENT_HEADER && z.rx_type == type; }
bool timed_out_or_bad(ZmodemEvent e) { return e == ZEVENT_TIMEOUT || e == ZEVENT_BAD; }
// The status a wait that failed on e ends the run with.
uint16_t failed_wait_status(ZmodemEvent e) { return e == ZEVENT_TIMEOUT ? PST_TIMEOUT : PST_BAD_CRC; }

void wait_for(ZmodemSender& z, uint16_t ticks) { timer_set_ticks(z.header_timer, ticks); }

void set_tx_position(ZmodemSender& z, int64_t position) {
    for (int i = 0; i < 4; ++i) z.tx_header[i] = static_cast<uint8_t>(static_cast<uint32_t>(position) >> (8 * i));
}

// The position in the received header: any value of 32 bits.
uint32_t rx_position(const ZmodemSender& z) {
    return z.rx_header[0] | (z.rx_header[1] << 8) | (z.rx_header[2] << 16) | (static_cast<uint32_t>(z.rx_header[3]) << 24);
}

// Bytes of the output ring not yet on the line, less the framing of each
// queued subpacket.
int32_t queued_file_bytes(const TransferRecord& t, uint16_t q) {
    const int32_t overhead = t.block_size == 0 ? t.block_overhead : (q / t.block_size) * t.block_overhead;
    return static_cast<int32_t>(q) - overhead;
}

void cancel(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    const uint16_t q = output_count(port_of(z));
    if (q > t.block_size) t.bytes_transferred -= queued_file_bytes(t, q);
    send_cancel(z);
    z.saved_status = PST_TRANSFER_CANCELLED;
    z.cancel_queued = true;
}

// A receiver that asks for one place over and over (each ZRPOS not beyond
// the one before, with no ZACK between) ends the send after 20 in a row.
bool one_rpos_too_many(ZmodemSender& z, uint32_t position) {
    if (z.last_rpos >= 0 && position <= z.last_rpos)
        ++z.rpos_repeats;
    else
        z.rpos_repeats = 0;
    z.last_rpos = position;
    return z.rpos_repeats > DATA_RETRIES;
}

// A ZACK came: the receiver holds what it names.
void got_ack(ZmodemSender& z) {
    z.rpos_repeats = 0;
    if (record_ack(z, rx_position(z))) {
        z.ack_failures = 0;
        // A wait for room in the window starts anew.
        if (z.state == ZS_SEND_BLOCK) wait_for(z, z.transfer.data_ticks);
    }
}

// A wait for a ZACK that timed out or met a damaged header: counted apart
// from retry_count, which each new ZDATA clears, so a receiver that stopped
// answering ends the run after 20 in a row; else the data starts anew at
// file_pos with a new ZDATA.
void missed_ack(ZmodemSender& z, ZmodemEvent e) {
    ++z.transfer.total_errors;
    if (++z.ack_failures > DATA_RETRIES) {
        z.saved_status = failed_wait_status(e);
        z.state = ZS_FAILURE;
        return;
    }
    ack_request_lost(z);
    z.state = ZS_START_DATA;
}

// No ZACK came while the window was full. Counted as a wait for ZACK after
// ZCRCW is; then the frame ends with an empty ZCRCW, which asks again, and
// the sender waits for its ZACK as after any ZCRCW.
void window_wait_timed_out(ZmodemSender& z) {
    missed_ack(z, ZEVENT_TIMEOUT);
    if (z.state == ZS_FAILURE) return;
    encode_subpacket(z, z.data_buffer, 0);
    z.frame_end = ZCRCW;
    send_subpacket(z);
    ack_asked(z);
    wait_for(z, z.transfer.data_ticks);
    z.state = ZS_WAIT_ACK;
}

void reposition(ZmodemSender& z, bool count_error) {
    TransferRecord& t = z.transfer;
    const uint32_t position = rx_position(z);
    if (one_rpos_too_many(z, position)) {
        report(z, PST_TOO_MANY_ERRORS);
        z.state = ZS_FAILURE;
        return;
    }
    t.file_pos = t.bytes_transferred = position;
    window_restart(z);
    if (count_error) ++t.total_errors;
    if (t.block_size > ZMODEM_BLOCK_MIN) t.block_size = static_cast<uint16_t>(t.block_size / 2);
    z.reduced = true;
    z.good_blocks = 0;
    flush_output(port_of(z));
    z.state = ZS_START_DATA;
}

// A failure that counts: true when the count is past the limit.
bool retry(ZmodemSender& z, uint16_t limit) {
    ++z.transfer.retry_count;
    ++z.transfer.total_errors;
    // The test is strictly greater: with a limit of 10, ten failures are retried and the eleventh
    // gives up.
    return z.transfer.retry_count > limit;
}

void take_rinit_flags(ZmodemSender& z) {
    // The first two header bytes hold the receiver's buffer size, low byte first. Zero means no
    // limit here: state_read_block then streams without asking for acknowledgements.
    z.rx_buffer_size = static_cast<uint16_t>(z.rx_header[0] | (z.rx_header[1] << 8));
    z.peer_crc32 = (z.rx_header[ZF0] & ZRINIT_CANFC32) != 0;
    z.escape_controls = (z.rx_header[ZF0] & ZRINIT_ESCCTL) != 0;
}

// Sends the file information left in data_buffer as one subpacket. ZCRCW ends the frame and makes
// the receiver answer before data follows. state_wait_file_reply calls this again after a time-out
// or a damaged header.
void send_file_header(ZmodemSender& z) {
    send_bin_header(z, ZFILE);
    z.frame_end = ZCRCW;
    encode_subpacket(z, z.data_buffer, z.data_length);
    send_subpacket(z);
}

void state_start(ZmodemSender& z) {
    z.can_count = 0;
    static const char rz[] = "rz\r";
    // The attention buffer is borrowed to send the start command; the three characters are
    // followed by zeros, and the whole buffer is cleared again once they are sent.
    for (std::size_t i = 0; i < sizeof z.attention; ++i) z.attention[i] = i < 3 ? static_cast<uint8_t>(rz[i]) : 0;
    send_attention(z);
    for (uint8_t& b : z.attention) b = 0;
    set_tx_position(z, 0);
    send_hex_header(z, ZRQINIT);
    z.transfer.retry_count = 0;
    wait_for(z, z.transfer.handshake_ticks);
    z.hunt_state = HUNT_PAD;
    z.state = ZS_WAIT_RINIT;
}

void state_wait_rinit(ZmodemSender& z, ZmodemEvent e) {
    if (got(e, z, ZRINIT)) {
        take_rinit_flags(z);
        z.state = ZS_NEXT_FILE;
    } else if (got(e, z, ZCHALLENGE)) {
        for (int i = 0; i < 4; ++i) z.tx_header[i] = z.rx_header[i];
        send_hex_header(z, ZACK);
    } else if (got(e, z, ZRQINIT)) {
    } else if (e == ZEVENT_HEADER) {
        send_hex_header(z, ZNAK);
    } else if (timed_out_or_bad(e)) {
        if (retry(z, z.transfer.max_retries)) {
            report(z, PST_TOO_MANY_ERRORS);
            z.state = ZS_FAILURE;
        } else {
            send_hex_header(z, ZRQINIT);
            wait_for(z, z.transfer.handshake_ticks);
        }
    }
}

void state_next_file(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    PString name;
    if (!t.next_file_hook(z, name)) {
        z.state = ZS_SEND_FIN;
        return;
    }
    t.file_name = name;
    z.file_sent = true;
    t.file_name = upper_case(t.file_name);
    t.log_hook(z, TRANSFER_LOG_STARTED);
    t.open_hook(z);
    if (port_status != 0) {   // the open failed and was reported
        cancel(z);
        z.state = ZS_FAILURE;
        return;
    }
    timer_set_ticks(t.elapsed_timer, 1);
    z.timing = true;
    z.tx_header[0] = 0;
    z.tx_header[1] = 0;
    z.tx_header[ZF1] = z.mgmt_option;
    z.tx_header[ZF0] = z.resume ? ZCRESUM : 0;
    build_file_info(z);
    t.force_display = true;
    z.state = ZS_SEND_FILE;
}

void state_send_file(ZmodemSender& z) {
    send_file_header(z);
    z.last_rpos = -1;
    z.rpos_repeats = 0;
    z.transfer.bytes_transferred = 0;
    z.transfer.retry_count = 0;
    wait_for(z, z.transfer.handshake_ticks);
    z.hunt_state = HUNT_PAD;
    z.state = ZS_WAIT_FILE_REPLY;
}

void state_wait_file_reply(ZmodemSender& z, ZmodemEvent e) {
    TransferRecord& t = z.transfer;
    if (got(e, z, ZRINIT)) {
    } else if (got(e, z, ZCRC)) {
        const uint32_t crc = whole_file_crc(z);
        if (port_status != 0) {
            take_hook_status(z);
            z.state = ZS_FAILURE;
            return;
        }
        set_tx_position(z, crc);
        send_hex_header(z, ZCRC);
    } else if (got(e, z, ZSKIP)) {
        z.saved_status = PST_FILE_SKIPPED;
        update_display(z);
        z.saved_status = 0;
        t.close_hook(z);
        t.log_hook(z, TRANSFER_LOG_SKIPPED);
        z.state = ZS_NEXT_FILE;
    } else if (got(e, z, ZRPOS)) {
        // The data starts there (a resume when it is not 0).
        t.file_pos = t.bytes_transferred = t.start_offset = rx_position(z);
        z.last_rpos = t.file_pos;
        window_start(z);
        z.state = ZS_START_DATA;
    } else if (e == ZEVENT_HEADER) {
    } else if (timed_out_or_bad(e)) {
        if (retry(z, t.max_retries)) {
            report(z, PST_TIMEOUT);
            z.state = ZS_FAILURE;
        } else {
            send_file_header(z);
            wait_for(z, t.handshake_ticks);
        }
    }
}

void state_start_data(ZmodemSender& z) {
    // Each ZDATA frame opens a new window, so the bytes counted against the receiver's buffer
    // start from zero.
    z.window_count = 0;
    z.transfer.retry_count = 0;
    set_tx_position(z, z.transfer.file_pos);
    send_bin_header(z, ZDATA);
    z.state = ZS_READ_BLOCK;
}

void state_read_block(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (window_needs_ack_request(z)) {
        z.data_length = 0;
        z.eof_reached = false;
        z.frame_end = ZCRCQ;
        encode_subpacket(z, z.data_buffer, 0);
        z.state = ZS_SEND_BLOCK;
        wait_for(z, t.data_ticks);
        return;
    }
    if (z.reduced && ++z.good_blocks > REDUCED_BLOCKS) {
        z.reduced = false;
        t.block_size = ZMODEM_BLOCK_MAX;
    }
    z.data_length = t.block_size;
    z.eof_reached = t.read_hook(z, z.data_buffer, z.data_length);
    if (port_status != 0) {   // the read failed and was reported: its status, not the cancel's
        const uint16_t read_status = port_status;
        cancel(z);
        z.saved_status = read_status;
        z.state = ZS_FAILURE;
        return;
    }
    if (z.rx_buffer_size > 0) z.window_count = static_cast<uint16_t>(z.window_count + z.data_length);
    if (z.eof_reached)
        z.frame_end = ZCRCE;
    else if (z.rx_buffer_size > 0 && z.window_count >= z.rx_buffer_size)
        z.frame_end = ZCRCW;
    else
        z.frame_end = ZCRCG;
    encode_subpacket(z, z.data_buffer, z.data_length);
    z.state = ZS_SEND_BLOCK;
    wait_for(z, t.data_ticks);
    t.retry_count = 0;
}

void state_send_block(ZmodemSender& z, ZmodemEvent e) {
    TransferRecord& t = z.transfer;
    if (e == ZEVENT_NOTHING) {
        if (!window_has_room(z, z.data_length)) return;   // waits for a ZACK
        if (output_free(port_of(z)) <= z.escaped_length + ZMODEM_ROOM_MARGIN) return;
        // Decided as it goes, with the ZACKs that came while it waited (the
        // end code is sent after the data and only then enters the CRC).
        if (z.frame_end == ZCRCG && block_asks_for_ack(z, z.data_length)) z.frame_end = ZCRCQ;
        send_subpacket(z);
        t.file_pos += z.data_length;
        t.bytes_transferred += z.data_length;
        if (z.frame_end == ZCRCQ || z.frame_end == ZCRCW) ack_asked(z);
        // The display follows every subpacket, at most once a clock tick
        // (a fast line sends thousands a second).
        if (tick_clock_now() != z.display_tick) t.force_display = true;
        if (z.eof_reached) {
            t.retry_count = 0;
            z.state = ZS_SEND_EOF;
        } else if (z.frame_end == ZCRCW) {
            wait_for(z, t.data_ticks);
            z.state = ZS_WAIT_ACK;
        } else {
            z.state = ZS_READ_BLOCK;
        }
    } else if (got(e, z, ZCAN) || got(e, z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got(e, z, ZRPOS)) {
        reposition(z, true);
    } else if (got(e, z, ZACK)) {
        got_ack(z);
    } else if (got(e, z, ZSKIP) || got(e, z, ZRINIT)) {
    } else if (e == ZEVENT_HEADER || e == ZEVENT_BAD) {
        send_bin_header(z, ZNAK);
    } else if (e == ZEVENT_TIMEOUT) {
        if (!window_has_room(z, z.data_length))
            window_wait_timed_out(z);
        else {
            report(z, PST_OVERFLOW);
            z.state = ZS_FAILURE;
        }
    }
}

void state_wait_ack(ZmodemSender& z, ZmodemEvent e) {
    if (got(e, z, ZCAN) || got(e, z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got(e, z, ZACK)) {
        got_ack(z);   // only a ZACK that moves on ends the count of failed waits
        z.state = ZS_START_DATA;
    } else if (got(e, z, ZRPOS)) {
        reposition(z, true);
    } else if (e == ZEVENT_HEADER) {
        send_bin_header(z, ZNAK);
    } else if (timed_out_or_bad(e)) {
        missed_ack(z, e);
    }
}

// Comes round again when the reply to ZEOF fails to arrive, so it leaves retry_count alone;
// clearing it here would let the repeats go on without end.
void state_send_eof(ZmodemSender& z) {
    set_tx_position(z, z.transfer.file_pos);
    send_bin_header(z, ZEOF);
    wait_for(z, z.transfer.data_ticks);
    z.state = ZS_DRAIN;
    timer_set_ticks(z.transfer.status_timer, DRAIN_DISPLAY_TICKS);
}

void state_drain(ZmodemSender& z) {
    if (output_count(port_of(z)) == 0) {
        z.state = ZS_WAIT_EOF_REPLY;
        z.hunt_state = HUNT_PAD;
        wait_for(z, z.final_ticks);
    } else if (timer_expired(z.header_timer)) {
        z.saved_status = PST_TIMEOUT;
        z.state = ZS_FAILURE;
    }
}

void state_wait_eof_reply(ZmodemSender& z, ZmodemEvent e) {
    TransferRecord& t = z.transfer;
    if (got(e, z, ZCAN) || got(e, z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got(e, z, ZRPOS)) {
        reposition(z, false);
    } else if (got(e, z, ZACK)) {
        got_ack(z);
    } else if (got(e, z, ZSKIP) || got(e, z, ZRINIT)) {
        t.close_hook(z);
        z.saved_status = 0;
        t.log_hook(z, TRANSFER_LOG_DONE);
        z.state = ZS_NEXT_FILE;
    } else if (e == ZEVENT_HEADER) {
        send_bin_header(z, ZNAK);
    } else if (timed_out_or_bad(e)) {
        if (retry(z, DATA_RETRIES)) {
            z.saved_status = failed_wait_status(e);
            z.state = ZS_FAILURE;
        } else {
            z.state = ZS_SEND_EOF;
        }
    }
}

void state_send_fin(ZmodemSender& z) {
    set_tx_position(z, z.transfer.file_pos);
    send_hex_header(z, ZFIN);
    wait_for(z, z.final_ticks);
    z.transfer.retry_count = 0;
    z.hunt_state = HUNT_PAD;
    z.state = ZS_WAIT_FIN;
}

void state_wait_fin(ZmodemSender& z, ZmodemEvent e) {
    if (got(e, z, ZFIN)) {
        port_driver().transmit_byte(port_of(z), 'O');
        port_driver().transmit_byte(port_of(z), 'O');
        z.state = ZS_FINISH;
    } else if (got(e, z, ZRINIT) && z.transfer.retry_count < z.transfer.max_retries) {
        // A ZRINIT the receiver repeated after the last file crossed our ZFIN:
        // it has not seen the ZFIN yet, and waits for it.
        ++z.transfer.retry_count;
        send_hex_header(z, ZFIN);
        wait_for(z, z.final_ticks);
    } else if (e == ZEVENT_HEADER || timed_out_or_bad(e)) {
        z.saved_status = 0;
        z.state = ZS_FINISH;
    }
}

void state_failure(ZmodemSender& z) {
    if (z.file_sent) {
        z.transfer.close_hook(z);
        z.transfer.log_hook(z, TRANSFER_LOG_FAILED);
    }
    z.state = ZS_FINISH;
    // What is queued after a cancel is the cancel sequence itself: it goes out.
    if (!z.cancel_queued) flush_output(port_of(z));
}

void state_finish(ZmodemSender& z) {
    flush_input(port_of(z));
    hide_display(z);
    port_of(z)->strip_class = false;
    z.state = ZS_DONE;
    if (z.saved_status == 0 && !z.file_sent) z.saved_status = PST_TRANSFER_NO_FILE_SENT;
    z.timing = false;
}

// In these states zmodem_step looks for a header or a time-out before calling the handler.
// ZS_SEND_BLOCK is among them so that the receiver can interrupt streaming.
bool header_wait_state(uint8_t state) {
    return state == ZS_WAIT_RINIT || state == ZS_WAIT_FILE_REPLY || state == ZS_SEND_BLOCK ||
           state == ZS_WAIT_ACK || state == ZS_WAIT_EOF_REPLY || state == ZS_WAIT_FIN;
}

// The state's work with what the step found on the line (ZEVENT_NONE for a
// state that waits for no header).
void act(ZmodemSender& z, ZmodemEvent e) {
    switch (z.state) {
        case ZS_START: state_start(z); break;
        case ZS_WAIT_RINIT: state_wait_rinit(z, e); break;
        case ZS_NEXT_FILE: state_next_file(z); break;
        case ZS_SEND_FILE: state_send_file(z); break;
        case ZS_WAIT_FILE_REPLY: state_wait_file_reply(z, e); break;
        case ZS_START_DATA: state_start_data(z); break;
        case ZS_READ_BLOCK: state_read_block(z); break;
        case ZS_SEND_BLOCK: state_send_block(z, e); break;
        case ZS_WAIT_ACK: state_wait_ack(z, e); break;
        case ZS_SEND_EOF: state_send_eof(z); break;
        case ZS_DRAIN: state_drain(z); break;
        case ZS_WAIT_EOF_REPLY: state_wait_eof_reply(z, e); break;
        case ZS_SEND_FIN: state_send_fin(z); break;
        case ZS_WAIT_FIN: state_wait_fin(z, e); break;
        case ZS_FAILURE: state_failure(z); break;
        case ZS_FINISH: state_finish(z); break;
        default: break;
    }
}

ZmodemStepResult step_result(uint8_t state) {
    switch (state) {
        case ZS_WAIT_RINIT: case ZS_WAIT_FILE_REPLY: case ZS_READ_BLOCK: case ZS_SEND_BLOCK:
        case ZS_WAIT_ACK: case ZS_DRAIN: case ZS_WAIT_EOF_REPLY: case ZS_WAIT_FIN:
            return ZSTEP_WAITING;
        case ZS_DONE:
            return ZSTEP_DONE;
        default:
            return ZSTEP_AGAIN;
    }
}

// A second since the last display update while a file goes. It names no
// wake-up of its own: the machine's once-a-second check brings it.
bool second_passed(const ZmodemSender& z) {
    if (!z.timing) return false;
    const int32_t since = (tick_clock_now() - z.display_tick + TICKS_PER_DAY) % TICKS_PER_DAY;
    return since >= SECOND_TICKS;
}

// Sizes must match the allocations in zmodem_create, which also calls this for a half-built sender
// whose later buffers are still null.
void release(ZmodemSender* z) {
    release_block(z->data_buffer, ZMODEM_BLOCK_MAX);
    release_block(z->escaped_buffer, ZMODEM_ESCAPED_MAX);
    release_block(z->transfer.file_buffer, TRANSFER_FILE_BUFFER);
    delete z;
}

// Between steps that found nothing to do: room in the output ring comes as
// the line takes bytes, so that wait is short; the receiver's answers wake
// the idle call as they arrive.
void wait_pass(ZmodemSender& z) {
    // As every wait of the door: a call whose line is gone ends here.
    check_line_alive();
    if (z.state != ZS_SEND_BLOCK && z.state != ZS_DRAIN) {
        give_up_time_slice();
    } else {
        // An idle call that does not sleep lets the machine hand queued
        // bytes to the line; only when that made no room does the pass
        // sleep, until the line takes bytes, an answer comes or the
        // once-a-second check (the sender's timers count on).
        timer_wait_pass(0);
        PortRecord* port = port_of(z);
        const bool room = z.state == ZS_SEND_BLOCK ? window_has_room(z, z.data_length) &&
                                                         output_free(port) > z.escaped_length + ZMODEM_ROOM_MARGIN
                                                   : output_count(port) == 0;
        if (!room) timer_wait_pass();
    }
    // While the line or the window holds the data back, the elapsed time
    // still moves on in the display every second.
    if (second_passed(z)) z.transfer.force_display = true;
}

}  // namespace

ZmodemSender* zmodem_create(PortRecord* port, uint16_t options) {
    port_status = 0;
    ZmodemSender* z = new (std::nothrow) ZmodemSender;
    if (z == nullptr) {
        port_driver().report_port_error(port, PST_NO_MEMORY);
        return nullptr;
    }
    TransferRecord& t = z->transfer;
    if (!allocate_block(t.file_buffer, TRANSFER_FILE_BUFFER)) {
        release(z);
        port_driver().report_port_error(port, PST_NO_MEMORY);
        return nullptr;
    }
    t.port = port;
    t.options = options;
    t.handshake_ticks = ZMODEM_HANDSHAKE_TICKS;
    t.display_hook = no_display;
    t.next_file_hook = next_from_mask;
    t.log_hook = no_log;
    t.idle_hook = no_idle;
    t.open_hook = open_for_send;
    t.read_hook = read_block;
    t.close_hook = close_file;
    z->window_size = zmodem_window_setting();
    if (port->buffered_output && port->out_size < SMALLEST_OUTPUT_RING) {
        release(z);
        port_status = PST_TRANSFER_BUFFER_SMALL + PST_CLASS_ERROR;
        return nullptr;
    }
    if (!allocate_block(z->data_buffer, ZMODEM_BLOCK_MAX) || !allocate_block(z->escaped_buffer, ZMODEM_ESCAPED_MAX)) {
        release(z);
        port_driver().report_port_error(port, PST_NO_MEMORY);
        return nullptr;
    }
    return z;
}

void zmodem_free(ZmodemSender*& sender) {
    if (sender == nullptr) return;
    // The file is closed while its buffer still exists. Afterwards the caller's pointer is set to
    // null, so a second call returns at once.
    close_file(*sender);
    release(sender);
    sender = nullptr;
}

void set_display_hook(ZmodemSender& sender, TransferDisplayHook hook) {
    sender.transfer.display_hook = hook != nullptr ? hook : no_display;
}

void set_file_mask(ZmodemSender& sender, const PString& mask) {
    sender.transfer.file_mask = mask.substr(0, TRANSFER_NAME_MAX);
}

ZmodemStepResult zmodem_step(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    PortRecord* port = port_of(z);
    if (z.state < ZS_FAILURE && z.saved_status != PST_TRANSFER_CANCELLED && port->abort_check != nullptr &&
        port->abort_check()) {
        cancel(z);
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    }
    if (t.force_display || timer_expired(t.status_timer)) {
        if (z.timing) t.elapsed_ticks = timer_elapsed_ticks(t.elapsed_timer);
        update_display(z);
        z.display_tick = tick_clock_now();
        timer_set_ticks(t.status_timer, z.state == ZS_DRAIN ? DRAIN_DISPLAY_TICKS : t.display_ticks);
        t.force_display = false;
    }
    ZmodemEvent event = ZEVENT_NONE;
    if (header_wait_state(z.state)) {
        if (port_driver().input_ready(port))
            event = receive_header(z);
        else
            event = timer_expired(z.header_timer) ? ZEVENT_TIMEOUT : ZEVENT_NOTHING;
        if (event == ZEVENT_CANCELLED) {
            z.saved_status = PST_TRANSFER_CANCELLED;
            z.state = ZS_FAILURE;
        }
    }
    act(z, event);
    const ZmodemStepResult result = step_result(z.state);
    if (z.hunt_state == HUNT_DONE) z.hunt_state = HUNT_PAD;
    port_status = z.saved_status;
    return result;
}

void zmodem_run(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    t.first_search = true;
    port_of(z)->strip_class = true;
    z.hunt_state = HUNT_PAD;
    t.bytes_transferred = 0;
    t.elapsed_ticks = 0;
    t.retry_count = 0;
    t.total_errors = 0;
    if (t.show_count == 0) t.file_size = 0;
    z.saved_status = 0;
    show_display(z);
    timer_set_ticks(t.status_timer, t.display_ticks);
    t.force_display = false;
    z.timing = false;
    z.file_sent = false;
    z.state = ZS_START;
    z.cancel_queued = false;
    z.ack_failures = 0;
    for (;;) {
        t.idle_hook(z);
        const uint8_t before = z.state;
        const ZmodemStepResult result = zmodem_step(z);
        if (result == ZSTEP_DONE) break;
        // A step that waited and left the state as it was found nothing to
        // do, unless more of the receiver's bytes wait behind the header it took.
        const bool waits = header_wait_state(z.state) || z.state == ZS_DRAIN;
        const bool input_left = header_wait_state(z.state) && port_driver().input_ready(port_of(z));
        if (result == ZSTEP_WAITING && z.state == before && waits && !input_left) wait_pass(z);
    }
    hide_display(z);
    port_of(z)->strip_class = false;
    port_status = z.saved_status;
}

PString current_file_name(const ZmodemSender& sender) { return name_part(sender.transfer.file_name); }

int32_t sent_so_far(const ZmodemSender& sender) {
    const TransferRecord& t = sender.transfer;
    const uint16_t q = output_count(t.port);
    const int64_t sent = q < t.block_size ? t.bytes_transferred : t.bytes_transferred - queued_file_bytes(t, q);
    // Never more than the file holds, whatever position the receiver named.
    return static_cast<int32_t>(std::clamp<int64_t>(sent, 0, std::max(t.file_size, 0)));
}

int32_t left_to_send(const ZmodemSender& sender) {
    const int32_t left = sender.transfer.file_size - sent_so_far(sender);
    return left > 0 ? left : 0;
}
