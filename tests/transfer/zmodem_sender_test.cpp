// The sender against a scripted receiver: what goes on the line for files of
// telling sizes, the file information, windows, repositioning, skipping,
// checks, time-outs and cancels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "machine/core/idle.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "serial/port_ops.h"
#include "transfer/calendar.h"
#include "transfer/transfer_fixture.h"
#include "transfer/zmodem_files.h"

namespace {

// Runs whole batches against the scripted receiver and checks the decoded frames, the files that
// arrived and the final status. A test writes its files, may hang a hook on receiver->before, then
// calls make_sender and run_batch. A normal exchange goes from ZRQINIT through ZFILE, ZDATA and
// ZEOF to ZFIN; a hook that returns true replaces the standard answer to a frame, and one that
// returns false lets it follow. Waits run on the test clock, which some tests set to move on with
// each idle call. The last two tests call the creation and read-ahead functions directly.
class ZmodemSenderTest : public TransferTest {
protected:
    // A file in C:\ with the given DOS time.
    void write_file(const std::string& name, const std::string& bytes, uint32_t packed = 0) {
        write_host_file(name, bytes);
        // Zero means that the file keeps the time it got when it was written.
        if (packed == 0) return;
        uint16_t handle = 0;
        ASSERT_EQ(dos::open(PString("C:\\" + name), dos::ACCESS_READ_WRITE, handle), 0);
        ASSERT_EQ(dos::set_file_time(handle, packed), 0);
        ASSERT_EQ(dos::close(handle), 0);
    }
    // Sends one file to the standard receiver and checks it arrived whole.
    void send_and_check(const std::string& name, const std::string& bytes) {
        write_file(name, bytes);
        make_sender("C:\\" + name);
        EXPECT_EQ(run_batch(), 0);
        // The receiver's list grows over the whole test, so this helper fits only one call a test.
        ASSERT_EQ(receiver->files.size(), 1u);
        EXPECT_TRUE(receiver->files[0].eof);
        EXPECT_EQ(receiver->files[0].data.size(), bytes.size());
        EXPECT_TRUE(receiver->files[0].data == bytes);
        EXPECT_FALSE(receiver->bad_crc_seen);
    }
    std::vector<uint8_t> data_ends() const {
        std::vector<uint8_t> r;
        for (const Frame& f : data_frames()) r.push_back(f.end);
        return r;
    }
};

TEST_F(ZmodemSenderTest, EmptyFileIsOneEmptyZcrceSubpacket) {
    send_and_check("EMPTY.DAT", "");
    // The whole conversation in order.
    std::vector<std::string> kinds;
    for (const Frame& f : line->decoder.frames) {
        if (f.kind == Frame::HEADER) kinds.push_back(std::string(1, f.format) + std::to_string(f.type));
        // A data frame is written as D, its length and its end code: D25k is 25 bytes closed by
        // ZCRCW.
        if (f.kind == Frame::DATA) kinds.push_back("D" + std::to_string(f.data.size()) + static_cast<char>(f.end));
        if (f.kind == Frame::RAW) kinds.push_back("R" + f.data);
    }
    // B marks a hex header and C a binary one with CRC-32, each followed by its type number. The
    // 25 bytes of file information are "empty.dat" and its NUL (10), "0 " (2), twelve octal digits
    // of time and a closing NUL.
    const std::vector<std::string> expected = {"Rrz\r", "B0", "C4", "D25k", "C10", "D0h", "C11", "B8", "ROO"};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(headers_of(ZDATA)[0].position(), 0u);
    EXPECT_EQ(headers_of(ZEOF)[0].position(), 0u);
}

TEST_F(ZmodemSenderTest, FileEndsAsTheReadAheadFindsIt) {
    // A multiple of 1024 but not of 8192 ends with a full ZCRCE subpacket.
    send_and_check("K3.DAT", random_bytes(3072, 1));
    EXPECT_EQ(receiver->block_sizes, (std::vector<uint16_t>{1024, 1024, 1024}));
    // 3072 bytes fit the read-ahead with room to spare, so the end is known when the third block
    // goes out and that block itself can carry ZCRCE.
    EXPECT_EQ(receiver->block_ends, (std::vector<uint8_t>{ZCRCG, ZCRCG, ZCRCE}));
}

TEST_F(ZmodemSenderTest, MultipleOfTheReadAheadEndsWithAnEmptySubpacket) {
    send_and_check("K8.DAT", random_bytes(8192, 2));
    std::vector<uint16_t> sizes(8, 1024);
    // The file fills the 8192-byte read-ahead exactly, so its end is found only by the next read.
    // The eighth block has already gone out with ZCRCG, and an empty ninth has to close the frame.
    sizes.push_back(0);
    EXPECT_EQ(receiver->block_sizes, sizes);
    EXPECT_EQ(receiver->block_ends.back(), ZCRCE);
    EXPECT_EQ(std::count(receiver->block_ends.begin(), receiver->block_ends.end(), ZCRCG), 8);
}

TEST_F(ZmodemSenderTest, OddSizedFileDenseInEscapedBytes) {
    std::string bytes = random_bytes(20000, 3);
    // Odd positions get 0x18, which doubles on the line, and even ones 0xFF, which goes plain. The
    // next loop scatters CR and '@' over them, the two bytes the CR rule looks at.
    for (std::size_t i = 0; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(i % 2 ? 0x18 : 0xFF);
    for (std::size_t i = 1; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i % 2 ? 0x0D : 0x40);
    send_and_check("DENSE.BIN", bytes);
}

// Each subpacket, its end code and CRC with it, goes to the driver as one
// block write: a block completes exactly one frame, and every subpacket
// (the file information's too) came so.
TEST_F(ZmodemSenderTest, EachSubpacketGoesToTheDriverAsOneBlock) {
    std::string bytes = random_bytes(9000, 5);
    for (std::size_t i = 0; i < bytes.size(); i += 5) bytes[i] = 0x18;
    send_and_check("BLOCKS.BIN", bytes);
    std::size_t subpackets = 0;
    for (const Frame& f : line->decoder.frames) subpackets += f.kind == Frame::DATA;
    EXPECT_EQ(line->block_frames.size(), subpackets);
    for (std::size_t n : line->block_frames) EXPECT_EQ(n, 1u);
}

TEST_F(ZmodemSenderTest, FileInformationOfADatedZip) {
    ScopedEnv zone("TZ", "UTC0");
    // D: is pointed at the test's temporary directory so that the mask can name another drive and
    // a subdirectory.
    dos::set_drive('D', temp_dir());
    std::filesystem::create_directory(host_file("FILES"));
    // No time is passed, so the helper does not open the file by its C: path; the time is set
    // through D: below.
    write_file("FILES/TEST.ZIP", random_bytes(12345, 4));
    uint16_t handle = 0;
    ASSERT_EQ(dos::open(PString("D:\\FILES\\TEST.ZIP"), dos::ACCESS_READ_WRITE, handle), 0);
    ASSERT_EQ(dos::set_file_time(handle, dos::pack_time(1996, 1, 5, 12, 0, 0)), 0);
    ASSERT_EQ(dos::close(handle), 0);
    make_sender("D:\\FILES\\TEST.ZIP");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_EQ(receiver->files.size(), 1u);
    // The information is the lower-case name without its path, the size in decimal and the time in
    // octal: noon on 5 January 1996 UTC is 820843200 seconds, octal 6073211300. The length is
    // given because of the NULs inside, and the literal is split so that the 12 does not join the
    // \0 as an octal escape.
    const std::string expected("test.zip\0" "12345 006073211300\0", 28);
    EXPECT_EQ(receiver->files[0].info, expected);
    // ZFILE asks for newer files only.
    EXPECT_EQ(headers_of(ZFILE)[0].bytes[ZF1], ZMNEW);
    EXPECT_EQ(headers_of(ZFILE)[0].bytes[ZF0], 0);
}

TEST_F(ZmodemSenderTest, FileTimeIsTheTrueUtcTime) {
    // Noon local in a zone five hours west of UTC is 17:00 UTC.
    ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    write_file("NOON.TXT", "x", dos::pack_time(1996, 1, 5, 12, 0, 0));
    make_sender("C:\\NOON.TXT");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_EQ(receiver->files.size(), 1u);
    const std::string info = receiver->files[0].info;
    // "1 " is the size of the one-byte file; five hours are added to the seconds of noon UTC.
    EXPECT_EQ(info.substr(info.find('\0') + 1), std::string("1 ") + octal_text(820843200 + 5 * 3600).str() + '\0');
}

TEST_F(ZmodemSenderTest, ReceiverBufferGetsZcrcwAndAZdataAfterTheAck) {
    receiver->buffer_size = 2048;
    send_and_check("WIN.DAT", random_bytes(5000, 5));
    // With 2048 bytes of buffer every second block ends in ZCRCW and waits for the ZACK. 5000
    // bytes are two windows of two blocks and a last block of 904 bytes.
    EXPECT_EQ(receiver->block_ends, (std::vector<uint8_t>{ZCRCG, ZCRCW, ZCRCG, ZCRCW, ZCRCE}));
    // Every window starts with its own ZDATA header at its position.
    const std::vector<Frame> zdata = headers_of(ZDATA);
    ASSERT_EQ(zdata.size(), 3u);
    EXPECT_EQ(zdata[1].position(), 2048u);
    EXPECT_EQ(zdata[2].position(), 4096u);
    // The ZCRCW subpacket is followed by XON on the line.
    EXPECT_NE(line->sent.find(std::string("\x18k", 2)), std::string::npos);
}

TEST_F(ZmodemSenderTest, RepositionHalvesTheBlockAndFourBlocksLaterItGrowsBack) {
    const std::string bytes = random_bytes(30000, 6);
    int data_blocks = 0;
    receiver->before = [&](const Frame& f) {
        // The file information also arrives as a DATA frame, but before the receiver has a file,
        // so it is not counted as a block.
        if (f.kind != Frame::DATA || receiver->files.empty()) return false;
        ++data_blocks;
        // The receiver lost blocks 3, 5 and 7 and asks for them again.
        if (data_blocks == 3 || data_blocks == 5 || data_blocks == 7) {
            // Answering in the hook bypasses the receiver's own record, so the size of the lost
            // block is noted here.
            receiver->block_sizes.push_back(static_cast<uint16_t>(f.data.size()));
            // The position has not moved on, so the receiver asks for exactly the block it just
            // dropped.
            receiver->reposition_to(receiver->position);
            return true;
        }
        return false;
    };
    send_and_check("RPOS.DAT", bytes);
    EXPECT_EQ(sender->transfer.total_errors, 3);
    // 1024 until the first ZRPOS, then 512, 256 after the second and no lower
    // after the third; four blocks after the last ZRPOS the size is 1024 again.
    const std::vector<uint16_t> expected = {1024, 1024, 1024, 512, 512, 256, 256, 256, 256, 256, 256, 1024, 1024};
    ASSERT_GE(receiver->block_sizes.size(), expected.size());
    EXPECT_EQ(std::vector<uint16_t>(receiver->block_sizes.begin(), receiver->block_sizes.begin() + 13), expected);
    // Every reposition starts a new ZDATA at the position asked for.
    const std::vector<Frame> zdata = headers_of(ZDATA);
    ASSERT_EQ(zdata.size(), 4u);
    EXPECT_EQ(zdata[1].position(), 2048u);
    EXPECT_EQ(zdata[2].position(), 2048u + 512);
    // Between the requests one block of 512 and one of 256 bytes were accepted, which moves the
    // position on by those amounts.
    EXPECT_EQ(zdata[3].position(), 2048u + 512 + 256);
}

TEST_F(ZmodemSenderTest, NoZrinitEndsWith9934AfterElevenZrqinits) {
    // Every idle call moves the clock on by a second, so eleven minutes of waiting pass at once.
    clock().set_idle_step_ms(1000);
    receiver->answer_rqinit = false;
    write_file("A.DAT", "abc");
    make_sender("C:\\A.DAT");
    const int64_t start = clock().monotonic_ms();
    EXPECT_EQ(run_batch(), PST_TOO_MANY_ERRORS);
    // The first ZRQINIT and ten repeats, each followed by a wait of about 60 seconds; the bounds
    // below leave some slack for the idle steps.
    EXPECT_EQ(headers_of(ZRQINIT).size(), 11u);
    const int64_t took = clock().monotonic_ms() - start;
    EXPECT_GE(took, 11 * 60000 - 2000);
    EXPECT_LE(took, 11 * 63000);
    EXPECT_TRUE(headers_of(ZFILE).empty());
}

TEST_F(ZmodemSenderTest, ZrposBeyondTheEndYieldsAnEmptySubpacketThere) {
    write_file("SHORT.DAT", random_bytes(12345, 7));
    receiver->before = [&](const Frame& f) {
        if (f.kind == Frame::DATA && receiver->files.empty()) {
            receiver->files.push_back({f.data, "", false, 0});
            receiver->reposition_to(20000);
            return true;
        }
        return false;
    };
    make_sender("C:\\SHORT.DAT");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_EQ(headers_of(ZDATA).size(), 1u);
    EXPECT_EQ(headers_of(ZDATA)[0].position(), 20000u);
    ASSERT_EQ(data_frames().size(), 2u);   // the file information and one empty subpacket
    EXPECT_EQ(data_frames()[1].data.size(), 0u);
    EXPECT_EQ(data_frames()[1].end, ZCRCE);
    EXPECT_EQ(headers_of(ZEOF)[0].position(), 20000u);
    // A ZRPOS in answer to ZFILE is a resume: the data starts there, and the
    // window's figures count from there.
    EXPECT_EQ(sender->transfer.start_offset, 20000);
}

TEST_F(ZmodemSenderTest, ZrposPastTheEndButInsideTheReadAheadYieldsAnEmptySubpacketThere) {
    // The whole file and its end are in the read-ahead when the receiver asks for 5000.
    write_file("SHORT.DAT", random_bytes(3000, 8));
    bool asked = false;
    receiver->before = [&](const Frame& f) {
        // Without the asked flag the hook would request 5000 again for the empty subpacket, and
        // the exchange would not end.
        if (f.kind == Frame::DATA && !receiver->files.empty() && !asked) {
            asked = true;
            receiver->reposition_to(5000);
            return true;
        }
        return false;
    };
    make_sender("C:\\SHORT.DAT");
    EXPECT_EQ(run_batch(), 0);
    const std::vector<Frame> zdata = headers_of(ZDATA);
    ASSERT_EQ(zdata.size(), 2u);
    EXPECT_EQ(zdata[1].position(), 5000u);
    // After the ZDATA at 5000: one empty ZCRCE subpacket, then ZEOF at 5000.
    const auto& frames = line->decoder.frames;
    const auto at = std::find_if(frames.begin(), frames.end(), [](const Frame& f) {
        return f.kind == Frame::HEADER && f.type == ZDATA && f.position() == 5000u;
    });
    ASSERT_NE(at, frames.end());
    // Makes sure that at[1] and at[2] exist before they are read.
    ASSERT_GE(frames.end() - at, 3);
    EXPECT_EQ(at[1].kind, Frame::DATA);
    EXPECT_EQ(at[1].data.size(), 0u);
    EXPECT_EQ(at[1].end, ZCRCE);
    EXPECT_EQ(at[2].kind, Frame::HEADER);
    EXPECT_EQ(at[2].type, ZEOF);
    EXPECT_EQ(at[2].position(), 5000u);
    // The count follows the position the receiver asked for, not the 3000 bytes the file has.
    EXPECT_EQ(sender->transfer.bytes_transferred, 5000);
}

TEST_F(ZmodemSenderTest, MaskBatchSkipsWhatTheReceiverSkips) {
    write_file("ONE.TXT", "first file");
    write_file("TWO.TXT", "second file");
    write_file("THREE.TXT", "third file");
    write_file("OTHER.DAT", "not in the mask");
    // The names travel in lower case, so the entry has to be in lower case to match.
    receiver->skip = {"two.txt"};
    make_sender("C:\\*.TXT");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_EQ(receiver->files.size(), 3u);
    // The order in which a mask finds its files is not relied on; the results are looked up by
    // name.
    std::map<std::string, std::string> got;
    for (const auto& f : receiver->files) got[f.info.substr(0, f.info.find('\0'))] = f.data;
    EXPECT_EQ(got["one.txt"], "first file");
    EXPECT_EQ(got["three.txt"], "third file");
    // The skipped file has an entry too, which the count of three above includes, but no data.
    EXPECT_EQ(got["two.txt"], "");
    EXPECT_EQ(headers_of(ZDATA).size(), 2u);
}

TEST_F(ZmodemSenderTest, MaskMatchingNothingOrAMissingDirectoryEndsWith9906) {
    for (const char* mask : {"C:\\*.ZIP", "C:\\NO_SUCH_DIR\\*.*"}) {
        // The list of frames is shared by both rounds, and the counts below are for one mask.
        line->decoder.frames.clear();
        make_sender(mask);
        EXPECT_EQ(run_batch(), PST_TRANSFER_NO_FILE_SENT) << mask;
        // The session is opened and closed in the normal way even though there is nothing to
        // offer.
        EXPECT_EQ(headers_of(ZRQINIT).size(), 1u);
        EXPECT_EQ(headers_of(ZFIN).size(), 1u);
        EXPECT_TRUE(headers_of(ZFILE).empty());
        // Frees this round's sender and clears the pointer before the next one is made.
        zmodem_free(sender);
    }
}

TEST_F(ZmodemSenderTest, ZcrcIsAnsweredWithTheWholeFilesCrc) {
    const std::string bytes = random_bytes(20000, 8);
    write_file("CHK.DAT", bytes);
    bool asked = false;
    receiver->before = [&](const Frame& f) {
        if (f.kind == Frame::DATA && receiver->files.empty() && !asked) {
            asked = true;
            // ZCRC comes where ZRPOS is expected, so the sender has to answer it and go on waiting
            // for the decision on the file.
            line->reply(hex_header(ZCRC, 0u));
            return true;
        }
        if (f.kind == Frame::HEADER && f.type == ZCRC) {
            // With the checksum received the receiver declines the file, which ends the batch
            // without any data.
            receiver->files.push_back({"", "", false, 0});
            line->reply(hex_header(ZSKIP, 0u));
            return true;
        }
        return false;
    };
    make_sender("C:\\CHK.DAT");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_EQ(headers_of(ZCRC).size(), 1u);
    // The register starts with all ones and is compared without a final inversion.
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : bytes) c = crc32_update(b, c);
    // The four header bytes carry the CRC with its lowest byte first, the way position() puts them
    // together.
    EXPECT_EQ(headers_of(ZCRC)[0].position(), c);
    // The answer goes as a hex header even though CRC-32 binary headers are in use.
    EXPECT_EQ(headers_of(ZCRC)[0].format, 'B');
}

TEST_F(ZmodemSenderTest, ReceiversCancelEndsWithoutAnswer) {
    write_file("BIG.DAT", random_bytes(50000, 9));
    receiver->before = [&](const Frame& f) {
        // Five CANs in a row are what the header search takes as a cancel. The hook still returns
        // false, so the normal receiver goes on beside them.
        if (f.kind == Frame::DATA && receiver->position > 4000) line->reply(std::string(5, '\x18'));
        return false;
    };
    make_sender("C:\\BIG.DAT");
    EXPECT_EQ(run_batch(), PST_TRANSFER_CANCELLED);
    // A sender that was cancelled from the far end does not send a cancel sequence of its own.
    for (const Frame& f : line->decoder.frames) EXPECT_NE(f.kind, Frame::CANCEL);
}

TEST_F(ZmodemSenderTest, AbortCheckSendsTheCancelSequence) {
    write_file("BIG.DAT", random_bytes(50000, 10));
    // abort_check is a plain function pointer, so its lambda cannot capture; a static can be
    // reached without that. It is set to 0 separately because a static keeps its value when the
    // test is repeated.
    static int calls;
    calls = 0;
    // The first 40 checks let the batch go on and the 41st ends it.
    line->port.abort_check = [] { return ++calls > 40; };
    make_sender("C:\\BIG.DAT");
    EXPECT_EQ(run_batch(), PST_TRANSFER_CANCELLED);
    const std::string cancel = std::string(8, '\x18') + std::string(10, '\x08');
    EXPECT_NE(line->sent.find(cancel), std::string::npos);
    // The flag must not stay set on the port after the run, cancelled or not.
    EXPECT_FALSE(line->port.strip_class);
}

TEST_F(ZmodemSenderTest, DamagedZrinitIsRetriedAndCounted) {
    write_file("A.DAT", "abc");
    int rq = 0;
    receiver->before = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == ZRQINIT && ++rq == 1) {
            std::string bad = rinit_header(0, ZRINIT_CANFC32);
            // Index 6 is the first digit of the first data byte, after two asterisks, ZDLE, the B
            // and two type digits. The CRC digits stay as they were, so the header no longer
            // passes its check.
            bad[6] = bad[6] == '0' ? '1' : '0';
            line->reply(bad);
            return true;
        }
        return false;
    };
    make_sender("C:\\A.DAT");
    EXPECT_EQ(run_batch(), 0);
    // The second ZRQINIT falls through to the standard answer, and the batch goes on from there.
    EXPECT_EQ(headers_of(ZRQINIT).size(), 2u);
    EXPECT_GE(sender->transfer.total_errors, 1);
    EXPECT_EQ(receiver->files.at(0).data, "abc");
}

