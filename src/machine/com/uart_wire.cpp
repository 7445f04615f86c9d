#include "machine/com/uart_wire.h"

#include <algorithm>
#include <cstring>

#include "machine/core/byte_ring.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"

namespace {

constexpr int RX_BACKOFF_FIRST = 256;     // entries before a line that had no more is read again
constexpr int RX_BACKOFF_MAX = 4096;      // entries between line reads while nothing comes
constexpr int TX_BACKOFF_MAX = 1024;      // entries between writes while the line takes nothing

}  // namespace

UartWire::UartWire(bool paced) : paced_(paced), rx_stage_(STAGE_CAPACITY), tx_stage_(STAGE_CAPACITY) {}

int64_t UartWire::now_us() { return clock_source().monotonic_ms() * 1000; }

// What was written out moves to the front when n more would not fit behind.
void UartWire::make_room(std::size_t n) {
    if (tx_len_ + n <= STAGE_CAPACITY || tx_pos_ == 0) return;
    std::memmove(tx_stage_.data(), tx_stage_.data() + tx_pos_, tx_len_ - tx_pos_);
    tx_len_ -= tx_pos_;
    tx_pos_ = 0;
}

// put with the stage too full behind: what was written out moves first.
std::size_t UartWire::put_more(const uint8_t* data, std::size_t n) {
    make_room(n);
    n = std::min(n, STAGE_CAPACITY - tx_len_);
    std::memcpy(tx_stage_.data() + tx_len_, data, n);
    tx_len_ += n;
    if (n > 0) sent();
    return n;
}

std::size_t UartWire::put(ByteRing& fifo) {
    if (paced_ && line_full()) return 0;   // the characters wait for the line's room, not their time
    make_room(fifo.count());
    std::size_t n = std::min(fifo.count(), STAGE_CAPACITY - tx_len_);
    if (paced_) n = tx_pace_.claim(now_us(), char_us_, n);
    if (n == 0) return 0;
    fifo.get(tx_stage_.data() + tx_len_, n);
    tx_len_ += n;
    sent();
    return n;
}

std::size_t UartWire::transmit_slots(std::size_t n) { return paced_ ? tx_pace_.claim(now_us(), char_us_, n) : n; }

std::size_t UartWire::take(ByteRing& fifo, std::size_t most) {
    std::size_t n = std::min({most, fifo.room(), rx_len_ - rx_pos_});
    if (paced_) n = rx_pace_.claim(now_us(), char_us_, n);
    fifo.put(rx_stage_.data() + rx_pos_, n);
    rx_pos_ += n;
    return n;
}

bool UartWire::flush() {
    if (tx_pos_ == tx_len_) return true;
    if (!line_) {
        tx_pos_ = tx_len_ = 0;
        return true;
    }
    tx_pos_ += line_->write(tx_stage_.data() + tx_pos_, tx_len_ - tx_pos_);
    tx_refused_ = tx_pos_ != tx_len_;
    if (!tx_refused_) {
        tx_pos_ = tx_len_ = 0;
        tx_backoff_ = 1;
        tx_retry_at_ = 0;
        return true;
    }
    tx_retry_at_ = machine_entries() + static_cast<uint64_t>(tx_backoff_);
    tx_backoff_ = std::min(tx_backoff_ * 2, TX_BACKOFF_MAX);
    return false;
}

bool UartWire::pace_over() const { return tx_pace_.next_us() <= now_us(); }

bool UartWire::send(uint64_t entry, bool host_io) {
    if (tx_len_ == tx_pos_) return false;
    const bool due = host_io || paced_ || piece_waiting() || entry >= tx_quiet_at_;
    if (!due || !(host_io || entry >= tx_retry_at_)) return false;
    flush();
    return true;
}

void UartWire::read_line() {
    const std::size_t n = line_ ? line_->read(rx_stage_.data(), STAGE_CAPACITY) : 0;
    rx_pos_ = 0;
    rx_len_ = n;
    if (n > 0) idle_wake();   // the caller's bytes are here: the next idle call must not sleep
    if (n == STAGE_CAPACITY) {
        // More may wait: the line is read again once these are taken.
        rx_backoff_ = RX_BACKOFF_FIRST;
        rx_read_at_ = 0;
        return;
    }
    // The line had no more for now (a key, the end of a burst): the next
    // look comes after a while, and later and later while nothing comes.
    if (n > 0) rx_backoff_ = RX_BACKOFF_FIRST;
    rx_read_at_ = machine_entries() + static_cast<uint64_t>(rx_backoff_);
    rx_backoff_ = std::min(rx_backoff_ * 2, RX_BACKOFF_MAX);
}

void UartWire::receive(uint64_t entry, bool host_io, bool after_sleep) {
    if (has_input()) return;
    // At an idle call the line is read after the sleep, where it has input.
    if (host_io ? after_sleep && idle_fd_ready(line_ ? line_->poll_fd() : -1) : entry >= rx_read_at_) read_line();
}

uint64_t UartWire::schedule(bool receiving, bool& urgent) const {
    uint64_t next = UINT64_MAX;
    if (tx_len_ > tx_pos_) {
        if (piece_waiting()) urgent = true;
        next = std::max(tx_quiet_at_, tx_retry_at_);
    }
    if (!has_input() && receiving) next = std::min(next, rx_read_at_);
    return next;
}

void UartWire::idle_waits(IdleWaits& w, bool receiving, bool chip_sending) const {
    if (!line_) return;
    if (!has_input() && receiving) w.input(line_->poll_fd());
    // Paced, the chip's characters wait for their time, not for room.
    if (tx_len_ > tx_pos_ || (chip_sending && !paced_)) w.output(line_->output_fd());
}
