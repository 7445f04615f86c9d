// The sender's tests: a port driver whose far end is a scripted Zmodem
// receiver in the test (it decodes every frame the sender puts on the line
// and answers as the test says), a time-zone setting for one test, and the
// frame decoder itself.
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
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_sender.h"

// One thing the sender put on the line.
struct Frame {
    enum Kind { HEADER, DATA, CANCEL, RAW } kind = RAW;
    char format = 0;            // 'A', 'B' or 'C' for a header
    uint8_t type = 0;
    uint8_t bytes[4] = {};      // header data bytes 0..3
    std::string data;           // a subpacket's data, or raw bytes
    uint8_t end = 0;            // a subpacket's end code
    bool crc_ok = false;
    uint32_t position() const {
        return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
};

// Decodes the sender's byte stream into frames.
class FrameDecoder {
public:
    std::function<void(const Frame&)> on_frame;
    std::vector<Frame> frames;

    void feed(uint8_t b);
    // Emits raw bytes still held (the end of the stream).
    void finish() { flush_raw(); }
    // Looks for a header from here on, as a receiver does once it asked to reposition.
    void resync() {
        state_ = OUTSIDE;
        zdle_ = false;
    }

private:
    enum State { OUTSIDE, PAD, PAD_ZDLE, HEX, BIN, DATA, CRC } state_ = OUTSIDE;
    void emit(Frame f);
    void flush_raw();
    bool unescape(uint8_t b, uint8_t& out, bool& end);
    void header_done();
    std::string raw_;
    Frame cur_;
    std::string hex_;
    std::vector<uint8_t> bin_;
    bool zdle_ = false;
    bool skip_xon_ = false;   // after a hex header or a ZCRCW subpacket
    bool crc32_ = false;
    bool in_data_frame_ = false;
    uint32_t data_crc_ = 0;
    std::vector<uint8_t> crc_bytes_;
    int can_run_ = 0;
};

// A hex header as a receiver sends it.
std::string hex_header(uint8_t type, const uint8_t bytes[4]);
std::string hex_header(uint8_t type, uint32_t position_or_flags);
// ZRINIT with a buffer size and ZF0 flags.
std::string rinit_header(uint16_t buffer_size, uint8_t zf0);
// A binary CRC-32 header, escaped.
std::string bin32_header(uint8_t type, uint32_t position);

// The sender's port: bytes it sends go to the decoder at once (the output
// ring drains instantly unless the test holds it); bytes the receiver
// queues are read from the input.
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

    PortRecord port;
    FrameDecoder decoder;
    std::string sent;               // every byte transmitted
    std::deque<uint8_t> input;
    uint16_t queued = 0;            // bytes the test pretends are still in the output ring
    int output_flushes = 0;
    int input_flushes = 0;
    int breaks = 0;
    bool carrier = true;
};

// A receiver that behaves as rz does: ZRINIT for ZRQINIT, ZRPOS 0 for each
// file (or ZSKIP for the names in skip), collects the data at its positions,
// ZRINIT after ZEOF, ZFIN for ZFIN, ZACK for a ZCRCW subpacket when it gave
// a buffer size. Tests change its answers through the hooks.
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
};