TEST_F(ZmodemSenderTest, RepeatedZrinitAfterTheLastFileGetsZfinAgain) {
    write_file("A.DAT", "abc");
    receiver->before = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == ZEOF) {
            // The first ZRINIT answers ZEOF. The second is still in the input when the sender,
            // having sent ZFIN, waits for its answer.
            line->reply(rinit_header(0, ZRINIT_CANFC32) + rinit_header(0, ZRINIT_CANFC32));
            return true;
        }
        if (f.kind == Frame::HEADER && f.type == ZFIN) {
            // The first ZFIN crossed the repeated ZRINIT; the second is answered.
            if (headers_of(ZFIN).size() == 2) line->reply(hex_header(ZFIN, 0u));
            return true;
        }
        return false;
    };
    make_sender("C:\\A.DAT");
    EXPECT_EQ(run_batch(), 0);
    EXPECT_EQ(headers_of(ZFIN).size(), 2u);
    ASSERT_EQ(line->decoder.frames.back().kind, Frame::RAW);
    // The two letters go out after the receiver's ZFIN and are the last thing on the line.
    EXPECT_EQ(line->decoder.frames.back().data, "OO");
}

TEST_F(ZmodemSenderTest, HeadersThatArriveTogetherAreTakenWithoutAWaitBetween) {
    // Each sleep of the run costs a second here.
    clock().set_idle_step_ms(1000);
    write_file("A.DAT", random_bytes(3000, 16));
    int64_t eof_at = -1, fin_at = -1;
    receiver->before = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == ZEOF) {
            // The ZACKs of a receiver that was behind, then its ZRINIT, all at once.
            eof_at = clock().monotonic_ms();
            std::string answers;
            for (int i = 0; i < 8; ++i) answers += hex_header(ZACK, 3000u);
            line->reply(answers + rinit_header(0, ZRINIT_CANFC32));
            return true;
        }
        if (f.kind == Frame::HEADER && f.type == ZFIN) fin_at = clock().monotonic_ms();
        return false;
    };
    make_sender("C:\\A.DAT");
    EXPECT_EQ(run_batch(), 0);
    ASSERT_GE(eof_at, 0);
    ASSERT_GE(fin_at, 0);
    EXPECT_LT(fin_at - eof_at, 1000);
}

