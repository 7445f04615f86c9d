#include "transfer/transfer_fixture.h"

#include <algorithm>

#include "call/door_state.h"
#include "machine/core/idle.h"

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

void ReceiverLine::pace(uint32_t bytes_per_second, int64_t now_ms) {
    rate_ = bytes_per_second;
    paced_since_ms_ = now_ms;
    carried_ = 0;
}

void ReceiverLine::carry(int64_t now_ms) {
    if (rate_ == 0) return;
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
    if (!files.empty() && !f.data.empty()) {
        std::string& d = files.back().data;
        if (d.size() < position + f.data.size()) d.resize(position + f.data.size());
        d.replace(position, f.data.size(), f.data);
    }
    position += static_cast<uint32_t>(f.data.size());
    if (f.end == ZCRCW || f.end == ZCRCQ) line.reply(hex_header(ZACK, position));
}

void TransferTest::SetUp() {
    MachineTest::SetUp();
    reset_door_state();
    clock().set_idle_step_ms(10);
    line = std::make_unique<ReceiverLine>();
    receiver = std::make_unique<ScriptedReceiver>(*line);
    carry_hook_ = add_idle_hook([this] { line->carry(clock().monotonic_ms()); });
}

void TransferTest::TearDown() {
    remove_idle_hook(carry_hook_);
    zmodem_free(sender);
    receiver.reset();
    line.reset();
    reset_door_state();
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
