/*
 * Joins two ends in one process through a shared wire that holds two byte rings, the DTR and RTS
 * each end drives, break counters and settings. An end keeps what it drives at index side_ and
 * sends to 1 - side_, so one end's write is the other's read and its DTR is the other's carrier.
 * The mutex guards all of this but the change counter, which is atomic so that it can be watched
 * without the lock.
 */
#include "machine/lines/line_loopback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "machine/core/byte_ring.h"

struct LoopbackWire {
    explicit LoopbackWire(std::size_t capacity) : to{ByteRing(capacity), ByteRing(capacity)} {}
    mutable std::mutex m;
    std::condition_variable taken;   // a side read: the other has room again
    ByteRing to[2];            // to[s]: bytes waiting for side s
    // Both ends start with DTR and RTS up, so dcd() and cts() are true on a fresh pair.
    bool dtr[2] = {true, true};
    bool rts[2] = {true, true};
    int breaks_pending[2] = {0, 0};   // breaks waiting to be taken by side s
    int breaks_sent[2] = {0, 0};
    LineSettings settings[2];
    std::atomic<uint64_t> signal_changes{0};   // DTR or RTS of either side changed
};

LoopbackLine::LoopbackLine(std::shared_ptr<LoopbackWire> wire, int side) : wire_(std::move(wire)), side_(side) {}

std::size_t LoopbackLine::read(uint8_t* buf, std::size_t n) {
    std::size_t got;
    {
        std::lock_guard lock(wire_->m);
        got = wire_->to[side_].get(buf, n);
    }
    // A read that got nothing freed no room, so it wakes nobody.
    if (got > 0) wire_->taken.notify_all();
    return got;
}

// Watches the ring the other end reads from. The mutex is released during the sleep, or read()
// could not empty the ring; the test runs again after each wake because a read may take just part
// of the bytes.
void LoopbackLine::drain(int max_ms) {
    std::unique_lock lock(wire_->m);
    const ByteRing& out = wire_->to[1 - side_];
    wire_->taken.wait_for(lock, std::chrono::milliseconds(max_ms), [&] { return out.empty(); });
}

std::size_t LoopbackLine::write(const uint8_t* buf, std::size_t n) {
    std::lock_guard lock(wire_->m);
    return wire_->to[1 - side_].put(buf, n);
}

std::size_t LoopbackLine::available() {
    std::lock_guard lock(wire_->m);
    return wire_->to[side_].count();
}

std::size_t LoopbackLine::space() const {
    std::lock_guard lock(wire_->m);
    return wire_->to[1 - side_].room();
}

void LoopbackLine::set_dtr(bool on) {
    std::lock_guard lock(wire_->m);
    // Counts real changes only: switching DTR on twice from off adds one.
    if (wire_->dtr[side_] != on) ++wire_->signal_changes;
    wire_->dtr[side_] = on;
}

void LoopbackLine::set_rts(bool on) {
    std::lock_guard lock(wire_->m);
    if (wire_->rts[side_] != on) ++wire_->signal_changes;
    wire_->rts[side_] = on;
}

const std::atomic<uint64_t>* LoopbackLine::modem_changes() const { return &wire_->signal_changes; }

void LoopbackLine::send_break(int) {
    std::lock_guard lock(wire_->m);
    ++wire_->breaks_sent[side_];
    ++wire_->breaks_pending[1 - side_];
}

// Takes one break per call: after two send_break() calls at the other end it returns true twice,
// then false.
bool LoopbackLine::take_break() {
    std::lock_guard lock(wire_->m);
    if (wire_->breaks_pending[side_] == 0) return false;
    --wire_->breaks_pending[side_];
    return true;
}

bool LoopbackLine::dcd() {
    std::lock_guard lock(wire_->m);
    return wire_->dtr[1 - side_];
}

bool LoopbackLine::cts() {
    std::lock_guard lock(wire_->m);
    return wire_->rts[1 - side_];
}

void LoopbackLine::set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) {
    std::lock_guard lock(wire_->m);
    wire_->settings[side_] = LineSettings{bps, parity, data_bits, stop_bits};
}

bool LoopbackLine::dtr() const {
    std::lock_guard lock(wire_->m);
    return wire_->dtr[side_];
}

bool LoopbackLine::rts() const {
    std::lock_guard lock(wire_->m);
    return wire_->rts[side_];
}

int LoopbackLine::breaks_sent() const {
    std::lock_guard lock(wire_->m);
    return wire_->breaks_sent[side_];
}

LineSettings LoopbackLine::settings() const {
    std::lock_guard lock(wire_->m);
    return wire_->settings[side_];
}

std::string LoopbackLine::describe() const { return side_ == 0 ? "loopback A" : "loopback B"; }

std::pair<std::unique_ptr<Line>, std::unique_ptr<Line>> loopback_pair(std::size_t capacity) {
    auto wire = std::make_shared<LoopbackWire>(capacity);
    return {std::make_unique<LoopbackLine>(wire, 0), std::make_unique<LoopbackLine>(wire, 1)};
}
