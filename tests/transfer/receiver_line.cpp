/*
 * Plays both the port and the far end of the line for the file sender. Without a rate, each
 * transmitted byte reaches the frame decoder within the call; after pace, bytes wait in on_the_way
 * until carry releases them by the clock passed in.
 */
#include "transfer/receiver_line.h"

#include <algorithm>

namespace {

constexpr uint16_t RING = 5000;

}  // namespace

ReceiverLine::ReceiverLine() {
    port_record_defaults(&port, nullptr);
    port.in_size = port.out_size = RING;
    port.buffered_output = true;
    port.direct_buffers = false;
    port.baud = 2400;
    port.modem_control = MCR_DTR | MCR_RTS;
}

ReceiverLine::~ReceiverLine() = default;

bool ReceiverLine::input_ready(PortRecord*) {
    port_status = 0;
    return !input.empty();
}

// On empty input b keeps its old value, so the caller has to look at port_status.
void ReceiverLine::receive_byte(PortRecord*, uint8_t& b) {
    if (input.empty()) {
        port_status = PST_NO_DATA;
        return;
    }
    b = input.front();
    input.pop_front();
    port_status = 0;
}

void ReceiverLine::transmit_byte(PortRecord*, uint8_t b) {
    sent += static_cast<char>(b);
    port_status = 0;
    if (rate_ > 0)
        on_the_way.push_back(b);
    else
        decoder.feed(b);
}

bool ReceiverLine::write_block(PortRecord* p, const uint8_t* buffer, uint16_t length, uint16_t& taken) {
    const std::size_t frames = decoder.frames.size();
    for (uint16_t i = 0; i < length; ++i) transmit_byte(p, buffer[i]);
    taken = length;
    // On a paced line the decoder has seen nothing of the block yet, so a count would mean
    // nothing.
    if (rate_ == 0) block_frames.push_back(decoder.frames.size() - frames);
    return true;
}

// Bytes already waiting stay queued; with a rate of 0 carry no longer moves them.
void ReceiverLine::pace(uint32_t bytes_per_second, int64_t now_ms) {
    rate_ = bytes_per_second;
    paced_since_ms_ = now_ms;
    carried_ = 0;
}

void ReceiverLine::carry(int64_t now_ms) {
    if (rate_ == 0) return;
    // The total is reckoned from the start of pacing, so rounding does not add up over calls: 2400
    // bytes a second gives 1200 after 500 ms. now_ms must not lie before that start.
    const uint64_t due = static_cast<uint64_t>(now_ms - paced_since_ms_) * rate_ / 1000;
    while (carried_ < due && !on_the_way.empty()) {
        const uint8_t b = on_the_way.front();
        on_the_way.pop_front();
        ++carried_;
        decoder.feed(b);
    }
    // An idle line does not save up what it could have carried.
    if (on_the_way.empty()) carried_ = due;
}

void ReceiverLine::buffer_counts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                                 uint16_t& out_used) {
    // The input deque has no limit of its own, so the count is capped to keep in_free from
    // wrapping; queued must stay within RING for the same reason.
    in_used = static_cast<uint16_t>(std::min<std::size_t>(input.size(), RING));
    in_free = static_cast<uint16_t>(RING - in_used);
    out_used = queued;
    out_free = static_cast<uint16_t>(RING - queued);
    port_status = 0;
}

void ReceiverLine::flush_buffers(PortRecord*, bool in, bool out) {
    if (in) {
        ++input_flushes;
        input.clear();
    }
    if (out) {
        ++output_flushes;
        queued = 0;
    }
    port_status = 0;
}
