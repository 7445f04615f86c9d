#include "transfer/zmodem_sender.h"

#include <new>

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/waits.h"
#include "serial/port_ops.h"
#include "transfer/path_parts.h"
#include "transfer/zmodem_files.h"
#include "transfer/zmodem_framing.h"
#include "transfer/zmodem_protocol.h"

namespace {

constexpr uint16_t ZMODEM_HANDSHAKE_TICKS = 1092;
constexpr uint16_t DRAIN_DISPLAY_TICKS = 18;
constexpr uint16_t DATA_RETRIES = 20;
constexpr uint16_t SMALLEST_OUTPUT_RING = ZMODEM_ESCAPED_MAX + ZMODEM_ROOM_MARGIN;
constexpr uint8_t REDUCED_BLOCKS = 4;   // blocks sent at the halved size before it grows again

void no_display(ZmodemSender&, bool, bool) {}
void no_log(ZmodemSender&, uint8_t) {}
void no_idle(ZmodemSender&) {}

PortRecord* port_of(ZmodemSender& z) { return z.transfer.port; }

void report(ZmodemSender& z, uint16_t code) { port_driver().report_port_error(port_of(z), code); }

uint16_t status_code() { return static_cast<uint16_t>(port_status % PST_CLASS_ERROR); }

bool got_header(const ZmodemSender& z, uint8_t type) {
    return status_code() == PST_HEADER_RECEIVED && z.rx_type == type;
}
bool got_any_header() { return status_code() == PST_HEADER_RECEIVED; }
bool timed_out() { return status_code() == PST_TIMEOUT; }
bool bad_header() { return status_code() == PST_BAD_CRC; }

void call_hook(ZmodemSender& z, bool starting, bool ending) {
    const uint16_t saved = port_status;
    if (status_code() == PST_HEADER_RECEIVED || status_code() == PST_NO_HEADER_YET) port_status = 0;
    z.transfer.display_hook(z, starting, ending);
    port_status = saved;
}

void show_display(ZmodemSender& z) {
    const bool starting = z.transfer.show_count == 0;
    ++z.transfer.show_count;
    call_hook(z, starting, false);
}

void hide_display(ZmodemSender& z) {
    if (z.transfer.show_count == 0) return;
    --z.transfer.show_count;
    call_hook(z, false, z.transfer.show_count == 0);
}

void wait_for(ZmodemSender& z, uint16_t ticks) { timer_set_ticks(z.header_timer, ticks); }

void set_tx_position(ZmodemSender& z, int32_t position) {
    for (int i = 0; i < 4; ++i) z.tx_header[i] = static_cast<uint8_t>(static_cast<uint32_t>(position) >> (8 * i));
}

int32_t rx_position(const ZmodemSender& z) {
    return static_cast<int32_t>(z.rx_header[0] | (z.rx_header[1] << 8) | (z.rx_header[2] << 16) |
                                (static_cast<uint32_t>(z.rx_header[3]) << 24));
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
    z.cancel_queued = true;
}

void reposition(ZmodemSender& z, bool count_error) {
    TransferRecord& t = z.transfer;
    t.file_pos = t.bytes_transferred = rx_position(z);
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
    return z.transfer.retry_count > limit;
}

void take_rinit_flags(ZmodemSender& z) {
    z.rx_buffer_size = static_cast<uint16_t>(z.rx_header[0] | (z.rx_header[1] << 8));
    z.peer_crc32 = (z.rx_header[ZF0] & ZRINIT_CANFC32) != 0;
    z.escape_controls = (z.rx_header[ZF0] & ZRINIT_ESCCTL) != 0;
}

void send_file_header(ZmodemSender& z) {
    send_bin_header(z, ZFILE);
    z.frame_end = ZCRCW;
    encode_subpacket(z, z.data_buffer, z.data_length);
    send_subpacket(z);
}

void state_start(ZmodemSender& z) {
    z.can_count = 0;
    static const char rz[] = "rz\r";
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

void state_wait_rinit(ZmodemSender& z) {
    if (got_header(z, ZRINIT)) {
        take_rinit_flags(z);
        z.state = ZS_NEXT_FILE;
    } else if (got_header(z, ZCHALLENGE)) {
        for (int i = 0; i < 4; ++i) z.tx_header[i] = z.rx_header[i];
        send_hex_header(z, ZACK);
    } else if (got_header(z, ZRQINIT)) {
    } else if (got_any_header()) {
        send_hex_header(z, ZNAK);
    } else if (timed_out() || bad_header()) {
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
    if (port_status != 0) {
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
    z.transfer.bytes_transferred = 0;
    z.transfer.retry_count = 0;
    wait_for(z, z.transfer.handshake_ticks);
    z.hunt_state = HUNT_PAD;
    z.state = ZS_WAIT_FILE_REPLY;
}

void state_wait_file_reply(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (got_header(z, ZRINIT)) {
    } else if (got_header(z, ZCRC)) {
        const uint32_t crc = whole_file_crc(z);
        if (port_status != 0) {
            z.state = ZS_FAILURE;
            return;
        }
        set_tx_position(z, static_cast<int32_t>(crc));
        send_hex_header(z, ZCRC);
    } else if (got_header(z, ZSKIP)) {
        port_status = PST_FILE_SKIPPED;
        update_display(z);
        port_status = 0;
        t.close_hook(z);
        t.log_hook(z, TRANSFER_LOG_SKIPPED);
        z.state = ZS_NEXT_FILE;
    } else if (got_header(z, ZRPOS)) {
        t.file_pos = t.bytes_transferred = t.start_offset = rx_position(z);
        z.state = ZS_START_DATA;
    } else if (got_any_header()) {
    } else if (timed_out() || bad_header()) {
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
    z.window_count = 0;
    z.transfer.retry_count = 0;
    set_tx_position(z, z.transfer.file_pos);
    send_bin_header(z, ZDATA);
    z.state = ZS_READ_BLOCK;
}

void state_read_block(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (z.reduced && ++z.good_blocks > REDUCED_BLOCKS) {
        z.reduced = false;
        t.block_size = ZMODEM_BLOCK_MAX;
    }
    z.data_length = t.block_size;
    z.eof_reached = t.read_hook(z, z.data_buffer, z.data_length);
    if (port_status != 0) {
        const uint16_t read_status = port_status;
        cancel(z);
        port_status = read_status;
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

void state_send_block(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (status_code() == PST_NO_HEADER_YET) {
        if (output_free(port_of(z)) <= z.escaped_length + ZMODEM_ROOM_MARGIN) return;
        send_subpacket(z);
        t.file_pos += z.data_length;
        t.bytes_transferred += z.data_length;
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
    } else if (got_header(z, ZCAN) || got_header(z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got_header(z, ZRPOS)) {
        reposition(z, true);
    } else if (got_header(z, ZACK) || got_header(z, ZSKIP) || got_header(z, ZRINIT)) {
    } else if (got_any_header() || bad_header()) {
        send_bin_header(z, ZNAK);
    } else if (timed_out()) {
        report(z, PST_OVERFLOW);
        z.state = ZS_FAILURE;
    }
}

void state_wait_ack(ZmodemSender& z) {
    if (got_header(z, ZCAN) || got_header(z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got_header(z, ZACK)) {
        z.ack_failures = 0;
        z.state = ZS_START_DATA;
    } else if (got_header(z, ZRPOS)) {
        reposition(z, true);
    } else if (got_any_header()) {
        send_bin_header(z, ZNAK);
    } else if (timed_out() || bad_header()) {
        // Counted apart from retry_count, which each new ZDATA clears: a
        // receiver that stopped answering ends the run after 20 in a row.
        ++z.transfer.total_errors;
        z.state = ++z.ack_failures > DATA_RETRIES ? ZS_FAILURE : ZS_START_DATA;
    }
}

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
        port_status = PST_TIMEOUT;
        z.state = ZS_FAILURE;
    }
}

void state_wait_eof_reply(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (got_header(z, ZCAN) || got_header(z, ZABORT)) {
        report(z, PST_TRANSFER_CANCELLED);
        z.state = ZS_FAILURE;
    } else if (got_header(z, ZRPOS)) {
        reposition(z, false);
    } else if (got_header(z, ZACK)) {
    } else if (got_header(z, ZSKIP) || got_header(z, ZRINIT)) {
        t.close_hook(z);
        port_status = 0;
        t.log_hook(z, TRANSFER_LOG_DONE);
        z.state = ZS_NEXT_FILE;
    } else if (got_any_header()) {
        send_bin_header(z, ZNAK);
    } else if (timed_out() || bad_header()) {
        z.state = retry(z, DATA_RETRIES) ? ZS_FAILURE : ZS_SEND_EOF;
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

void state_wait_fin(ZmodemSender& z) {
    if (got_header(z, ZFIN)) {
        port_driver().transmit_byte(port_of(z), 'O');
        port_driver().transmit_byte(port_of(z), 'O');
        z.state = ZS_FINISH;
    } else if (got_header(z, ZRINIT) && z.transfer.retry_count < z.transfer.max_retries) {
        // A ZRINIT the receiver repeated after the last file crossed our ZFIN:
        // it has not seen the ZFIN yet, and waits for it.
        ++z.transfer.retry_count;
        send_hex_header(z, ZFIN);
        wait_for(z, z.final_ticks);
    } else if (got_any_header() || timed_out() || bad_header()) {
        port_status = 0;
        z.state = ZS_FINISH;
    }
}

// The run's status stays what it was across a port operation that sets its own.
template <class F>
void keeping_status(F operation) {
    const uint16_t kept = port_status;
    operation();
    port_status = kept;
}

void state_failure(ZmodemSender& z) {
    if (z.file_sent) {
        z.transfer.close_hook(z);
        z.transfer.log_hook(z, TRANSFER_LOG_FAILED);
    }
    z.state = ZS_FINISH;
    // What is queued after a cancel is the cancel sequence itself: it goes out.
    if (!z.cancel_queued) keeping_status([&] { flush_output(port_of(z)); });
}

void state_finish(ZmodemSender& z) {
    keeping_status([&] { flush_input(port_of(z)); });
    hide_display(z);
    port_of(z)->strip_class = false;
    z.state = ZS_DONE;
    if (port_status == 0 && !z.file_sent) port_status = PST_TRANSFER_NO_FILE_SENT;
    z.timing = false;
}

bool header_wait_state(uint8_t state) {
    return state == ZS_WAIT_RINIT || state == ZS_WAIT_FILE_REPLY || state == ZS_SEND_BLOCK ||
           state == ZS_WAIT_ACK || state == ZS_WAIT_EOF_REPLY || state == ZS_WAIT_FIN;
}

// Keeps the status of a step that does not end in another state: the sticky
// statuses survive the step, the flow statuses do not.
void act(ZmodemSender& z) {
    switch (z.state) {
        case ZS_START: state_start(z); break;
        case ZS_WAIT_RINIT: state_wait_rinit(z); break;
        case ZS_NEXT_FILE: state_next_file(z); break;
        case ZS_SEND_FILE: state_send_file(z); break;
        case ZS_WAIT_FILE_REPLY: state_wait_file_reply(z); break;
        case ZS_START_DATA: state_start_data(z); break;
        case ZS_READ_BLOCK: state_read_block(z); break;
        case ZS_SEND_BLOCK: state_send_block(z); break;
        case ZS_WAIT_ACK: state_wait_ack(z); break;
        case ZS_SEND_EOF: state_send_eof(z); break;
        case ZS_DRAIN: state_drain(z); break;
        case ZS_WAIT_EOF_REPLY: state_wait_eof_reply(z); break;
        case ZS_SEND_FIN: state_send_fin(z); break;
        case ZS_WAIT_FIN: state_wait_fin(z); break;
        case ZS_FAILURE: state_failure(z); break;
        case ZS_FINISH: state_finish(z); break;
        default: break;
    }
}

uint8_t step_result(uint8_t state) {
    switch (state) {
        case ZS_WAIT_RINIT: case ZS_WAIT_FILE_REPLY: case ZS_READ_BLOCK: case ZS_SEND_BLOCK:
        case ZS_WAIT_ACK: case ZS_DRAIN: case ZS_WAIT_EOF_REPLY: case ZS_WAIT_FIN:
            return 1;
        case ZS_DONE:
            return 2;
        default:
            return 0;
    }
}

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
        return;
    }
    // An idle call that does not sleep lets the machine hand queued bytes to
    // the line; only when that made no room does the pass sleep, until the
    // line takes bytes, an answer comes or the once-a-second check (the
    // sender's timers count on).
    timer_wait_pass(0);
    PortRecord* port = port_of(z);
    const bool room = z.state == ZS_SEND_BLOCK ? output_free(port) > z.escaped_length + ZMODEM_ROOM_MARGIN
                                               : output_count(port) == 0;
    if (!room) timer_wait_pass();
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

void update_display(ZmodemSender& sender) { call_hook(sender, false, false); }

uint8_t zmodem_step(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    PortRecord* port = port_of(z);
    port_status = z.saved_status;
    if (z.state < ZS_FAILURE && status_code() != PST_TRANSFER_CANCELLED && port->abort_check != nullptr &&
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
    if (header_wait_state(z.state)) {
        if (port_driver().input_ready(port)) {
            receive_header(z);
            if (status_code() == PST_TRANSFER_CANCELLED) z.state = ZS_FAILURE;
        } else {
            port_status = timer_expired(z.header_timer) ? PST_TIMEOUT : PST_NO_HEADER_YET;
        }
    }
    act(z);
    const uint8_t result = step_result(z.state);
    if (status_code() == PST_HEADER_RECEIVED || status_code() == PST_NO_HEADER_YET) port_status = 0;
    if (z.hunt_state == HUNT_DONE) z.hunt_state = HUNT_PAD;
    z.saved_status = port_status;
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
    show_display(z);
    timer_set_ticks(t.status_timer, t.display_ticks);
    t.force_display = false;
    z.timing = false;
    z.file_sent = false;
    z.state = ZS_START;
    z.cancel_queued = false;
    z.ack_failures = 0;
    z.saved_status = 0;
    port_status = 0;
    for (;;) {
        t.idle_hook(z);
        const uint8_t before = z.state;
        const uint8_t result = zmodem_step(z);
        if (result == 2) break;
        // A step that waited and left the state as it was found nothing to do.
        const bool waits = header_wait_state(z.state) || z.state == ZS_DRAIN;
        if (result == 1 && z.state == before && waits) wait_pass(z);
    }
    hide_display(z);
    port_of(z)->strip_class = false;
}

PString current_file_name(const ZmodemSender& sender) { return name_part(sender.transfer.file_name); }

int32_t sent_so_far(const ZmodemSender& sender) {
    const TransferRecord& t = sender.transfer;
    const uint16_t q = output_count(t.port);
    if (q < t.block_size) return t.bytes_transferred;
    const int32_t sent = t.bytes_transferred - queued_file_bytes(t, q);
    return sent > 0 ? sent : 0;
}

int32_t left_to_send(const ZmodemSender& sender) {
    const int32_t left = sender.transfer.file_size - sent_so_far(sender);
    return left > 0 ? left : 0;
}
