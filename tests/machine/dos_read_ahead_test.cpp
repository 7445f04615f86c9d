// Read-ahead beneath the DOS reads of a file: the bytes and the DOS position
// stay what plain reads give, a write, seek or close through any handle of
// the file drops the block at once, and another node's write shows once
// the block is READ_AHEAD_FRESH_MS old.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "machine/dos/dos.h"
#include "support/machine_fixture.h"

namespace {

using namespace dos;

constexpr uint8_t READ_SHARED = ACCESS_READ | SHARE_DENY_NONE;

class DosReadAhead : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        for (std::size_t i = 0; i < 40000; ++i) file += static_cast<char>('a' + (i * 7 + i / 26) % 26);
        write_host_file("BULLETIN.ANS", file);
    }
    uint16_t open_read_ahead(uint8_t mode = READ_SHARED) {
        uint16_t h = 0;
        EXPECT_EQ(open("BULLETIN.ANS", mode, h), ERR_NONE);
        EXPECT_EQ(read_ahead(h), ERR_NONE);
        return h;
    }
    // n bytes, read as a text file reads them: 128 at a time.
    static std::string read_bytes(uint16_t h, std::size_t n) {
        std::string got;
        while (got.size() < n) {
            char buf[128];
            uint16_t k = 0;
            EXPECT_EQ(read(h, buf, static_cast<uint16_t>(std::min<std::size_t>(sizeof buf, n - got.size())), k),
                      ERR_NONE);
            if (k == 0) break;
            got.append(buf, k);
        }
        return got;
    }
    static uint32_t position(uint16_t h) {
        uint32_t pos = 0;
        EXPECT_EQ(seek(h, 0, SEEK_FROM_CURRENT, pos), ERR_NONE);
        return pos;
    }
    // Another node (a process with a machine of its own) writes text at
    // offset through DOS (open for writing, others may read and write); true
    // when it could.
    static bool another_node_writes(uint32_t offset, const std::string& text) {
        const pid_t child = fork();
        if (child == 0) {
            Machine node;
            uint16_t h = 0;
            uint16_t written = 0;
            uint32_t pos = 0;
            const bool ok = open("BULLETIN.ANS", ACCESS_WRITE | SHARE_DENY_NONE, h) == ERR_NONE &&
                            seek(h, static_cast<int32_t>(offset), SEEK_FROM_START, pos) == ERR_NONE &&
                            write(h, text.data(), static_cast<uint16_t>(text.size()), written) == ERR_NONE &&
                            close(h) == ERR_NONE;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string file;
};

TEST_F(DosReadAhead, ReadsGiveTheFileAndTheDosPosition) {
    const uint16_t h = open_read_ahead();
    EXPECT_EQ(read_bytes(h, 300), file.substr(0, 300));
    EXPECT_EQ(position(h), 300u) << "the DOS position, not the host's at the block's end";
    EXPECT_EQ(read_bytes(h, 100), file.substr(300, 100)) << "reading goes on where it stood";
    uint32_t pos = 0;
    ASSERT_EQ(seek(h, 20000, SEEK_FROM_START, pos), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 128), file.substr(20000, 128));
    ASSERT_EQ(seek(h, -28, SEEK_FROM_CURRENT, pos), ERR_NONE);
    EXPECT_EQ(pos, 20100u);
    EXPECT_EQ(read_bytes(h, 30), file.substr(20100, 30));
    EXPECT_EQ(lseek(host_fd(h), 0, SEEK_CUR), 20130) << "the descriptor the machine hands on stands there too";
    EXPECT_EQ(read_bytes(h, 100000), file.substr(20130));
    EXPECT_EQ(read_bytes(h, 10), "") << "the end";
    EXPECT_EQ(close(h), ERR_NONE);
}

