// The receiver's side of the Zmodem wire, for the tests and the fuzz
// target: a decoder of everything the sender puts on the line (headers,
// data subpackets with their CRCs checked, the cancel sequence, raw bytes)
// and the headers a receiver sends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    void step(uint8_t b);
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
    // A binary header may stand between two subpackets of a frame (a ZNAK
    // the sender sends while its data waits): "*" ZDLE and a format byte
    // where a subpacket starts are read as one, and the frame goes on after
    // it. When the sender escapes control characters those bytes may be
    // data too: a header whose CRC fails is read again as the data it was.
    bool inside_frame_ = false;
    bool frame_crc32_ = false;
    Frame before_header_;            // the subpacket the header interrupted
    std::string header_bytes_;       // as they came
    bool replaying_ = false;
    uint32_t data_crc_ = 0;
    std::vector<uint8_t> crc_bytes_;
    int can_run_ = 0;
};

// A hex header as a receiver sends it.
std::string hex_header(uint8_t type, const uint8_t bytes[4]);
std::string hex_header(uint8_t type, uint32_t position_or_flags);
// ZRINIT with a buffer size and ZF0 flags.
std::string rinit_header(uint16_t buffer_size, uint8_t zf0);
// A binary header with CRC-32 or CRC-16, escaped.
std::string bin32_header(uint8_t type, uint32_t position);
std::string bin16_header(uint8_t type, uint32_t position);