TEST_F(ZmodemSenderTest, ReceiverThatNeverAcksEndsTheRunAfterTwentyWaits) {
    clock().set_idle_step_ms(500);
    // A buffer of one block makes every block of this file end a window, so the sender waits for a
    // ZACK after each.
    receiver->buffer_size = 1024;
    // File data is swallowed without an answer; the file information still gets the normal one, as
    // there is no file yet.
    receiver->before = [&](const Frame& f) { return f.kind == Frame::DATA && !receiver->files.empty(); };
    write_file("W.DAT", random_bytes(40000, 14));
    make_sender("C:\\W.DAT");
    // 18 ticks shorten each wait to about a second of clock time.
    sender->transfer.data_ticks = 18;
    EXPECT_NE(run_batch(), 0);
    // The first ZDATA and one after each of 20 waits (each going on from
    // where the last block ended); the 21st wait ends the run.
    EXPECT_EQ(headers_of(ZDATA).size(), 21u);
    // A run given up for missing answers does not try to close the session.
    EXPECT_TRUE(headers_of(ZFIN).empty());
}

TEST_F(ZmodemSenderTest, AFullOutputRingIsWaitedForAsleep) {
    // A line that takes nothing for 30 s in the middle of a file: the sender
    // sleeps until the ring has room (the once-a-second checks aside), then
    // the file goes on whole.
    clock().set_idle_to_deadline(true);
    const std::string bytes = random_bytes(40000, 15);
    write_file("F.DAT", bytes);
    constexpr int64_t STALL_MS = 30000;
    int64_t stall_end = -1;
    int stalled_calls = 0;
    receiver->before = [&](const Frame& f) {
        // stall_end is still negative only the first time, so the line is held up once.
        if (f.kind == Frame::DATA && stall_end < 0 && receiver->position > 8000) {
            stall_end = clock().monotonic_ms() + STALL_MS;
            // All but 16 bytes of the ring are reported as taken, too few for another block.
            line->queued = static_cast<uint16_t>(line->port.out_size - 16);
        }
        return false;
    };
    const int hook = add_idle_hook([&] {
        if (stall_end < 0 || line->queued == 0) return;
        ++stalled_calls;
        // Room comes back only from inside an idle call, so a sender that did not idle while
        // waiting would never get on.
        if (clock().monotonic_ms() >= stall_end) line->queued = 0;
    });
    make_sender("C:\\F.DAT");
    EXPECT_EQ(run_batch(), 0);
    // The hook refers to local variables of this test and has to go before they do.
    remove_idle_hook(hook);
    ASSERT_GE(stall_end, 0) << "the ring was never held full";
    // Two idle calls a pass (one that lets the machine hand bytes on, one
    // that sleeps), a pass a second: no 1 ms polling.
    EXPECT_LE(stalled_calls, 3 * STALL_MS / 1000);
    ASSERT_EQ(receiver->files.size(), 1u);
    EXPECT_TRUE(receiver->files[0].data == bytes);
}

