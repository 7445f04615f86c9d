// The sender's port in the tests and the fuzz target: a stand-in driver
// whose far end decodes every frame the sender puts on the line and whose
// input is what the test queues as the receiver's answers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/stand_in_driver.h"
#include "transfer/zmodem_wire.h"

// The sender's port: bytes it sends go to the decoder at once (the output
// ring drains instantly unless the test holds it), or, on a paced line, at a
// rate by the stepped clock (what waits stands for the kernel's buffers and
// the network: flushing the output ring does not take it back); bytes the
// receiver queues are read from the input.
class ReceiverLine : public StandInDriver {
public:
    ReceiverLine();
    ~ReceiverLine() override;

    bool input_ready(PortRecord*) override;
    void receive_byte(PortRecord*, uint8_t& b) override;
    void transmit_byte(PortRecord*, uint8_t b) override;
    // A block is taken whole, as the bytes one by one; each block's count of
    // frames it completed is kept (unpaced).
    bool write_block(PortRecord*, const uint8_t* buffer, uint16_t length, uint16_t& taken) override;
    bool output_ready(PortRecord*) override { return true; }
    void start_transmitter(PortRecord*) override { port_status = 0; }
    void send_break(PortRecord*) override { ++breaks; }
    uint8_t read_modem_status(PortRecord*) override { return carrier ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR; }
    uint8_t read_line_status(PortRecord*) override { return LSR_TX_READY | LSR_TX_EMPTY; }
    void buffer_counts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used) override;
    void flush_buffers(PortRecord*, bool input, bool output) override;

    // The receiver's answer bytes.
    void reply(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
    // From now on the line carries bytes_per_second to the receiver.
    void pace(uint32_t bytes_per_second, int64_t now_ms);
    // On a paced line: hands the receiver what the line has carried by now.
    void carry(int64_t now_ms);

    PortRecord port;
    FrameDecoder decoder;
    std::string sent;               // every byte transmitted
    std::deque<uint8_t> input;
    uint16_t queued = 0;            // bytes the test pretends are still in the output ring
    int output_flushes = 0;
    int input_flushes = 0;
    int breaks = 0;
    std::vector<std::size_t> block_frames;   // frames each block completed
    bool carrier = true;
    std::deque<uint8_t> on_the_way;   // sent on a paced line, not yet at the receiver

private:
    uint32_t rate_ = 0;
    int64_t paced_since_ms_ = 0;
    uint64_t carried_ = 0;   // of what the line could carry since paced_since_ms_
};
