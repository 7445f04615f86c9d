#include "transfer/transfer_fixture.h"

#include <algorithm>

#include "call/door_state.h"
#include "serial/kit_state.h"

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr uint16_t RING = 5000;

bool crc16_good(const std::vector<uint8_t>& covered, const std::vector<uint8_t>& check) {
    uint16_t c = 0;
    for (uint8_t b : covered) c = crc16_update(b, c);
    for (uint8_t b : check) c = crc16_update(b, c);
    c = crc16_update(0, crc16_update(0, c));
    return c == 0;
}

bool crc32_good(const std::vector<uint8_t>& covered, const std::vector<uint8_t>& check) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : covered) c = crc32_update(b, c);
    for (uint8_t b : check) c = crc32_update(b, c);
    return c == CRC32_RESIDUE;
}

int hex_digit(char c) {
    const char* p = std::find(HEX, HEX + 16, c);
    return p == HEX + 16 ? -1 : static_cast<int>(p - HEX);
}

}  // namespace

void FrameDecoder::emit(Frame f) {
    frames.push_back(f);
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
    cur_.crc_ok = crc32_ && cur_.format == 'C' ? crc32_good(covered, check) : crc16_good(covered, check);
    const Frame header = cur_;
    in_data_frame_ = header.format != 'B' && (header.type == ZDATA || header.type == ZFILE);
    skip_xon_ = header.format == 'B';
    state_ = in_data_frame_ ? DATA : OUTSIDE;
    cur_ = Frame{};
    cur_.kind = Frame::DATA;
    emit(header);
}

void FrameDecoder::feed(uint8_t b) {
    can_run_ = b == CAN ? can_run_ + 1 : 0;
    if (can_run_ >= 2) {
        if (can_run_ == 2) {
            raw_.clear();
            Frame f;
            f.kind = Frame::CANCEL;
            state_ = OUTSIDE;
            zdle_ = false;
            emit(f);
        }
        return;
    }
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
            if (b == ZDLE) {
                state_ = PAD_ZDLE;
            } else if (b != ZPAD) {
                raw_ += "*";
                raw_ += static_cast<char>(b);
                state_ = OUTSIDE;
            }
            break;
        case PAD_ZDLE:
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
            if (hex_.size() == 14) {
                for (int i = 0; i < 7; ++i) {
                    const int hi = hex_digit(hex_[2 * i]), lo = hex_digit(hex_[2 * i + 1]);
                    bin_.push_back(static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
                }
                header_done();
            }
            break;
        case BIN: {
            uint8_t out = 0;
            bool end = false;
            if (!unescape(b, out, end)) break;
            bin_.push_back(out);
            if (bin_.size() == (crc32_ ? 9u : 7u)) header_done();
            break;
        }
        case DATA: {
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
                covered.push_back(cur_.end);
                cur_.crc_ok = crc32_ ? crc32_good(covered, crc_bytes_) : crc16_good(covered, crc_bytes_);
                Frame f = cur_;
                cur_ = Frame{};
                cur_.kind = Frame::DATA;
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
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return hex_header(type, bytes);
}

std::string rinit_header(uint16_t buffer_size, uint8_t zf0) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(buffer_size), static_cast<uint8_t>(buffer_size >> 8), 0, zf0};
    return hex_header(ZRINIT, bytes);
}

std::string bin32_header(uint8_t type, uint32_t position) {
    std::string s = "*\x18" "C";
    uint32_t c = 0xFFFFFFFF;
    std::vector<uint8_t> raw = {type, static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8),
                                static_cast<uint8_t>(position >> 16), static_cast<uint8_t>(position >> 24)};
    for (uint8_t b : raw) c = crc32_update(b, c);
    c = ~c;
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<uint8_t>(c >> (8 * i)));
    for (uint8_t b : raw) {
        if (b == ZDLE || b == 0x10 || b == 0x11 || b == 0x13 || b == 0x90 || b == 0x91 || b == 0x93) {
            s += static_cast<char>(ZDLE);
            s += static_cast<char>(b ^ 0x40);
        } else {
            s += static_cast<char>(b);
        }
    }
    return s;
}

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
    decoder.feed(b);
}

void ReceiverLine::buffer_counts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                                 uint16_t& out_used) {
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

ScriptedReceiver::ScriptedReceiver(ReceiverLine& l) : line(l) {
    line.decoder.on_frame = [this](const Frame& f) { on_frame(f); };
}

void ScriptedReceiver::on_frame(const Frame& f) {
    if (before && before(f)) {
        if (f.kind == Frame::DATA) in_file_info_ = false;
        return;
    }
    if (f.kind == Frame::HEADER) {
        switch (f.type) {
            case ZRQINIT:
                if (answer_rqinit) line.reply(rinit_header(buffer_size, flags));
                break;
            case ZFILE: in_file_info_ = true; break;
            case ZDATA: position = f.position(); break;
            case ZEOF:
                if (!files.empty()) {
                    files.back().eof = true;
                    files.back().eof_position = f.position();
                }
                line.reply(rinit_header(buffer_size, flags));
                break;
            case ZFIN: line.reply(hex_header(ZFIN, 0u)); break;
            default: break;
        }
        return;
    }
    if (f.kind != Frame::DATA) return;
    if (!f.crc_ok) bad_crc_seen = true;
    if (in_file_info_) {
        in_file_info_ = false;
        files.push_back(File{f.data, "", false, 0});
        const std::string name = f.data.substr(0, f.data.find('\0'));
        if (std::find(skip.begin(), skip.end(), name) != skip.end())
            line.reply(hex_header(ZSKIP, 0u));
        else
            line.reply(hex_header(ZRPOS, 0u));
        position = 0;
        return;
    }
    block_sizes.push_back(static_cast<uint16_t>(f.data.size()));
    block_ends.push_back(f.end);
    if (!files.empty()) {
        std::string& d = files.back().data;
        if (d.size() < position + f.data.size()) d.resize(position + f.data.size());
        d.replace(position, f.data.size(), f.data);
    }
    position += static_cast<uint32_t>(f.data.size());
    if (f.end == ZCRCW) line.reply(hex_header(ZACK, position));
}

void TransferTest::SetUp() {
    MachineTest::SetUp();
    reset_kit_state();
    clock().set_idle_step_ms(10);
    line = std::make_unique<ReceiverLine>();
    receiver = std::make_unique<ScriptedReceiver>(*line);
}

void TransferTest::TearDown() {
    zmodem_free(sender);
    receiver.reset();
    line.reset();
    reset_kit_state();
    MachineTest::TearDown();
}

ZmodemSender& TransferTest::make_sender(const std::string& mask) {
    sender = zmodem_create(&line->port, 0);
    EXPECT_NE(sender, nullptr);
    EXPECT_EQ(port_status, 0);
    set_file_mask(*sender, PString(mask));
    return *sender;
}

uint16_t TransferTest::run_batch() {
    zmodem_run(*sender);
    line->decoder.finish();
    return static_cast<uint16_t>(port_status % PST_CLASS_ERROR);
}

std::vector<Frame> TransferTest::headers_of(uint8_t type) const {
    std::vector<Frame> r;
    for (const Frame& f : line->decoder.frames)
        if (f.kind == Frame::HEADER && f.type == type) r.push_back(f);
    return r;
}

std::vector<Frame> TransferTest::data_frames() const {
    std::vector<Frame> r;
    for (const Frame& f : line->decoder.frames)
        if (f.kind == Frame::DATA) r.push_back(f);
    return r;
}

std::string TransferTest::random_bytes(std::size_t n, uint32_t seed) const {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}
