// The sender's sliding window: the subpackets that ask for a ZACK, the ZACKs
// recorded, the wait when the window is full (and when that wait times out),
// the bound against a slow line with and without a receiver's own buffer,
// the window's figures against what the caller holds, and the setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "machine/core/idle.h"
#include "support/scoped_env.h"
#include "transfer/transfer_fixture.h"
#include "transfer/zmodem_window.h"

namespace {

class ZmodemWindowTest : public TransferTest {
protected:
    // The sender for a file of n random bytes, with the window given.
    std::string make_file_sender(std::size_t n, uint32_t window, uint32_t seed) {
        const std::string bytes = random_bytes(n, seed);
        write_host_file("W.DAT", bytes);
        make_sender("C:\\W.DAT");
        sender->window_size = window;
        return bytes;
    }
    void expect_arrived(const std::string& bytes) {
        ASSERT_EQ(receiver->files.size(), 1u);
        EXPECT_TRUE(receiver->files[0].eof);
        EXPECT_TRUE(receiver->files[0].data == bytes);
        EXPECT_FALSE(receiver->bad_crc_seen);
    }
    // Indexes of the data subpackets (after the file information) that end with code.
    std::vector<std::size_t> blocks_ending(uint8_t code) const {
        std::vector<std::size_t> r;
        for (std::size_t i = 0; i < receiver->block_ends.size(); ++i)
            if (receiver->block_ends[i] == code) r.push_back(i);
        return r;
    }
};

TEST_F(ZmodemWindowTest, SubpacketsAskForAZackEvery8KiBAndEachZackIsRecorded) {
    struct Case {
        uint32_t window;
        std::vector<std::size_t> asking;   // the subpackets that end with ZCRCQ
        int64_t acked;                     // the last ZACK's position
    };
    // With 32 KiB the subpacket after each 8 KiB asks (every ninth); with
    // 8 KiB also the one after which no whole block would fit (every eighth).
    // Only the ZACKs let the sender go on past the first window.
    const Case cases[] = {
        {32768, {8, 17, 26, 35}, 36 * 1024},
        {8192, {7, 15, 23, 31, 39}, 40 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        next_case();
        const std::string bytes = make_file_sender(41000, c.window, 1);
        EXPECT_EQ(run_batch(), 0);
        expect_arrived(bytes);
        EXPECT_EQ(blocks_ending(ZCRCQ), c.asking);
        EXPECT_EQ(blocks_ending(ZCRCE), std::vector<std::size_t>{receiver->block_ends.size() - 1});
        EXPECT_EQ(blocks_ending(ZCRCG).size(), receiver->block_ends.size() - c.asking.size() - 1);
        EXPECT_EQ(sender->acked_pos, c.acked);
        EXPECT_EQ(sender->transfer.total_errors, 0);
        EXPECT_EQ(headers_of(ZDATA).size(), 1u);   // ZCRCQ keeps the frame going
    }
}

TEST_F(ZmodemWindowTest, NoWindowStreamsAsTheProtocolDoes) {
    const std::string bytes = make_file_sender(41000, 0, 2);
    EXPECT_EQ(run_batch(), 0);
    expect_arrived(bytes);
    EXPECT_TRUE(blocks_ending(ZCRCQ).empty());
}

TEST_F(ZmodemWindowTest, ASlowLineHoldsAtMostAWindowOfUnreceivedData) {
    struct Case {
        uint32_t window;
        uint16_t receiver_buffer;   // announced in ZRINIT; 0: none
        int64_t most;               // the most data sent and not yet at the receiver
    };
    const Case cases[] = {
        {0, 0, 60000},          // no bound: the whole file is on its way at once
        {32768, 0, 32768},
        {8192, 0, 8192},
        {32768, 4096, 4096},    // the receiver's buffer is the smaller bound
        {8192, 16384, 8192},    // the window is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " " << c.receiver_buffer);
        next_case();
        receiver->buffer_size = c.receiver_buffer;
        const std::string bytes = make_file_sender(60000, c.window, 3);
        line->pace(20000, clock().monotonic_ms());
        int64_t most = 0;
        const int hook = add_idle_hook([&] {
            if (receiver->files.empty()) return;
            most = std::max<int64_t>(most, sender->transfer.file_pos - receiver->position);
        });
        EXPECT_EQ(run_batch(), 0);
        remove_idle_hook(hook);
        expect_arrived(bytes);
        if (c.window == 0)
            EXPECT_EQ(most, c.most);
        else
            EXPECT_LE(most, c.most);
        EXPECT_GT(most, c.most / 2);   // the line is kept busy
    }
}

TEST_F(ZmodemWindowTest, ARepositionHalvesTheWindowAndTheZacksAfterItGrowItBack) {
    const std::string bytes = make_file_sender(120000, 32768, 7);
    line->pace(20000, clock().monotonic_ms());
    // The receiver loses the subpacket that ends past 20000 and asks for it again.
    bool asked = false;
    uint32_t restart = 0;
    receiver->before = [&](const Frame& f) {
        if (asked || f.kind != Frame::DATA || receiver->files.empty() || receiver->position + f.data.size() < 20000)
            return false;
        asked = true;
        restart = receiver->position;
        receiver->reposition_to(restart);
        return true;
    };
    // The most sent and not yet at the receiver: before the ZRPOS, and from
    // the sender's reposition (which counts an error) to the first ZACK after it.
    int64_t before = 0, after = 0;
    bool acked_since = false;
    const int hook = add_idle_hook([&] {
        if (receiver->files.empty()) return;
        const int64_t on_the_way = sender->transfer.file_pos - receiver->position;
        const bool repositioned = sender->transfer.total_errors > 0;
        if (repositioned && sender->acked_pos > restart) acked_since = true;
        if (!asked)
            before = std::max(before, on_the_way);
        else if (repositioned && !acked_since)
            after = std::max(after, on_the_way);
    });
    EXPECT_EQ(run_batch(), 0);
    remove_idle_hook(hook);
    expect_arrived(bytes);
    EXPECT_GT(before, 16384);
    EXPECT_GT(after, 8192);
    EXPECT_LE(after, 16384);
    EXPECT_EQ(sender->window_now, 32768u);   // grown back
}

TEST_F(ZmodemWindowTest, TransferredStaysWithinAWindowOfTheCallerAndTheTimeMovesEverySecond) {
    // 2000 bytes a second: each 8 KiB window takes four seconds to arrive.
    struct Update {
        int32_t sent;
        uint32_t caller_has;
        int32_t ticks;
    };
    static std::vector<Update> updates;
    static ScriptedReceiver* the_receiver;
    updates.clear();
    the_receiver = receiver.get();
    const std::string bytes = make_file_sender(20000, 8192, 4);
    line->pace(2000, clock().monotonic_ms());
    set_display_hook(*sender, [](ZmodemSender& z, bool starting, bool ending) {
        if (starting || ending || !z.timing) return;
        updates.push_back({sent_so_far(z), the_receiver->position, z.transfer.elapsed_ticks});
    });
    EXPECT_EQ(run_batch(), 0);
    expect_arrived(bytes);
    ASSERT_GT(updates.size(), 5u);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(updates[i].sent, static_cast<int64_t>(updates[i].caller_has) + 8192);
        if (i > 0) {
            EXPECT_LE(updates[i].ticks - updates[i - 1].ticks, 19);   // a second is 18.2 ticks
        }
    }
    EXPECT_GE(updates.back().ticks, 9 * 18);   // the updates follow the ten seconds of the transfer
}

TEST_F(ZmodemWindowTest, AWaitForTheWindowThatTimesOutEndsTheFrameAndAsksAgain) {
    // The receiver misses the first two requests (their ZACKs are lost).
    const std::string bytes = make_file_sender(30000, 8192, 5);
    sender->transfer.data_ticks = 18;
    int missed = 0;
    receiver->before = [&](const Frame& f) {
        if (f.kind != Frame::DATA || receiver->files.empty() || f.end != ZCRCQ || missed == 2) return false;
        ++missed;
        receiver->block_sizes.push_back(static_cast<uint16_t>(f.data.size()));
        receiver->block_ends.push_back(f.end);
        receiver->files.back().data += f.data;
        receiver->position += static_cast<uint32_t>(f.data.size());
        return true;   // taken, not answered
    };
    EXPECT_EQ(run_batch(), 0);
    expect_arrived(bytes);
    EXPECT_EQ(sender->transfer.total_errors, 2);
    // After each time-out: an empty ZCRCW that ends the frame and asks
    // again; its ZACK, then a new ZDATA where the data stood.
    const std::vector<Frame> zdata = headers_of(ZDATA);
    ASSERT_EQ(zdata.size(), 3u);
    EXPECT_EQ(zdata[1].position(), 8u * 1024);
    EXPECT_EQ(zdata[2].position(), 16u * 1024);
    const auto& frames = line->decoder.frames;
    for (int n : {1, 2}) {
        const auto at = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
            return f.kind == Frame::HEADER && f.type == ZDATA && f.position() == zdata[n].position();
        });
        ASSERT_NE(at, frames.end());
        EXPECT_EQ(at[-1].kind, Frame::DATA);
        EXPECT_EQ(at[-1].data.size(), 0u);
        EXPECT_EQ(at[-1].end, ZCRCW);
        EXPECT_EQ(at[-2].end, ZCRCQ);
    }
}

