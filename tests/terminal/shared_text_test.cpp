/*
 * Checks text files opened with a DOS share mode on the test machine's drive C. A test puts a file
 * on the host side where it needs one, gives assign_shared_text a name and two flags, then opens
 * with reset, rewrite or append. The flags say what other holders may still do, not what this one
 * does. A second dos::open while the first is held shows whether the mode took effect, and
 * read_host_file shows what reached the disk after close.
 */
#include "terminal/shared_text.h"

#include <gtest/gtest.h>

#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "support/machine_fixture.h"

namespace {

class SharedText : public MachineTest {};

TEST_F(SharedText, ReadsLinesOfAnExistingFile) {
    write_host_file("NEWS.ASC", "first\r\nsecond\r\n");
    TextFile f;
    assign_shared_text(f, "C:\\NEWS.ASC", true, false);
    ASSERT_EQ(reset(f), 0);
    PString line;
    ASSERT_EQ(read_line(f, line), 0);
    EXPECT_EQ(line.str(), "first");
    ASSERT_EQ(read_line(f, line), 0);
    EXPECT_EQ(line.str(), "second");
    EXPECT_TRUE(eof(f));
    EXPECT_EQ(close(f), 0);
}

TEST_F(SharedText, SetsTheShareModeFromTheFlags) {
    struct Case {
        bool read, write;
        uint8_t sharing;
    };
    const Case cases[] = {
        {true, true, dos::SHARE_DENY_NONE},
        {true, false, dos::SHARE_DENY_WRITE},
        {false, true, dos::SHARE_DENY_READ},
        {false, false, dos::SHARE_DENY_ALL},
    };
    for (const Case& c : cases) {
        TextFile f;
        assign_shared_text(f, "C:\\X.TXT", c.read, c.write);
        // The share mode sits in bits 4 to 6 of the global file_mode, so 0x70 masks off the access
        // bits below it. The mode is in place right after the assign, before an open.
        EXPECT_EQ(file_mode & 0x70, c.sharing) << c.read << c.write;
    }
}

TEST_F(SharedText, ReadingKeepsOthersReadingButNotWriting) {
    write_host_file("NEWS.ASC", "x\r\n");
    TextFile f;
    assign_shared_text(f, "C:\\NEWS.ASC", true, false);
    ASSERT_EQ(reset(f), 0);
    uint16_t h = 0;
    EXPECT_EQ(dos::open("C:\\NEWS.ASC", dos::ACCESS_READ | dos::SHARE_DENY_NONE, h), 0) << "others may read";
    EXPECT_EQ(dos::close(h), 0);
    // This open denies nothing itself. It is its write access that clashes with the deny-write
    // mode held by f.
    EXPECT_EQ(dos::open("C:\\NEWS.ASC", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_NONE, h), dos::ERR_SHARING_VIOLATION)
        << "others may not write";
    EXPECT_EQ(close(f), 0);
}

TEST_F(SharedText, ExclusiveOpenFailsWhileAnotherHolderReads) {
    write_host_file("NEWS.ASC", "x\r\n");
    uint16_t h = 0;
    ASSERT_EQ(dos::open("C:\\NEWS.ASC", dos::ACCESS_READ | dos::SHARE_DENY_NONE, h), 0);
    TextFile f;
    assign_shared_text(f, "C:\\NEWS.ASC", false, false);
    EXPECT_EQ(reset(f), dos::ERR_SHARING_VIOLATION);
    EXPECT_FALSE(f.is_open);
    EXPECT_EQ(dos::close(h), 0);
    // The same TextFile opens without a new assign, so a failed reset has to leave its name and
    // share mode usable.
    EXPECT_EQ(reset(f), 0);
    EXPECT_EQ(close(f), 0);
}

TEST_F(SharedText, MissingFileFailsToOpen) {
    TextFile f;
    assign_shared_text(f, "C:\\NONE.ASC", true, false);
    EXPECT_EQ(reset(f), dos::ERR_FILE_NOT_FOUND);
    EXPECT_FALSE(f.is_open);
}

TEST_F(SharedText, RewriteEmptiesAndWritesWithSharing) {
    write_host_file("LOG.TXT", "old contents that must go\r\n");
    TextFile f;
    assign_shared_text(f, "C:\\LOG.TXT", true, false);
    ASSERT_EQ(rewrite(f), 0);
    EXPECT_EQ(write_line(f, "new"), 0);
    uint16_t h = 0;
    // Must come before close(f), since the share mode counts only while f is held.
    EXPECT_EQ(dos::open("C:\\LOG.TXT", dos::ACCESS_READ | dos::SHARE_DENY_NONE, h), 0) << "opened again with sharing";
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("LOG.TXT"), "new\r\n");
}

TEST_F(SharedText, AppendAddsToTheEndOrCreates) {
    write_host_file("LOG.TXT", "one\r\n");
    TextFile f;
    assign_shared_text(f, "C:\\LOG.TXT", true, true);
    ASSERT_EQ(append(f), 0);
    EXPECT_EQ(write_line(f, "two"), 0);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(read_host_file("LOG.TXT"), "one\r\ntwo\r\n");

    TextFile g;
    assign_shared_text(g, "C:\\NEW.TXT", true, true);
    ASSERT_EQ(append(g), 0);
    EXPECT_EQ(write_line(g, "first"), 0);
    EXPECT_EQ(close(g), 0);
    EXPECT_EQ(read_host_file("NEW.TXT"), "first\r\n");
}

TEST_F(SharedText, NameIsCutTo79Characters) {
    const std::string name = "C:\\" + std::string(76, 'A');   // 79 characters
    write_host_file(std::string(76, 'A'), "x\r\n");
    TextFile f;
    // The full name has 83 characters. Cut to 79 it loses exactly the four Bs and matches the file
    // written above; uncut, reset would not find it.
    assign_shared_text(f, PString(name + "BBBB"), true, false);
    EXPECT_EQ(reset(f), 0);
    EXPECT_EQ(close(f), 0);
}

}  // namespace
