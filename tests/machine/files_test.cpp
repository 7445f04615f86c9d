/*
 * Checks typed files made of fixed-size records and text files read by line or by character, over
 * host files and over a device object. A file variable is assigned a name or device, opened with
 * reset, rewrite or append, used and closed, and may then be opened again under the same
 * assignment. Opening, transfer and closing report failure as a number, with 0 for success. The
 * global file_mode sets access and sharing for typed files when they are opened.
 */
#include "machine/dos/files.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "machine/core/process.h"
#include "support/machine_fixture.h"

namespace {

class FilesTest : public MachineTest {};

// Ten single bytes need no padding, so sizeof(Rec) equals the record length 10 that other tests
// pass as a plain number. A different size here would make the reads and writes through Rec run
// past it or leave part of it unused.
struct Rec {
    uint8_t bytes[10];
};

Rec rec_of(char c) {
    Rec r;
    for (auto& b : r.bytes) b = static_cast<uint8_t>(c);
    return r;
}

TEST_F(FilesTest, TypedFileRoundTripsFixedRecords) {
    TypedFile f;
    assign(f, "RECS.DAT", sizeof(Rec));
    ASSERT_EQ(rewrite(f), 0);
    for (char c : {'a', 'b', 'c'}) {
        Rec r = rec_of(c);
        ASSERT_EQ(write_record(f, &r), 0);
    }
    ASSERT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("RECS.DAT"), std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));

    ASSERT_EQ(reset(f), 0);
    uint32_t n = 0;
    ASSERT_EQ(file_size(f, n), 0);
    EXPECT_EQ(n, 3u);
    // Records count from 0, so this one is 'b'. Reading it moves the position to 2, the last
    // record, which is where the 'z' record is then written.
    ASSERT_EQ(seek_record(f, 1), 0);
    Rec r{};
    ASSERT_EQ(read_record(f, &r), 0);
    EXPECT_EQ(r.bytes[0], 'b');
    ASSERT_EQ(file_pos(f, n), 0);
    EXPECT_EQ(n, 2u);
    // Overwrite the last record, then cut after the first.
    Rec z = rec_of('z');
    ASSERT_EQ(write_record(f, &z), 0);
    // truncate cuts at the current position. The write left it at 3, the end of the file, so
    // without this seek nothing would be cut; from record 1, only the 10 bytes of record 0 stay.
    ASSERT_EQ(seek_record(f, 1), 0);
    ASSERT_EQ(truncate(f), 0);
    ASSERT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("RECS.DAT"), std::string(10, 'a'));
}

TEST_F(FilesTest, ShortRecordIsReadError100) {
    // 15 bytes are one whole record of 10 and half of another. The second read meets 5 bytes and
    // the third meets none, and both give the same error number.
    write_host_file("SHORT.DAT", std::string(15, 'x'));
    TypedFile f;
    assign(f, "SHORT.DAT", 10);
    ASSERT_EQ(reset(f), 0);
    Rec r{};
    EXPECT_EQ(read_record(f, &r), 0);
    EXPECT_EQ(read_record(f, &r), RTE_DISK_READ);
    EXPECT_EQ(read_record(f, &r), RTE_DISK_READ);
    EXPECT_EQ(close(f), 0);
}

TEST_F(FilesTest, ErrorsOfTypedFiles) {
    TypedFile f;
    assign(f, "MISSING.DAT", 10);
    EXPECT_EQ(reset(f), dos::ERR_FILE_NOT_FOUND);
    // The failed reset leaves the variable closed, so the calls below say that the file is not
    // open instead of repeating the error of the opening.
    EXPECT_FALSE(f.is_open);
    Rec r{};
    EXPECT_EQ(read_record(f, &r), RTE_FILE_NOT_OPEN);
    EXPECT_EQ(write_record(f, &r), RTE_FILE_NOT_OPEN);
    EXPECT_EQ(close(f), RTE_FILE_NOT_OPEN);
    assign(f, "NODIR\\X.DAT", 10);
    EXPECT_EQ(rewrite(f), dos::ERR_PATH_NOT_FOUND);
    // An unhandled one ends the program with its number.
    assign(f, "MISSING.DAT", 10);
    // 2 is the DOS number for a file not found, the same one that reset gave above. Besides ending
    // the program with it, io_check leaves it in runtime_error.
    EXPECT_HALTS(io_check(reset(f)), 2);
    EXPECT_EQ(runtime_error, 2);
}