TEST_F(ZmodemSenderTest, LostCarrierEndsTheCallInAWait) {
    // Ending the call halts the program; here the halt throws instead, so EXPECT_HALTS can catch
    // it and check the exit code.
    install_throwing_halt_hook();
    receiver->answer_rqinit = false;
    write_file("A.DAT", "abc");
    door_port = &line->port;
    carrier_check = true;
    // Carrier is off from the beginning, so the sender meets the loss in its very first wait,
    // after a single ZRQINIT.
    line->carrier = false;
    make_sender("C:\\A.DAT");
    EXPECT_HALTS(zmodem_run(*sender), 99);
    EXPECT_EQ(headers_of(ZRQINIT).size(), 1u);
    door_port = nullptr;
}

TEST_F(ZmodemSenderTest, CreateRefusesASmallOutputRing) {
    line->port.out_size = 2077;
    ZmodemSender* z = zmodem_create(&line->port, 0);
    EXPECT_EQ(z, nullptr);
    // No batch is running, so port_status holds the error with its class added.
    EXPECT_EQ(port_status, PST_TRANSFER_BUFFER_SMALL + PST_CLASS_ERROR);
    // 2078 bytes is the smallest ring accepted; one byte less was refused above.
    line->port.out_size = 2078;
    z = zmodem_create(&line->port, 0);
    EXPECT_NE(z, nullptr);
    zmodem_free(z);
    // zmodem_free also sets the caller's pointer to null.
    EXPECT_EQ(z, nullptr);
}

