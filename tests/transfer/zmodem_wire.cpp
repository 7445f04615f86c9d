/*
 * Turns a Zmodem byte stream into frames, and builds the header strings a peer would send. Bytes
 * enter through feed, which watches for a cancel run and hands the rest to step, a state machine
 * that moves from raw text through header detection to data subpackets and their CRCs. Finished
 * pieces leave through emit, both stored and passed to the callback. The builders at the end use
 * the same CRC and escaping conventions as the decoder, so their output can be fed back into it.
 */
#include "transfer/zmodem_wire.h"

#include <algorithm>

#include "transfer/crc.h"
#include "transfer/zmodem_protocol.h"

namespace {

// Inside FrameDecoder's members the name HEX means the State enumerator instead, so only the free
// functions can index this table by it.
constexpr char HEX[] = "0123456789abcdef";

// Runs the received check bytes, high byte first, through the same register as the data; an intact
// message leaves zero.
bool crc16_good(const std::vector<uint8_t>& covered, const std::vector<uint8_t>& check) {
    uint16_t c = 0;
    for (uint8_t b : covered) c = crc16_update(b, c);
    for (uint8_t b : check) c = crc16_update(b, c);
    c = crc16_update(0, crc16_update(0, c));
    return c == 0;
}

// The sender appends the complemented CRC low byte first, so running over data and check together
// ends at one fixed residue whatever the data was.
bool crc32_good(const std::vector<uint8_t>& covered, const std::vector<uint8_t>& check) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : covered) c = crc32_update(b, c);
    for (uint8_t b : check) c = crc32_update(b, c);
    return c == CRC32_RESIDUE;
}

int hex_digit(char c) {
    // The search stops before the terminating NUL, so a zero byte gives -1 and not 16.
    const char* p = std::find(HEX, HEX + 16, c);
    return p == HEX + 16 ? -1 : static_cast<int>(p - HEX);
}

}  // namespace

void FrameDecoder::emit(Frame f) {
    frames.push_back(f);
    // The callback gets a reference into the vector, good only until frames next grows.
    if (on_frame) on_frame(frames.back());
}

void FrameDecoder::flush_raw() {
    if (raw_.empty()) return;
    Frame f;
    f.kind = Frame::RAW;
    f.data = raw_;
    raw_.clear();
    emit(f);
}

// Returns false when b is a ZDLE that only announces the next byte; zdle_ carries that over to the
// next call. Otherwise out holds the decoded byte, and end is set if it is a subpacket end code
// and not data. Example: ZDLE 0x51 yields 0x11.
bool FrameDecoder::unescape(uint8_t b, uint8_t& out, bool& end) {
    end = false;
    if (zdle_) {
        zdle_ = false;
        if (b >= ZCRCE && b <= ZCRCW) {
            out = b;
            end = true;
        } else if (b == ZRUB0) {
            out = 0x7F;
        } else if (b == ZRUB1) {
            out = 0xFF;
        } else {
            out = static_cast<uint8_t>(b ^ 0x40);
        }
        return true;
    }
    if (b == ZDLE) {
        zdle_ = true;
        return false;
    }
    out = b;
    return true;
}

void FrameDecoder::header_done() {
    cur_.kind = Frame::HEADER;
    cur_.type = bin_[0];
    for (int i = 0; i < 4; ++i) cur_.bytes[i] = bin_[1 + i];
    const std::vector<uint8_t> covered(bin_.begin(), bin_.begin() + 5);
    const std::vector<uint8_t> check(bin_.begin() + 5, bin_.end());
    // A hex header leaves crc32_ as it was, so the format has to be checked too; hex and 'A'
    // headers carry two CRC bytes.
    cur_.crc_ok = crc32_ && cur_.format == 'C' ? crc32_good(covered, check) : crc16_good(covered, check);
    if (inside_frame_ && !cur_.crc_ok) {
        // Not a header: the subpacket's data after all.
        inside_frame_ = false;
        cur_ = before_header_;
        crc32_ = frame_crc32_;
        state_ = DATA;
        // The "*" is back in cur_.data, but its ZDLE was consumed before header_bytes_ began, so
        // the pending escape is set again by hand.
        zdle_ = true;
        // Without this flag the first replayed byte would match the header test in DATA again and
        // the replay would never end.
        replaying_ = true;
        for (char c : header_bytes_) step(static_cast<uint8_t>(c));
        replaying_ = false;
        return;
    }
    const Frame header = cur_;
    const bool starts_frame = header.format != 'B' && (header.type == ZDATA || header.type == ZFILE);
    // An embedded header such as ZNAK leaves in_data_frame_ alone and restores the frame's CRC
    // width, which its own format byte may have changed. A ZDATA or ZFILE replaces the running
    // frame.
    if (inside_frame_ && !starts_frame) {
        crc32_ = frame_crc32_;   // the frame goes on
    } else {
        in_data_frame_ = starts_frame;
        frame_crc32_ = crc32_;
    }
    inside_frame_ = false;
    skip_xon_ = header.format == 'B';
    state_ = in_data_frame_ ? DATA : OUTSIDE;
    cur_ = Frame{};
    cur_.kind = Frame::DATA;
    // Emitted last, from a copy, so that a callback calling resync() has the final say on the
    // state.
    emit(header);
}