TEST_F(DosReadAhead, AWriteThroughAnotherHandleShowsAtTheNextRead) {
    const uint16_t h = open_read_ahead();
    EXPECT_EQ(read_bytes(h, 128), file.substr(0, 128));
    uint16_t w = 0, written = 0;
    uint32_t pos = 0;
    ASSERT_EQ(open("BULLETIN.ANS", ACCESS_WRITE | SHARE_DENY_NONE, w), ERR_NONE);
    ASSERT_EQ(seek(w, 1000, SEEK_FROM_START, pos), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 128), file.substr(128, 128)) << "a block read after the seek";
    ASSERT_EQ(write(w, "NEW", 3, written), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 1000 - 256 + 3), file.substr(256, 1000 - 256) + "NEW");
    // Cut short at 1003 through the other handle: the reader is at the new end.
    ASSERT_EQ(write(w, "", 0, written), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 5000), "");
    EXPECT_EQ(close(w), ERR_NONE);
    EXPECT_EQ(close(h), ERR_NONE);
}

// Nothing tells this node of another node's write: the block read ahead
// gives the bytes as they were when it was read, for READ_AHEAD_FRESH_MS.
TEST_F(DosReadAhead, AnotherNodesWriteShowsOnceTheBlockIsOld) {
    const uint16_t h = open_read_ahead();
    EXPECT_EQ(read_bytes(h, 128), file.substr(0, 128));
    ASSERT_TRUE(another_node_writes(1000, "NODE"));
    ASSERT_TRUE(another_node_writes(9000, "NODE"));
    clock().advance_ms(READ_AHEAD_FRESH_MS - 1);
    EXPECT_EQ(read_bytes(h, 1004 - 128), file.substr(128, 1004 - 128)) << "read ahead before the write";
    clock().advance_ms(1);
    EXPECT_EQ(read_bytes(h, 9004 - 1004), file.substr(1004, 9000 - 1004) + "NODE");

    // A file that is not read ahead (opened for reading and writing) shows it at once.
    uint16_t plain = 0;
    ASSERT_EQ(open("BULLETIN.ANS", ACCESS_READ_WRITE | SHARE_DENY_NONE, plain), ERR_NONE);
    EXPECT_EQ(read_ahead(plain), ERR_NONE);
    EXPECT_EQ(read_bytes(plain, 128), file.substr(0, 128));
    ASSERT_TRUE(another_node_writes(2000, "LATE"));
    EXPECT_EQ(read_bytes(plain, 2004 - 128).substr(2000 - 128), "LATE");
    EXPECT_EQ(close(plain), ERR_NONE);
    EXPECT_EQ(close(h), ERR_NONE);
}

// Closing any handle of the file drops the block too: what another node
// wrote meanwhile shows at once.
TEST_F(DosReadAhead, ClosingAnyHandleOfTheFileDropsTheBlock) {
    const uint16_t h = open_read_ahead();
    uint16_t other = 0;
    ASSERT_EQ(open("BULLETIN.ANS", READ_SHARED, other), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 128), file.substr(0, 128));
    ASSERT_TRUE(another_node_writes(1000, "NODE"));
    EXPECT_EQ(close(other), ERR_NONE);
    EXPECT_EQ(read_bytes(h, 1004 - 128), file.substr(128, 1000 - 128) + "NODE");
    EXPECT_EQ(close(h), ERR_NONE);
}

// A reader that does not let others write keeps its block: no node can write.
TEST_F(DosReadAhead, AReaderDenyingWritesKeepsOtherNodesOut) {
    const uint16_t h = open_read_ahead(ACCESS_READ | SHARE_DENY_WRITE);
    EXPECT_EQ(read_bytes(h, 128), file.substr(0, 128));
    EXPECT_FALSE(another_node_writes(1000, "NODE"));
    clock().advance_ms(10 * READ_AHEAD_FRESH_MS);
    EXPECT_EQ(read_bytes(h, 40000), file.substr(128));
    EXPECT_EQ(close(h), ERR_NONE);
}

}  // namespace
