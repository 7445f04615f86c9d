// A receiver that lies: positions anywhere in the 32-bit range, past the end
// of the file and of what a signed number holds, and ZRPOS at one place
// over and over. The door answers each as the protocol says, reads nothing
// outside its buffers, and ends a send that gets nowhere.
#include <gtest/gtest.h>

#include <algorithm>

#include "transfer/transfer_fixture.h"

namespace {

constexpr uint32_t FILE_SIZE = 12345;

class LyingReceiverTest : public TransferTest {
protected:
    // The frames from the ZDATA header at position on.
    std::vector<Frame> frames_from_zdata_at(uint32_t position) const {
        const auto& frames = line->decoder.frames;
        const auto at = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
            return f.kind == Frame::HEADER && f.type == ZDATA && f.position() == position;
        });
        return std::vector<Frame>(at, frames.end());
    }
};

TEST_F(LyingReceiverTest, APositionPastTheEndIsAnsweredThereWithAnEmptySubpacketThenZeof) {
    enum When { AFTER_ZFILE, MID_FILE, AFTER_ZEOF };
    const uint32_t positions[] = {FILE_SIZE, FILE_SIZE + 1, 0x7FFFE000, 0x7FFFFE00, 0x7FFFFFFF,
                                  0x80000000, 0xFFFFE000, 0xFFFFFFFF};
    const std::string bytes = random_bytes(FILE_SIZE, 20);
    for (When when : {AFTER_ZFILE, MID_FILE, AFTER_ZEOF}) {
        for (uint32_t position : positions) {
            SCOPED_TRACE(testing::Message() << "case " << when << " position " << std::hex << position);
            next_case();
            write_host_file("LIE.DAT", bytes);
            bool lied = false;
            receiver->before = [&](const Frame& f) {
                if (lied) return false;
                const bool info = f.kind == Frame::DATA && receiver->files.empty();
                const bool third_block = f.kind == Frame::DATA && receiver->block_sizes.size() == 2;
                const bool eof = f.kind == Frame::HEADER && f.type == ZEOF;
                if ((when == AFTER_ZFILE && info) || (when == MID_FILE && third_block) || (when == AFTER_ZEOF && eof)) {
                    if (info) receiver->files.push_back({f.data, "", false, 0});
                    lied = true;
                    receiver->reposition_to(position);
                    return true;
                }
                return false;
            };
            make_sender("C:\\LIE.DAT");
            EXPECT_EQ(run_batch(), 0);
            EXPECT_TRUE(lied);
            const std::vector<Frame> after = frames_from_zdata_at(position);
            ASSERT_GE(after.size(), 3u);
            EXPECT_EQ(after[1].kind, Frame::DATA);
            EXPECT_EQ(after[1].data.size(), 0u);
            EXPECT_EQ(after[1].end, ZCRCE);
            EXPECT_TRUE(after[1].crc_ok);
            EXPECT_EQ(after[2].kind, Frame::HEADER);
            EXPECT_EQ(after[2].type, ZEOF);
            EXPECT_EQ(after[2].position(), position);
            // Every byte sent before the lie was the file's own.
            for (const Frame& f : data_frames()) EXPECT_TRUE(f.crc_ok);
            const std::string& got = receiver->files.at(0).data;
            EXPECT_TRUE(got.size() <= bytes.size() && bytes.compare(0, got.size(), got) == 0);
            // The window never shows more than the file.
            EXPECT_LE(sent_so_far(*sender), static_cast<int32_t>(FILE_SIZE));
            EXPECT_EQ(left_to_send(*sender), 0);
        }
    }
}

TEST_F(LyingReceiverTest, ZrposAtOnePlaceOverAndOverEndsTheSendAfterTwentyInARow) {
    struct Case {
        int repeats;          // ZRPOS not beyond the one before
        bool ack_between;     // a ZACK after every ten of them
        bool after_zeof;      // asked after each ZEOF rather than after each subpacket
        uint16_t status;
    };
    const Case cases[] = {
        {20, false, false, 0},
        {21, false, false, PST_TOO_MANY_ERRORS},
        {30, true, false, 0},
        {20, false, true, 0},
        {21, false, true, PST_TOO_MANY_ERRORS},
    };
    const std::string bytes = random_bytes(40000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.repeats << " repeats" << (c.ack_between ? ", ZACKs between" : "")
                                        << (c.after_zeof ? ", after ZEOF" : ""));
        next_case();
        write_host_file("LOOP.DAT", bytes);
        // After subpackets every ZRPOS asks for 0, where the one after ZFILE
        // asked the data to start. After ZEOF it asks for the end, so no data
        // (and no ZACK) comes between; the first of those goes beyond 0 and
        // does not count.
        const uint32_t place = c.after_zeof ? 40000 : 0;
        const int asks = c.repeats + (c.after_zeof ? 1 : 0);
        int asked = 0;
        receiver->before = [&](const Frame& f) {
            const bool subpacket = f.kind == Frame::DATA && !receiver->files.empty();
            const bool eof = f.kind == Frame::HEADER && f.type == ZEOF;
            if (asked == asks || !(c.after_zeof ? eof : subpacket)) return false;
            std::string answer;
            if (c.ack_between && asked > 0 && asked % 10 == 0) answer = hex_header(ZACK, place);
            ++asked;
            line->decoder.resync();
            line->reply(answer + hex_header(ZRPOS, place));
            return true;
        };
        make_sender("C:\\LOOP.DAT");
        EXPECT_EQ(run_batch(), c.status);
        if (c.status == 0) {
            ASSERT_EQ(receiver->files.size(), 1u);
            EXPECT_TRUE(receiver->files[0].data == bytes);
        } else {
            EXPECT_EQ(asked, asks);
            EXPECT_TRUE(headers_of(ZFIN).empty());
            // The first, and one for each ZRPOS taken before the one too many.
            EXPECT_EQ(headers_of(ZDATA).size(), static_cast<std::size_t>(asks));
        }
    }
}

}  // namespace
