// The wire under a serial chip: what its transmitter sent, on the way to the
// host line, and what the line brought, on the way to its receiver. The chip
// puts the bytes it sends, takes the bytes it receives, and asks when the
// wire next has something to do; only the wire talks to the line's data.
//
// Sent bytes gather on a stage and go to the line in large pieces: at an
// idle call, once FLUSH_AT bytes wait, after QUIET_ENTRIES machine entries
// without a new byte, or at once on a paced line; a line that takes nothing
// is tried again after a growing number of entries. The line is read at idle
// calls where the sleep found input, and between them after a growing number
// of entries while nothing comes. Paced, each character takes its time at
// the programmed rate on the machine clock, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/com/line_pace.h"
#include "machine/core/cpu.h"

class ByteRing;
class IdleWaits;
class Line;

class UartWire {
public:
    static constexpr std::size_t STAGE_CAPACITY = 64 * 1024;   // bytes held on each side
    static constexpr std::size_t FLUSH_AT = 16 * 1024;         // sent bytes written out in pieces this large

    explicit UartWire(bool paced);

    void attach(Line* line) { line_ = line; }
    bool paced() const { return paced_; }
    // From now on characters take no time (the end of the program).
    void stop_pacing() { paced_ = false; }
    // The programmed bit rate (10 bits a character).
    void set_rate(uint32_t bps) { char_us_ = 10'000'000 / static_cast<int64_t>(bps ? bps : 1); }
    int64_t char_us() const { return char_us_; }
    static int64_t now_us();

    // put: sent bytes onto the stage, as far as it has room (not paced:
    // unpaced, every byte passes at once). Returns how many it took.
    // (Inline: a transmit interrupt's FIFO load comes here, 16 bytes each.)
    std::size_t put(const uint8_t* data, std::size_t n) {
        if (tx_len_ + n > STAGE_CAPACITY) [[unlikely]]
            return put_more(data, n);
        uint8_t* to = tx_stage_.data() + tx_len_;
        if (n == 16)
            std::memcpy(to, data, 16);
        else
            std::memcpy(to, data, n);
        tx_len_ += n;
        if (n > 0) sent();
        return n;
    }
    // The transmitter's FIFO onto the stage: what fits, paced the characters
    // whose time has come while the line takes bytes.
    std::size_t put(ByteRing& fifo);
    // How many of n characters the transmitter may start now (paced: whose
    // time has come), counted as sent; for a chip that sends to itself.
    std::size_t transmit_slots(std::size_t n);
    bool has_room() const { return tx_len_ < STAGE_CAPACITY || tx_pos_ > 0; }

    // take: received bytes into the receiver's FIFO, at most `most`, paced
    // those whose time has come. Returns how many.
    std::size_t take(ByteRing& fifo, std::size_t most);
    bool has_input() const { return rx_pos_ < rx_len_; }

    // The host I/O that is due at machine entry `entry` (host_io: an idle
    // call, which writes out what was sent and, after its sleep, reads the
    // line where the sleep found input). receiving: the chip takes input.
    // send returns whether it wrote to the line.
    bool send(uint64_t entry, bool host_io);
    void receive(uint64_t entry, bool host_io, bool after_sleep);
    // schedule: the machine entry at which the wire next has something to
    // do (UINT64_MAX: nothing); sets urgent when it should be at the next.
    uint64_t schedule(bool receiving, bool& urgent) const;
    // The entry by which gathered output goes out unless more comes.
    uint64_t quiet_at() const { return tx_quiet_at_; }
    // A full piece waits: it should go at the next entry.
    bool piece_waiting() const { return tx_len_ - tx_pos_ >= FLUSH_AT; }
    // What must end an idle sleep for the wire: the line's input when the
    // chip takes it, room while bytes wait to go (also the chip's, sending,
    // unless paced: those wait for their time).
    void idle_waits(IdleWaits& w, bool receiving, bool chip_sending) const;
    int64_t next_transmit_us() const { return tx_pace_.next_us(); }
    int64_t transmit_wake_ms() const { return tx_pace_.wake_ms(now_us()); }
    int64_t next_receive_us() const { return rx_pace_.next_us(); }

    // Hands everything staged to the line, as far as it takes it; true when
    // nothing is left.
    bool flush();
    bool staged() const { return tx_pos_ < tx_len_; }
    // The line took less than the last write offered, and bytes wait.
    bool line_full() const { return tx_refused_ && staged(); }
    // Nothing staged, and paced, the last character's time is over.
    bool all_sent() const { return tx_pos_ == tx_len_ && (!paced_ || pace_over()); }

    // Tests: the next pump reads the line.
    void read_soon() {
        rx_read_at_ = 0;
        rx_backoff_ = 1;
    }

private:
    void make_room(std::size_t n);
    std::size_t put_more(const uint8_t* data, std::size_t n);
    bool pace_over() const;
    void sent() { tx_quiet_at_ = machine_entries() + QUIET_ENTRIES; }
    static constexpr int QUIET_ENTRIES = 1024;   // gathered output goes after this many entries without a new byte
    void read_line();

    Line* line_ = nullptr;
    bool paced_;
    int64_t char_us_ = 10'000'000 / 115200;

    std::vector<uint8_t> rx_stage_, tx_stage_;
    std::size_t rx_pos_ = 0, rx_len_ = 0;
    std::size_t tx_pos_ = 0, tx_len_ = 0;
    // Counted in machine entries.
    uint64_t rx_read_at_ = 0, tx_quiet_at_ = 0, tx_retry_at_ = 0;
    int rx_backoff_ = 1, tx_backoff_ = 1;
    bool tx_refused_ = false;

    LinePace tx_pace_, rx_pace_;
};
