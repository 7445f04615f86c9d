/*
 * Plays the far end of a Zmodem send. Each frame the line's decoder completes goes to the scripted
 * receiver, which offers it to the test's hook, then stores file data at the current position and
 * replies over the same line. The fixture builds line and receiver as a pair, carries bytes from
 * an idle hook, and picks decoded frames out for checking. A sender is made on the line's port, so
 * the line must exist first and outlive it.
 */
#include "transfer/transfer_fixture.h"

#include <algorithm>

#include "call/door_state.h"
#include "machine/core/idle.h"
#include "serial/kit_state.h"

ScriptedReceiver::ScriptedReceiver(ReceiverLine& l) : line(l) {
    // The callback holds a raw this, so the line must not decode frames once the receiver is gone.
    line.decoder.on_frame = [this](const Frame& f) { on_frame(f); };
}

void ScriptedReceiver::on_frame(const Frame& f) {
    if (before && before(f)) {
        // A hook that answers the file information itself has used it up; with the flag left set,
        // the first block of data would be taken for another file's information.
        if (f.kind == Frame::DATA) in_file_info_ = false;
        return;
    }
    if (f.kind == Frame::HEADER) {
        switch (f.type) {
            case ZRQINIT:
                if (answer_rqinit) line.reply(rinit_header(buffer_size, flags));
                break;
            // No answer yet: the name that decides between ZSKIP and ZRPOS comes in the data
            // subpacket that follows.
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
        // replace throws when its start is past the end, so the string grows first. A block of
        // 1024 at 2048 in a string of 1024 makes it 3072 long, with zeros in the gap.
        if (d.size() < position + f.data.size()) d.resize(position + f.data.size());
        d.replace(position, f.data.size(), f.data);
    }
    position += static_cast<uint32_t>(f.data.size());
    if (f.end == ZCRCW || f.end == ZCRCQ) line.reply(hex_header(ZACK, position));
}

void TransferTest::SetUp() {
    MachineTest::SetUp();
    reset_kit_state();
    clock().set_idle_step_ms(10);
    line = std::make_unique<ReceiverLine>();
    receiver = std::make_unique<ScriptedReceiver>(*line);
    // The hook looks up line on each call, so next_case can replace the line without adding the
    // hook again.
    carry_hook_ = add_idle_hook([this] { line->carry(clock().monotonic_ms()); });
}

void TransferTest::TearDown() {
    remove_idle_hook(carry_hook_);
    zmodem_free(sender);
    receiver.reset();
    line.reset();
    reset_kit_state();
    MachineTest::TearDown();
}

void TransferTest::next_case() {
    zmodem_free(sender);
    receiver.reset();
    line.reset();   // gives the driver table back first
    line = std::make_unique<ReceiverLine>();
    receiver = std::make_unique<ScriptedReceiver>(*line);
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
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    return s;
}