void FrameDecoder::feed(uint8_t b) {
    // CAN and ZDLE are the same byte, so a single one must still reach step as an escape. The
    // second in a row emits one CANCEL, and further ones are swallowed.
    can_run_ = b == CAN ? can_run_ + 1 : 0;
    if (can_run_ >= 2) {
        if (can_run_ == 2) {
            raw_.clear();
            Frame f;
            f.kind = Frame::CANCEL;
            state_ = OUTSIDE;
            zdle_ = false;
            inside_frame_ = false;
            emit(f);
        }
        return;
    }
    step(b);
}

void FrameDecoder::step(uint8_t b) {
    switch (state_) {
        case OUTSIDE:
            if (b == ZPAD) {
                state_ = PAD;
            } else if (skip_xon_ && raw_.empty() && (b == 0x0D || b == 0x8A || b == XON)) {
                skip_xon_ = b != XON;
            } else {
                skip_xon_ = false;
                raw_ += static_cast<char>(b);
            }
            break;
        case PAD:
            // Another ZPAD keeps the state here, since hex headers open with two.
            if (b == ZDLE) {
                state_ = PAD_ZDLE;
            } else if (b != ZPAD) {
                raw_ += "*";
                raw_ += static_cast<char>(b);
                state_ = OUTSIDE;
            }
            break;
        case PAD_ZDLE:
            // Text before the header goes out first, keeping frames in wire order.
            flush_raw();
            cur_ = Frame{};
            cur_.format = static_cast<char>(b);
            bin_.clear();
            hex_.clear();
            zdle_ = false;
            if (b == ZBIN || b == ZBIN32) {
                crc32_ = b == ZBIN32;
                state_ = BIN;
            } else if (b == ZHEX) {
                state_ = HEX;
            } else {
                state_ = OUTSIDE;
            }
            break;
        case HEX:
            hex_ += static_cast<char>(b);
            // Fourteen digits are seven bytes: type, four data bytes and a CRC-16. A character
            // that isn't a lowercase hex digit counts as 0, and the CRC check decides.
            if (hex_.size() == 14) {
                for (int i = 0; i < 7; ++i) {
                    const int hi = hex_digit(hex_[2 * i]), lo = hex_digit(hex_[2 * i + 1]);
                    bin_.push_back(static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
                }
                header_done();
            }
            break;
        case BIN: {
            if (inside_frame_) header_bytes_ += static_cast<char>(b);
            uint8_t out = 0;
            bool end = false;
            if (!unescape(b, out, end)) break;
            bin_.push_back(out);
            // Type and four data bytes, plus four or two CRC bytes, counted after unescaping.
            if (bin_.size() == (crc32_ ? 9u : 7u)) header_done();
            break;
        }
        case DATA: {
            if (!replaying_ && zdle_ && cur_.data == "*" && (b == ZBIN || b == ZBIN32)) {
                before_header_ = cur_;
                header_bytes_.assign(1, static_cast<char>(b));
                cur_ = Frame{};
                cur_.format = static_cast<char>(b);
                bin_.clear();
                zdle_ = false;
                crc32_ = b == ZBIN32;
                inside_frame_ = true;
                state_ = BIN;
                break;
            }
            uint8_t out = 0;
            bool end = false;
            if (!unescape(b, out, end)) break;
            if (end) {
                cur_.end = out;
                crc_bytes_.clear();
                state_ = CRC;
            } else {
                cur_.data += static_cast<char>(out);
            }
            break;
        }
        case CRC: {
            uint8_t out = 0;
            bool end = false;
            if (!unescape(b, out, end)) break;
            crc_bytes_.push_back(out);
            if (crc_bytes_.size() == (crc32_ ? 4u : 2u)) {
                std::vector<uint8_t> covered(cur_.data.begin(), cur_.data.end());
                // The CRC covers the end code as well as the data.
                covered.push_back(cur_.end);
                cur_.crc_ok = crc32_ ? crc32_good(covered, crc_bytes_) : crc16_good(covered, crc_bytes_);
                Frame f = cur_;
                cur_ = Frame{};
                cur_.kind = Frame::DATA;
                // After the other end codes another subpacket follows directly, without a header.
                const bool frame_over = f.end == ZCRCE || f.end == ZCRCW;
                state_ = frame_over ? OUTSIDE : DATA;
                if (frame_over) in_data_frame_ = false;
                skip_xon_ = f.end == ZCRCW;
                emit(f);
            }
            break;
        }
    }
}

std::string hex_header(uint8_t type, const uint8_t bytes[4]) {
    // The literal is split because B is a hex digit and would otherwise join the \x18 escape.
    std::string s = "**\x18" "B";
    uint16_t c = 0;
    auto put = [&](uint8_t b) {
        s += HEX[b >> 4];
        s += HEX[b & 15];
    };
    put(type);
    c = crc16_update(type, c);
    for (int i = 0; i < 4; ++i) {
        put(bytes[i]);
        c = crc16_update(bytes[i], c);
    }
    c = crc16_update(0, crc16_update(0, c));
    put(static_cast<uint8_t>(c >> 8));
    put(static_cast<uint8_t>(c & 0xFF));
    s += "\r\n";
    return s;
}

std::string hex_header(uint8_t type, uint32_t value) {
    // Low byte first, the order Frame::position() reads back: 0x400 becomes 00 04 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return hex_header(type, bytes);
}

std::string rinit_header(uint16_t buffer_size, uint8_t zf0) {
    // The buffer size takes the first two bytes, low byte first, and the flags the last: 1024
    // gives 00 04 00 zf0.
    const uint8_t bytes[4] = {static_cast<uint8_t>(buffer_size), static_cast<uint8_t>(buffer_size >> 8), 0, zf0};
    return hex_header(ZRINIT, bytes);
}

namespace {

std::string escaped(const std::vector<uint8_t>& raw) {
    std::string s;
    for (uint8_t b : raw) {
        // These are ZDLE and the flow-control bytes, with and without the high bit, which a line
        // might act on or drop. Flipping bit 6 makes 0x11 into 0x51, and unescape flips it back.
        if (b == ZDLE || b == 0x10 || b == 0x11 || b == 0x13 || b == 0x90 || b == 0x91 || b == 0x93) {
            s += static_cast<char>(ZDLE);
            s += static_cast<char>(b ^ 0x40);
        } else {
            s += static_cast<char>(b);
        }
    }
    return s;
}

std::vector<uint8_t> type_and_position(uint8_t type, uint32_t position) {
    return {type, static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8),
            static_cast<uint8_t>(position >> 16), static_cast<uint8_t>(position >> 24)};
}

}  // namespace

std::string bin32_header(uint8_t type, uint32_t position) {
    std::vector<uint8_t> raw = type_and_position(type, position);
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : raw) c = crc32_update(b, c);
    c = ~c;
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<uint8_t>(c >> (8 * i)));
    // Escaping comes after the CRC is computed, so the CRC covers the plain bytes and is itself
    // escaped; the prefix must stay unescaped to be recognised.
    return "*\x18" "C" + escaped(raw);
}

std::string bin16_header(uint8_t type, uint32_t position) {
    std::vector<uint8_t> raw = type_and_position(type, position);
    uint16_t c = 0;
    for (uint8_t b : raw) c = crc16_update(b, c);
    c = crc16_update(0, crc16_update(0, c));
    // High byte first, unlike the CRC-32 above.
    raw.push_back(static_cast<uint8_t>(c >> 8));
    raw.push_back(static_cast<uint8_t>(c & 0xFF));
    return "*\x18" "A" + escaped(raw);
}