TEST_F(FilesTest, FileModeSetsAccessAndSharing) {
    write_host_file("CALLER.DAT", std::string(20, 'c'));
    TypedFile a, b;
    assign(a, "CALLER.DAT", 10);
    assign(b, "CALLER.DAT", 10);
    // The mode counts at the moment of opening: a stays read-only and goes on denying writers
    // after file_mode changes below.
    file_mode = dos::ACCESS_READ | dos::SHARE_DENY_WRITE;
    ASSERT_EQ(reset(a), 0);
    Rec r = rec_of('w');
    EXPECT_EQ(write_record(a, &r), dos::ERR_ACCESS_DENIED);
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_NONE;
    // b denies nothing itself but asks for write access, which a refuses to others. Once b asks
    // only to read, both can be open together.
    EXPECT_EQ(reset(b), dos::ERR_SHARING_VIOLATION);
    file_mode = dos::ACCESS_READ | dos::SHARE_DENY_NONE;
    EXPECT_EQ(reset(b), 0);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    // A read-only file opens with a read-only file_mode, not with the default.
    chmod(host_file("CALLER.DAT").c_str(), 0444);
    file_mode = dos::ACCESS_READ_WRITE;
    EXPECT_EQ(reset(a), dos::ERR_ACCESS_DENIED);
    file_mode = dos::ACCESS_READ;
    EXPECT_EQ(reset(a), 0);
    EXPECT_EQ(close(a), 0);
}

TEST_F(FilesTest, RewriteSharesAsFileModeSays) {
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL;
    TypedFile f;
    assign(f, "NEW.DAT", 10);
    ASSERT_EQ(rewrite(f), 0);
    uint16_t h;
    // This opening denies nothing, so the violation comes from the SHARE_DENY_ALL that rewrite
    // took from file_mode.
    EXPECT_EQ(dos::open("NEW.DAT", dos::ACCESS_READ | dos::SHARE_DENY_NONE, h), dos::ERR_SHARING_VIOLATION);
    // A read-only file_mode still lets rewrite write.
    EXPECT_EQ(close(f), 0);
    file_mode = dos::ACCESS_READ | dos::SHARE_DENY_WRITE;
    ASSERT_EQ(rewrite(f), 0);
    Rec r = rec_of('q');
    EXPECT_EQ(write_record(f, &r), 0);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("NEW.DAT"), std::string(10, 'q'));
}

TEST_F(FilesTest, BlockReadAndWriteMoveWholeRecords) {
    // 25000 records of 4 bytes are 100000 bytes, above the 65535 that a 16-bit byte count can
    // hold, so the write has to be split. The count in n is in records, and 25000 of those still
    // fit in 16 bits.
    std::string data(100000, 0);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    TypedFile f;
    assign(f, "BLOCK.BIN", 4);
    ASSERT_EQ(rewrite(f), 0);
    uint16_t n = 0;
    ASSERT_EQ(block_write(f, data.data(), 25000, n), 0);   // more than one DOS call can take
    EXPECT_EQ(n, 25000);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("BLOCK.BIN"), data);
    write_host_file("BLOCK.BIN", data.substr(0, 4 * 10 + 3));
    ASSERT_EQ(reset(f), 0);
    std::string back(4 * 20, 0);
    ASSERT_EQ(block_read(f, back.data(), 20, n), 0);
    EXPECT_EQ(n, 10);   // the broken last record does not count
    // The 3 bytes of the broken record do reach the buffer, after the 40 bytes of the ten whole
    // ones, although n leaves them out.
    EXPECT_EQ(back.substr(0, 43), data.substr(0, 43));
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(block_read(f, back.data(), 1, n), RTE_FILE_NOT_OPEN);
}

// Text files ------------------------------------------------------------------

