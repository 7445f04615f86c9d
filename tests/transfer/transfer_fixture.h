// The sender's tests: a port driver whose far end is a scripted Zmodem
// receiver in the test (it decodes every frame the sender puts on the line
// and answers as the test says), and the machine under them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call/door_state.h"
#include "machine/core/clock.h"
#include "serial/port.h"
#include "serial/stand_in_driver.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"
#include "transfer/crc.h"
#include "transfer/zmodem_wire.h"
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_sender.h"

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
    bool carrier = true;
    std::deque<uint8_t> on_the_way;   // sent on a paced line, not yet at the receiver

private:
    uint32_t rate_ = 0;
    int64_t paced_since_ms_ = 0;
    uint64_t carried_ = 0;   // of what the line could carry since paced_since_ms_
};

// A receiver that behaves as rz does: ZRINIT for ZRQINIT, ZRPOS 0 for each
// file (or ZSKIP for the names in skip), collects the data at its positions,
// ZRINIT after ZEOF, ZFIN for ZFIN, ZACK for a ZCRCW subpacket when it gave
// a buffer size and for every ZCRCQ subpacket. Tests change its answers
// through the hooks.
struct ScriptedReceiver {
    explicit ScriptedReceiver(ReceiverLine& line);

    ReceiverLine& line;
    uint16_t buffer_size = 0;
    uint8_t flags = ZRINIT_CANFC32;
    std::vector<std::string> skip;          // file names answered with ZSKIP
    bool answer_rqinit = true;
    // Called for every frame before the standard answer; true: answered.
    std::function<bool(const Frame&)> before;

    struct File {
        std::string info;
        std::string data;
        bool eof = false;
        uint32_t eof_position = 0;
    };
    std::vector<File> files;
    // Asks the sender to go on from position (drops what it sent after).
    void reposition_to(uint32_t pos) {
        line.decoder.resync();
        line.reply(hex_header(ZRPOS, pos));
    }
    std::vector<uint16_t> block_sizes;      // data length of every subpacket
    std::vector<uint8_t> block_ends;
    uint32_t position = 0;                  // where the next data goes
    bool bad_crc_seen = false;

private:
    void on_frame(const Frame& f);
    bool in_file_info_ = false;
};

// A machine with a ReceiverLine under a sender, files in drive C:.
class TransferTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A sender for the line's port with no window; fails the test when it cannot be made.
    ZmodemSender& make_sender(const std::string& mask);
    // The batch run to its end; returns the final status (modulo the class).
    uint16_t run_batch();

    // Headers of the given type the sender sent, in order.
    std::vector<Frame> headers_of(uint8_t type) const;
    std::vector<Frame> data_frames() const;
    std::string random_bytes(std::size_t n, uint32_t seed) const;

    std::unique_ptr<ReceiverLine> line;
    std::unique_ptr<ScriptedReceiver> receiver;
    ZmodemSender* sender = nullptr;

private:
    int carry_hook_ = -1;
};
