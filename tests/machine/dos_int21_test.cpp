/*
 * Checks the DOS services of the machine in two ways: through interrupt 21h with a register set,
 * as a program would call them, and through the functions of the dos namespace. Register tests
 * place their texts in one scratch segment, point DS or ES at it, and read results from the
 * registers and from the same memory. Errors show as carry with the code in AX, or as the
 * function's return value. Files and folders are made on the host side first, so the tests also
 * cover how drives and names map to host folders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"
#include "support/machine_fixture.h"

namespace {

using namespace dos;

class DosInt21Test : public MachineTest {
protected:
    static constexpr uint16_t BUF = 0x2000;   // a segment for the calls' texts
    // Writes the text with a closing NUL, since DOS takes file names as zero-terminated strings
    // and an earlier, longer text may still stand in the segment.
    static void put_text(uint16_t off, const std::string& s) {
        std::memcpy(mem_ptr(BUF, off), s.data(), s.size());
        poke(BUF, static_cast<uint16_t>(off + s.size()), 0);
    }
    // Byte 0 of a control block is the drive. The name follows as 8 + 3 characters padded with
    // spaces, without a dot or a closing NUL, so the length is fixed at 11.
    static std::string fcb_name(uint16_t off) { return std::string(reinterpret_cast<const char*>(mem_ptr(BUF, off + 1)), 11); }
};

// The two calls give the same version 6.22 in different registers: major in AL and minor in AH for
// the first, BL and BH for the second.
TEST_F(DosInt21Test, VersionAndTrueVersion) {
    Regs r;
    r.ax = 0x3000;
    intr(0x21, r);
    EXPECT_EQ(r.al(), 6);
    EXPECT_EQ(r.ah(), 22);
    r.ax = 0x3306;
    intr(0x21, r);
    EXPECT_EQ(r.bl(), 6);
    EXPECT_EQ(r.bh(), 22);
}

// Flag 01h skips leading separators. In "  ;,c:Prog.Exe" four are skipped, C: gives drive 3, and
// SI ends 14 characters on. A star fills the rest of its field with question marks and AL becomes
// 1. Names too long are cut to 8 and 3, yet SI still passes over all 17 characters.
TEST_F(DosInt21Test, ParseFileNameFillsTheControlBlock) {
    struct Case {
        const char* text;
        uint8_t flags;
        uint8_t al;
        uint8_t drive;
        const char* name;
        std::size_t used;
    } cases[] = {
        {"readme.txt rest", 0x01, 0x00, 0, "README  TXT", 10},
        {"  ;,c:Prog.Exe", 0x01, 0x00, 3, "PROG    EXE", 14},
        {"*.b?t", 0x01, 0x01, 0, "????????B?T", 5},
        {"q:file", 0x01, 0xFF, 17, "FILE       ", 6},       // Q: is not mapped
        {"longfilename.text", 0x00, 0x00, 0, "LONGFILETEX", 17},
        {"/C dir", 0x01, 0x00, 0, "           ", 0},       // "/" ends the name at once
    };
    for (const Case& c : cases) {
        put_text(0x100, c.text);
        // A filler that is neither zero nor a space makes fields the call fails to write show up
        // in the comparisons.
        std::memset(mem_ptr(BUF, 0), 0x55, 16);
        Regs r;
        r.ax = static_cast<uint16_t>(0x2900 | c.flags);
        r.ds = BUF;
        r.si = 0x100;
        r.es = BUF;
        r.di = 0;
        intr(0x21, r);
        EXPECT_EQ(r.al(), c.al) << c.text;
        EXPECT_EQ(peek(BUF, 0), c.drive) << c.text;
        EXPECT_EQ(fcb_name(0), c.name) << c.text;
        EXPECT_EQ(r.si - 0x100u, c.used) << c.text;
    }
}

// Duplicates share one file position. Three bytes read through h leave the copy at "34", even
// after h is closed, and handle 0 forced onto the same file goes on with "56".
TEST_F(DosInt21Test, DuplicateAndForceShareOneOpenFile) {
    write_host_file("F.TXT", "0123456789");
    uint16_t h;
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ, h), ERR_NONE);
    Regs r;
    r.ax = 0x4500;
    r.bx = h;
    intr(0x21, r);
    ASSERT_FALSE(r.carry());
    const uint16_t copy = r.ax;
    const uint16_t psp = program_psp();
    EXPECT_EQ(peek(psp, PSP_HANDLES + copy), peek(psp, PSP_HANDLES + h));   // the same system file
    char buf[4];
    uint16_t got;
    EXPECT_EQ(dos::read(h, buf, 3, got), 0);
    EXPECT_EQ(dos::close(h), 0);
    ASSERT_EQ(dos::read(copy, buf, 2, got), ERR_NONE);
    EXPECT_EQ(std::string(buf, got), "34");
    // Force onto standard input: handle 0 now reads the file, until put back.
    r.ax = 0x4500;
    r.bx = 0;
    intr(0x21, r);
    // The duplicate of the old standard input is needed to undo the forcing below, which replaces
    // what handle 0 names.
    const uint16_t old_input = r.ax;
    r.ax = 0x4600;
    r.bx = copy;
    r.cx = 0;
    intr(0x21, r);
    ASSERT_FALSE(r.carry());
    ASSERT_EQ(dos::read(0, buf, 2, got), ERR_NONE);
    EXPECT_EQ(std::string(buf, got), "56");
    ASSERT_EQ(force_duplicate(old_input, 0), ERR_NONE);
    EXPECT_EQ(host_fd(0), 0);
    r.ax = 0x4600;
    r.bx = 15;   // not open
    r.cx = 0;
    intr(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_INVALID_HANDLE);
}

TEST_F(DosInt21Test, HandlesAreTheBytesOfTheProgramsTable) {
    write_host_file("F.TXT", "x");
    uint16_t h;
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ, h), ERR_NONE);
    // Handles 0 to 4 are the standard ones, so the first file opened gets 5.
    EXPECT_EQ(h, 5);
    const uint16_t psp = program_psp();
    const uint8_t file = peek(psp, PSP_HANDLES + 5);
    // Programs hide a handle by overwriting its byte and writing it back later. This works only if
    // each call reads the table in memory and keeps no copy of its own.
    poke(psp, PSP_HANDLES + 5, HANDLE_UNUSED);   // hidden
    uint16_t info;
    EXPECT_EQ(device_info(5, info), ERR_INVALID_HANDLE);
    poke(psp, PSP_HANDLES + 5, file);
    EXPECT_EQ(device_info(5, info), ERR_NONE);
    // A table elsewhere, named by the pointer at 34h with its count at 32h.
    std::memcpy(mem_ptr(0x2000, 0), mem_ptr(psp, PSP_HANDLES), 20);
    pokew(psp, PSP_HANDLE_POINTER, 0);
    pokew(psp, PSP_HANDLE_POINTER + 2, 0x2000);
    // Six entries mean handles 0 to 5. Handle 5 is the last one valid, and as all six are in use
    // the open below finds no free entry.
    pokew(psp, PSP_HANDLE_COUNT, 6);
    EXPECT_EQ(device_info(5, info), ERR_NONE);
    EXPECT_EQ(device_info(6, info), ERR_INVALID_HANDLE);
    uint16_t next;
    EXPECT_EQ(dos::open("F.TXT", ACCESS_READ, next), ERR_TOO_MANY_OPEN);
}

TEST_F(DosInt21Test, DeviceInformationCarriesTheRemoteBit) {
    std::filesystem::create_directories(host_file("net"));
    set_drive('N', host_file("net"));
    set_drive_remote('N', true);
    put_text(0x100, "N:\\");
    Regs r;
    r.ax = 0x5A00;   // create unique, in N:\ .
    r.cx = 0;
    r.ds = BUF;
    r.dx = 0x100;
    intr(0x21, r);
    ASSERT_FALSE(r.carry());
    const uint16_t h = r.ax;
    const std::string name(reinterpret_cast<const char*>(mem_ptr(BUF, 0x100)));
    // The call appends the name it made to the folder in the caller's buffer: 3 characters of
    // "N:\" and 8 of name.
    EXPECT_EQ(name.size(), 11u);   // the folder and an 8-character name
    EXPECT_TRUE(std::filesystem::exists(host_file("net/" + name.substr(3))));
    r.ax = 0x4400;
    r.bx = h;
    intr(0x21, r);
    ASSERT_FALSE(r.carry());
    // Bit 15 marks a file on a remote drive, and the low six bits hold the drive counted from A as
    // 0, so N is 13. For a device bit 7 is set, as the console shows below.
    EXPECT_EQ(r.dx & 0x8000, 0x8000);
    EXPECT_EQ(r.dx & 0x3F, 'N' - 'A');
    r.ax = 0x4400;
    r.bx = 1;
    intr(0x21, r);
    EXPECT_EQ(r.dx & 0x0080, 0x0080);   // the console: a device
    EXPECT_EQ(close(h), 0);
}

TEST_F(DosInt21Test, DriveWhoseFolderIsGoneAsksTheCriticalErrorHandler) {
    std::filesystem::create_directories(host_file("gone"));
    set_drive('G', host_file("gone"));
    // The drive is mapped while its folder exists and loses it afterwards, like a disk taken out
    // of its drive.
    std::filesystem::remove(host_file("gone"));
    int asked = 0;
    uint16_t ax_seen = 0, di_seen = 0;
    uint8_t answer = CRITICAL_FAIL;
    const FarPtr old = get_vector(0x24);
    set_vector(0x24, register_handler([&](Regs& r) {
                   ++asked;
                   ax_seen = r.ax;
                   di_seen = r.di;
                   // The folder returns during the second question, so the first retry fails again
                   // and the second succeeds. The call then gets as far as looking for X.TXT and
                   // reports that the file is missing.
                   if (answer == CRITICAL_RETRY && asked == 2) std::filesystem::create_directories(host_file("gone"));
                   r.set_al(answer);
               }));
    uint8_t attributes;
    EXPECT_EQ(get_attributes("G:\\X.TXT", attributes), ERR_FAILED_ON_CRITICAL);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ax_seen & 0xFF, 'G' - 'A');
    EXPECT_EQ(di_seen, 0x0002);   // drive not ready
    answer = CRITICAL_IGNORE;
    EXPECT_EQ(get_attributes("G:\\X.TXT", attributes), ERR_DRIVE_NOT_READY);
    // Retried until the folder is back.
    asked = 0;
    answer = CRITICAL_RETRY;
    EXPECT_EQ(get_attributes("G:\\X.TXT", attributes), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(asked, 2);
    // The handler refers to locals of this test, so the vector must not go on pointing to it after
    // the test ends.
    set_vector(0x24, old);
    // The machine's own handler fails the call.
    std::filesystem::remove(host_file("gone"));
    EXPECT_EQ(get_attributes("G:\\X.TXT", attributes), ERR_FAILED_ON_CRITICAL);
}

// Drive Z has no host folder set here, yet it answers attribute, search and directory calls like a
// root with a single file. Case and the direction of the slash do not matter in its names.
TEST_F(DosInt21Test, DriveZHoldsTheCommandProcessor) {
    uint8_t attributes = 0;
    EXPECT_EQ(get_attributes("Z:\\COMMAND.COM", attributes), ERR_NONE);
    EXPECT_EQ(attributes & ATTR_DIRECTORY, 0);
    EXPECT_EQ(get_attributes("z:/command.com", attributes), ERR_NONE);
    EXPECT_EQ(get_attributes("Z:\\OTHER.EXE", attributes), ERR_FILE_NOT_FOUND);
    SearchRec rec;
    ASSERT_EQ(find_first("Z:\\*.*", 0x16, rec), ERR_NONE);
    EXPECT_EQ(rec.name, "COMMAND.COM");
    EXPECT_EQ(find_next(rec), ERR_NO_MORE_FILES);
    EXPECT_EQ(find_first("Z:\\DOS\\*.*", 0x16, rec), ERR_PATH_NOT_FOUND);
    PString dir;
    EXPECT_TRUE(current_directory(25, dir));
    EXPECT_EQ(dir, "Z:\\");
    EXPECT_TRUE(is_command_processor("Z:\\COMMAND.COM"));
    EXPECT_FALSE(is_command_processor("C:\\COMMAND.COM"));
    EXPECT_EQ(dos_getenv("COMSPEC"), "Z:\\COMMAND.COM");
}

// The result carries the spelling the host folders have, not that of the request, and no backslash
// at the end except for a root. Relative forms start from the drive's current folder, so
// "bbs\work\.." gives C:\Bbs.
TEST_F(DosInt21Test, FullDirectoryOfAFolderOnItsDrive) {
    std::filesystem::create_directories(host_file("Bbs/Work"));
    std::filesystem::create_directories(host_file("data/sub"));
    set_drive('D', host_file("data"));
    struct Case {
        const char* dir;
        uint16_t err;
        const char* full;
    } cases[] = {
        {"C:\\BBS\\WORK\\", ERR_NONE, "C:\\Bbs\\Work"},
        {"bbs\\work\\..", ERR_NONE, "C:\\Bbs"},
        {"C:\\", ERR_NONE, "C:\\"},
        {"D:\\SUB", ERR_NONE, "D:\\sub"},
        {"D:SUB\\", ERR_NONE, "D:\\sub"},
        {"C:\\NONE\\", ERR_PATH_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        PString full;
        EXPECT_EQ(full_directory(c.dir, full), c.err) << c.dir;
        if (c.err == ERR_NONE) {
            EXPECT_EQ(full, c.full) << c.dir;
        }
    }
    write_host_file("Bbs/FILE.TXT", "x");
    PString full;
    // The path exists but names a file, and only a folder counts as a directory here.
    EXPECT_EQ(full_directory("C:\\BBS\\FILE.TXT", full), ERR_PATH_NOT_FOUND);
}

}  // namespace
