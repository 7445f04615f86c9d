// The sender's two records: the transfer record, which holds what any
// file-sending protocol needs (the file, its buffer, counters, timers and
// hooks), and the Zmodem sender, which holds the protocol's state (its
// framing fields first) and owns the transfer record.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "serial/port.h"
#include "serial/timers.h"

struct ZmodemSender;

using TransferDisplayHook = void (*)(ZmodemSender& sender, bool starting, bool ending);
using TransferNextFileHook = bool (*)(ZmodemSender& sender, PString& name);
using TransferLogHook = void (*)(ZmodemSender& sender, uint8_t event);
using TransferIdleHook = void (*)(ZmodemSender& sender);
using TransferOpenHook = void (*)(ZmodemSender& sender);
using TransferReadHook = bool (*)(ZmodemSender& sender, uint8_t* buffer, uint16_t& length);
using TransferCloseHook = uint16_t (*)(ZmodemSender& sender);

// Events of log_hook.
constexpr uint8_t TRANSFER_LOG_STARTED = 4;
constexpr uint8_t TRANSFER_LOG_DONE = 5;
constexpr uint8_t TRANSFER_LOG_FAILED = 6;
constexpr uint8_t TRANSFER_LOG_SKIPPED = 7;

// Bit of TransferRecord::options: the full path goes out as the file name.
constexpr uint16_t TRANSFER_FULL_PATH = 0x0001;

constexpr uint16_t TRANSFER_FILE_BUFFER = 8192;
constexpr uint16_t ZMODEM_BLOCK_MAX = 1024;
constexpr uint16_t ZMODEM_BLOCK_MIN = 256;
constexpr uint16_t ZMODEM_ESCAPED_MAX = 2048;
constexpr uint16_t ZMODEM_ROOM_MARGIN = 30;   // bytes beyond a subpacket the output ring must have free
constexpr std::size_t TRANSFER_NAME_MAX = 79;

// Sender statuses besides the port's and the framing's.
constexpr uint16_t PST_CRC_BUFFER_MEMORY = 10008;

// What any file-sending protocol needs: the file, its buffer, counters, timers and hooks.
struct TransferRecord {
    PortRecord* port = nullptr;
    int32_t file_size = 0;
    uint32_t file_time = 0;
    TransferDisplayHook display_hook = nullptr;
    uint16_t handshake_ticks = 1092;
    uint16_t max_retries = 10;
    uint16_t block_size = ZMODEM_BLOCK_MAX;
    uint16_t options = 0;
    uint16_t data_ticks = 1092;
    int64_t start_offset = 0;
    PString file_name;
    TransferNextFileHook next_file_hook = nullptr;
    dos::SearchRec search;
    PString file_mask;
    bool first_search = true;
    TransferLogHook log_hook = nullptr;
    TransferIdleHook idle_hook = nullptr;
    int64_t bytes_transferred = 0;
    uint16_t retry_count = 0;
    uint16_t total_errors = 0;
    TickTimer elapsed_timer;
    int32_t elapsed_ticks = 0;
    uint8_t show_count = 0;
    uint16_t block_overhead = 20;
    TickTimer status_timer;
    bool force_display = false;
    uint16_t display_ticks = 91;
    TransferOpenHook open_hook = nullptr;
    TransferReadHook read_hook = nullptr;
    TransferCloseHook close_hook = nullptr;
    TypedFile file;
    uint8_t* file_buffer = nullptr;   // TRANSFER_FILE_BUFFER bytes, owned
    // File offsets. A position the receiver names is any 32-bit value, and
    // every sum with one stays exact in 64 bits.
    int64_t buf_start = 0, buf_end = 0, last_pos = 0, file_pos = 0, eof_pos = 0;
    bool eof_in_buffer = false;
    bool file_open = false;
};

struct ZmodemSender {
    // Framing.
    uint8_t tx_header[4] = {};
    uint8_t rx_type = 0;
    uint8_t rx_header[4] = {};
    bool use_crc32 = true;
    bool peer_crc32 = true;
    bool escape_controls = false;
    uint8_t last_sent = 0;
    uint32_t crc = 0;      // the frame being sent (from its encoding to its CRC bytes)
    uint32_t rx_crc = 0;   // the header being read: a ZACK may come between a subpacket's encoding and its sending
    uint8_t* escaped_buffer = nullptr;   // ZMODEM_ESCAPED_MAX bytes, owned
    uint16_t escaped_length = 0;
    uint8_t frame_end = 0;
    uint8_t hunt_state = 0;
    uint8_t hex_index = 0;
    uint8_t bin_index = 0;
    bool hex_pending = false;
    uint8_t hex_high = 0;
    bool zdle_pending = false;
    uint8_t can_count = 0;
    uint8_t attention[32] = {};

    // The sender.
    TransferRecord transfer;
    uint8_t mgmt_option = 5;
    bool resume = false;
    uint16_t final_ticks = 364;
    uint8_t state = 0;
    TickTimer header_timer;
    bool eof_reached = false;
    bool file_sent = false;
    uint16_t saved_status = 0;   // the run's status, carried from one step to the next
    uint16_t window_count = 0;
    bool timing = false;
    bool reduced = false;
    uint16_t good_blocks = 0;
    uint8_t* data_buffer = nullptr;   // ZMODEM_BLOCK_MAX bytes, owned
    uint16_t data_length = 0;
    uint16_t rx_buffer_size = 0;
    bool cancel_queued = false;   // the cancel sequence is in the output ring: the failure keeps it
    int32_t display_tick = -1;    // the clock tick of the last display update
    uint16_t ack_failures = 0;    // time-outs and damaged headers in a row while waiting for ZACK

    // The sliding window (zmodem_window.h).
    uint32_t window_size = 0;     // file data that may be unacknowledged; 0: no bound
    uint32_t window_now = 0;      // the bound in use: less after repositions, growing back with ZACKs
    int64_t acked_pos = 0;        // the receiver holds the data before this (its last ZACK or ZRPOS)
    int64_t ack_asked_pos = 0;    // the end of the last subpacket that asked for a ZACK
    int64_t last_rpos = -1;       // the position of the receiver's last ZRPOS for this file (-1: none)
    uint16_t rpos_repeats = 0;    // ZRPOS in a row not beyond the one before
};

// The states of zmodem_step.
enum ZmodemState : uint8_t {
    ZS_START = 0, ZS_WAIT_RINIT = 1, ZS_NEXT_FILE = 2, ZS_SEND_FILE = 3, ZS_WAIT_FILE_REPLY = 4,
    ZS_START_DATA = 5, ZS_READ_BLOCK = 6, ZS_SEND_BLOCK = 7, ZS_WAIT_ACK = 8, ZS_SEND_EOF = 9,
    ZS_DRAIN = 10, ZS_WAIT_EOF_REPLY = 11, ZS_SEND_FIN = 12, ZS_WAIT_FIN = 13, ZS_FAILURE = 14,
    ZS_FINISH = 15, ZS_DONE = 16,
};