TEST_F(ZmodemSenderTest, ReadAheadServesBlocksAndRefillsBehindTheTail) {
    const std::string bytes = random_bytes(10000, 11);
    write_file("RA.DAT", bytes);
    make_sender("C:\\RA.DAT");
    // No batch looks for files here, so the name is set by hand before the file is opened.
    sender->transfer.file_name = "C:\\RA.DAT";
    open_for_send(*sender);
    ASSERT_EQ(port_status, 0);
    EXPECT_EQ(sender->transfer.file_size, 10000);
    uint8_t block[1024];
    std::string got;
    for (int32_t pos = 0;;) {
        sender->transfer.file_pos = pos;
        // len goes in as the size wanted and comes back as the size read. The ninth block, 8000 to
        // 8999, is the one that crosses the end of the buffer.
        uint16_t len = 1000;   // blocks that straddle the 8192-byte buffer's end
        const bool eof = read_block(*sender, block, len);
        got.append(reinterpret_cast<char*>(block), len);
        pos += len;
        if (eof) break;
    }
    EXPECT_TRUE(got == bytes);
    // The receiver moved back: served from there.
    sender->transfer.file_pos = 100;
    uint16_t len = 10;
    // Ten bytes from near the start do not reach the end of the file, so the result is false even
    // though the end was seen before.
    EXPECT_FALSE(read_block(*sender, block, len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 10), bytes.substr(100, 10));
    EXPECT_EQ(close_file(*sender), 0);
}

TEST_F(ZmodemSenderTest, ReadAheadThatHoldsTheEndRefillsWithNothingAfterIt) {
    // A ZRPOS to 3 leaves the file's end (8192) inside a buffer that runs to
    // 8195; the block at 8168 straddles the buffer's end and refills.
    const std::string bytes = random_bytes(8192, 17);
    write_file("END.DAT", bytes);
    make_sender("C:\\END.DAT");
    sender->transfer.file_name = "C:\\END.DAT";
    open_for_send(*sender);
    ASSERT_EQ(port_status, 0);
    uint8_t block[1024];
    for (const int32_t pos : {3, 8168}) {
        SCOPED_TRACE(pos);
        sender->transfer.file_pos = pos;
        uint16_t len = pos == 3 ? 256 : 1024;
        const bool eof = read_block(*sender, block, len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), len), bytes.substr(pos, len));
        EXPECT_EQ(eof, pos == 8168);
    }
    EXPECT_EQ(close_file(*sender), 0);
}

}  // namespace