std::vector<std::string> all_lines(TextFile& t) {
    // Asks eof before each read, so a file whose last line has a line end gives no empty line
    // after it, while a last line without one is still returned.
    std::vector<std::string> lines;
    PString line;
    while (!eof(t)) {
        EXPECT_EQ(read_line(t, line), 0);
        lines.push_back(line.str());
    }
    return lines;
}

TEST_F(FilesTest, TextLinesEndWithCrLfCrOrLf) {
    // CR LF is one line end, but CR CR and LF CR are two each, which gives the empty lines after
    // "third" and "fifth". The one after "fourth" comes from two CR LF pairs.
    write_host_file("T.TXT", "first\r\nsecond\nthird\r\rfourth\r\n\r\nfifth\n\rlast");
    TextFile t;
    assign_text(t, "T.TXT");
    ASSERT_EQ(reset(t), 0);
    using V = std::vector<std::string>;
    EXPECT_EQ(all_lines(t), (V{"first", "second", "third", "", "fourth", "", "fifth", "", "last"}));
    // Reading at the end of the file is no error. It gives 0 and empties the string, so the old
    // content must not survive.
    PString line = "stale";
    EXPECT_EQ(read_line(t, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_EQ(close(t), 0);
}

TEST_F(FilesTest, CrOnlyLineEndsAcrossTheReadBuffer) {
    // Line ends at every place of the 128-byte read buffer, a CR LF split
    // between two fills among them, and a CR as the file's last byte.
    std::string file, line;
    std::vector<std::string> want;
    // n goes up by 7, so it is even and odd in turn and the two kinds of line end alternate. The
    // length n % 130 moves them through the buffer: n = 133 gives 3 characters and a CR.
    for (std::size_t n = 0; n < 300; n += 7) {
        line = std::string(n % 130, static_cast<char>('a' + n % 26));
        want.push_back(line);
        file += line + (n % 2 ? "\r" : "\r\n");
    }
    write_host_file("C.TXT", file);
    TextFile t;
    assign_text(t, "C.TXT");
    ASSERT_EQ(reset(t), 0);
    EXPECT_EQ(all_lines(t), want);
    EXPECT_EQ(close(t), 0);
}

TEST_F(FilesTest, CtrlZEndsATextFile) {
    write_host_file("Z.TXT", "one\r\ntwo\x1Ahidden\r\n");
    TextFile t;
    assign_text(t, "Z.TXT");
    ASSERT_EQ(reset(t), 0);
    using V = std::vector<std::string>;
    EXPECT_EQ(all_lines(t), (V{"one", "two"}));
    uint8_t c;
    uint16_t err;
    // false with err at 0 means the end of the text. A caller has to look at err as well to tell
    // that from a failed read.
    EXPECT_FALSE(read_char(t, c, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(close(t), 0);
}

TEST_F(FilesTest, LongLineIsCutAndTheRestSkipped) {
    write_host_file("L.TXT", std::string(300, 'x') + "\r\nnext\r\n");
    TextFile t;
    assign_text(t, "L.TXT");
    ASSERT_EQ(reset(t), 0);
    PString line;
    ASSERT_EQ(read_line(t, line), 0);
    // The string takes 255 of the 300 characters. The other 45 are passed over together with the
    // line end, so the next read starts at "next".
    EXPECT_EQ(line.size(), 255u);
    ASSERT_EQ(read_line(t, line), 0);
    EXPECT_EQ(line, "next");
    EXPECT_TRUE(eof(t));
    EXPECT_EQ(close(t), 0);
}

TEST_F(FilesTest, ReadCharGivesEveryByteOfALongFile) {
    std::string content;
    // 1000 bytes take at least eight fills of the 128-byte buffer, with no line end in between.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
    write_host_file("C.TXT", content);
    TextFile t;
    assign_text(t, "C.TXT");
    ASSERT_EQ(reset(t), 0);
    std::string got;
    uint8_t c;
    uint16_t err;
    while (read_char(t, c, err)) got += static_cast<char>(c);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, content);
    EXPECT_EQ(close(t), 0);
}

TEST_F(FilesTest, RewriteAppendAndWrongDirection) {
    TextFile t;
    assign_text(t, "OUT.TXT");
    // append needs a file that exists; rewrite creates it.
    EXPECT_EQ(append(t), dos::ERR_FILE_NOT_FOUND);
    ASSERT_EQ(rewrite(t), 0);
    EXPECT_EQ(write_line(t, "alpha"), 0);
    EXPECT_EQ(write_text(t, "be"), 0);
    PString line;
    EXPECT_EQ(read_line(t, line), RTE_NOT_OPEN_FOR_INPUT);
    ASSERT_EQ(close(t), 0);
    EXPECT_EQ(read_host_file("OUT.TXT"), "alpha\r\nbe");
    write_host_file("OUT.TXT", "alpha\r\n\x1A");
    ASSERT_EQ(append(t), 0);
    EXPECT_EQ(write_line(t, "beta"), 0);
    EXPECT_EQ(close(t), 0);
    EXPECT_EQ(read_host_file("OUT.TXT"), "alpha\r\nbeta\r\n");   // over the closing Ctrl-Z
    ASSERT_EQ(reset(t), 0);
    EXPECT_EQ(write_text(t, "x"), RTE_NOT_OPEN_FOR_OUTPUT);
    EXPECT_EQ(close(t), 0);
    EXPECT_EQ(close(t), RTE_FILE_NOT_OPEN);
    TextFile unassigned;
    EXPECT_EQ(reset(unassigned), RTE_FILE_NOT_ASSIGNED);
}

TEST_F(FilesTest, LongestLineKeepsItsLineEnd) {
    TextFile t;
    assign_text(t, "W.TXT");
    ASSERT_EQ(rewrite(t), 0);
    // The string is already as long as it can be, so a CR LF added within it would be lost. The
    // file must get 257 bytes.
    PString full(std::string(255, 'y'));
    EXPECT_EQ(write_line(t, full), 0);
    EXPECT_EQ(close(t), 0);
    EXPECT_EQ(read_host_file("W.TXT"), std::string(255, 'y') + "\r\n");
}

// A device of the program's own, as a Pascal text driver.
class MemoryDevice : public TextDevice {
public:
    // input is what reads hand out, with at as the next position in it. output collects what is
    // written, and log keeps opens, flushes and closes in order, so a test can compare the whole
    // sequence at once.
    std::string input, output, log;
    std::size_t at = 0;
    uint16_t open(Mode mode) override {
        log += mode == INPUT ? "open-in " : mode == OUTPUT ? "open-out " : "open-append ";
        return 0;
    }
    uint16_t read(uint8_t* buf, uint16_t size, uint16_t& got) override {
        // got stays 0 once the input is used up. With the 0 returned, that tells the text file
        // that the input has ended.
        got = 0;
        // Gives at most 3 bytes a call, as a slow device would.
        while (got < size && got < 3 && at < input.size()) buf[got++] = static_cast<uint8_t>(input[at++]);
        return 0;
    }
    uint16_t write(const uint8_t* buf, uint16_t size) override {
        output.append(reinterpret_cast<const char*>(buf), size);
        return 0;
    }
    uint16_t flush() override {
        log += "flush ";
        return 0;
    }
    uint16_t close() override {
        log += "close ";
        return 0;
    }
};

TEST_F(FilesTest, DeviceBoundTextFile) {
    // The test keeps a share of the device, so output and log can still be read after the file is
    // closed.
    auto dev = std::make_shared<MemoryDevice>();
    dev->input = "line one\r\nline two\n";
    TextFile t;
    assign_device(t, dev);
    ASSERT_EQ(reset(t), 0);
    using V = std::vector<std::string>;
    EXPECT_EQ(all_lines(t), (V{"line one", "line two"}));
    EXPECT_EQ(close(t), 0);
    ASSERT_EQ(rewrite(t), 0);
    EXPECT_EQ(write_line(t, "out"), 0);
    EXPECT_EQ(close(t), 0);
    EXPECT_EQ(dev->output, "out\r\n");
    // Closing after input makes no flush. After output, one flush comes before the device closes,
    // while it can still take what was buffered.
    EXPECT_EQ(dev->log, "open-in close open-out flush close ");
}

}  // namespace