TEST_F(ZmodemWindowTest, AReceiverThatNeverAcksEndsTheRunAfterTwentyWaits) {
    clock().set_idle_step_ms(500);
    receiver->before = [&](const Frame& f) { return f.kind == Frame::DATA && !receiver->files.empty(); };
    make_file_sender(40000, 8192, 6);
    sender->transfer.data_ticks = 18;
    EXPECT_EQ(run_batch(), PST_TIMEOUT);
    // Each wait that ended without a ZACK counts; the 21st in a row ends the run.
    EXPECT_EQ(sender->transfer.total_errors, 21);
    EXPECT_GT(headers_of(ZDATA).size(), 5u);   // it asked again and again
    EXPECT_TRUE(headers_of(ZFIN).empty());
    // Nothing past the first window went out.
    uint64_t data = 0;
    for (const Frame& f : data_frames()) data += f.data.size();
    EXPECT_LE(data, 8192u + 30);   // and the file information
}

TEST_F(ZmodemWindowTest, TheSettingNamesTheWindow) {
    struct Case {
        const char* value;   // nullptr: unset
        uint32_t window;
    };
    for (const Case& c : {Case{nullptr, 32768}, Case{"0", 0}, Case{"8192", 8192}, Case{"65536", 65536},
                          Case{"1048576", 1048576}, Case{"0032768", 32768}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedEnv setting("VEXLOR_ZMODEM_WINDOW", c.value);
        EXPECT_EQ(zmodem_window_setting(), c.window);
        ZmodemSender* z = zmodem_create(&line->port, 0);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->window_size, c.window);
        zmodem_free(z);
    }
}

}  // namespace
