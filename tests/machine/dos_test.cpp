/*
 * Checks the DOS file layer by comparing what its calls return with what stands in a folder on the
 * host. The common path is to put files there from the host side, go through the DOS calls, then
 * look at the DOS error code, the values given back by reference and often the host file itself. A
 * handle from an open or create carries its position, access and sharing until it is closed, so
 * tests close handles before they try the next mode on the same file. Tests that need a second
 * node use another process, since sharing must hold between processes too.
 */
#include "machine/dos/dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "machine/dos/arena.h"
#include "machine/dos/dos_wildcard.h"
#include "machine/core/memory.h"
#include "machine/core/settings.h"
#include "support/machine_fixture.h"
#include "support/small_disk.h"
#include "support/syscall_stop.h"

namespace {

using namespace dos;
namespace fs = std::filesystem;

// The error of the latest open_h is kept in last_error and overwritten by the next one, so it has
// to be looked at before another open. The returned handle means nothing on its own: after a
// failure it may still be 0, which is also the number of a standard handle.
class DosTest : public MachineTest {
protected:
    // Makes the missing parents as well, and a folder that already exists is no error, so a nested
    // name such as "Bbs/Node1" needs one call.
    void make_dir(const std::string& name) { fs::create_directories(host_file(name)); }
    uint16_t open_h(const char* path, uint8_t mode) {
        uint16_t h = 0;
        last_error = dos::open(path, mode, h);
        return h;
    }
    uint16_t last_error = 0;
};

// Path mapping ---------------------------------------------------------------

TEST_F(DosTest, PathsMapWithEitherSlashAndAnyCase) {
    // The host names are in mixed case on purpose: the DOS spellings below are all upper or all
    // lower case, so they are found only by a lookup that ignores case, and the result must carry
    // the host's spelling.
    make_dir("Bbs/Node1");
    write_host_file("Bbs/Node1/MvrDoor.Da1", "x");
    struct Case {
        const char* dos;
        std::string host;
    } cases[] = {
        {"C:\\BBS\\NODE1\\MVRDOOR.DA1", "/Bbs/Node1/MvrDoor.Da1"},
        {"c:/bbs/node1/mvrdoor.da1", "/Bbs/Node1/MvrDoor.Da1"},
        {"C:\\\\BBS//NODE1\\\\MVRDOOR.DA1", "/Bbs/Node1/MvrDoor.Da1"},   // empty components collapse
        {"\\BBS\\NODE1\\", "/Bbs/Node1"},
        {"C:\\BBS\\.\\NODE1\\..\\NODE1\\NEW.TXT", "/Bbs/Node1/NEW.TXT"},   // a new name as given
        {"C:\\..\\..\\BBS", "/Bbs"},                                       // never above the drive's root
        {"BBS\\NODE1", "/Bbs/Node1"},                                      // relative to the current folder
        {"C:BBS", "/Bbs"},
        {"C:\\", ""},
    };
    for (const auto& c : cases) {
        std::string host;
        // Starts at a value that is not ERR_NONE, so the check below proves that a successful
        // mapping sets the error and does not just leave it alone.
        uint16_t err = 99;
        EXPECT_TRUE(host_path(c.dos, host, err)) << c.dos;
        EXPECT_EQ(err, ERR_NONE) << c.dos;
        // The host part is appended to the folder behind C:, so the empty string of the last row
        // means that the root maps to that folder with no slash at its end.
        EXPECT_EQ(host, temp_dir() + c.host) << c.dos;
    }
}

TEST_F(DosTest, MissingFolderOrDriveDoesNotMap) {
    make_dir("BBS");
    write_host_file("BBS/FILE", "x");
    struct Case {
        const char* dos;
        uint16_t error;
    } cases[] = {
        {"C:\\NOPE\\FILE.TXT", ERR_PATH_NOT_FOUND},
        {"C:\\BBS\\FILE\\X", ERR_PATH_NOT_FOUND},   // a file used as a folder
        {"Q:\\FILE", ERR_INVALID_DRIVE},
        {"1:\\FILE", ERR_INVALID_DRIVE},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t err = 0;
        EXPECT_FALSE(host_path(c.dos, host, err)) << c.dos;
        EXPECT_EQ(err, c.error) << c.dos;
    }
    uint16_t h;
    // An open reports an unmapped drive as a missing path, although host_path tells the two apart
    // for the same name.
    EXPECT_EQ(dos::open("Q:\\FILE", ACCESS_READ, h), ERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, NulIsTheNullDevice) {
    std::string host;
    uint16_t err;
    // The folder ANY is not made here: the device name counts in any folder, even a missing one,
    // and with any extension, as "nul.txt" shows.
    ASSERT_TRUE(host_path("C:\\ANY\\NUL", host, err));
    EXPECT_EQ(host, "/dev/null");
    ASSERT_TRUE(host_path("nul.txt", host, err));
    EXPECT_EQ(host, "/dev/null");
    uint16_t h = open_h("NUL", ACCESS_WRITE);
    ASSERT_EQ(last_error, ERR_NONE);
    uint16_t n;
    EXPECT_EQ(dos::write(h, "gone", 4, n), ERR_NONE);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(dos::close(h), ERR_NONE);
    // Created, as a redirection to it is.
    ASSERT_EQ(dos::create("NUL", 0, h), ERR_NONE);
    EXPECT_EQ(dos::write(h, "gone", 4, n), ERR_NONE);
    EXPECT_EQ(dos::close(h), ERR_NONE);
}

TEST_F(DosTest, DrivesComeFromTheSettingsOfTheMachine) {
    make_dir("d-drive/Sub");
    write_host_file("d-drive/Sub/F.TXT", "d");
    // Set before the machine is made, because a machine takes its drives from the environment. The
    // inner block limits how long that machine lives, and the calls inside it see its drives.
    setenv("VEXLOR_DRIVE_D", host_file("d-drive").c_str(), 1);
    {
        Machine fresh;   // reads the drive settings anew
        std::string host;
        uint16_t err;
        ASSERT_TRUE(host_path("D:\\SUB\\F.TXT", host, err));
        EXPECT_EQ(host, host_file("d-drive/Sub/F.TXT"));
        EXPECT_EQ(drive_root('d'), host_file("d-drive"));
        EXPECT_FALSE(host_path("E:\\X", host, err));
        PString dos_path;
        ASSERT_TRUE(dos_path_for_host(host_file("d-drive/Sub/F.TXT"), dos_path));
        // The way back from host to DOS keeps the host's case: "Sub" stays as it is and is not
        // raised to "SUB".
        EXPECT_EQ(dos_path, "D:\\Sub\\F.TXT");
    }
    unsetenv("VEXLOR_DRIVE_D");
    {
        Machine fresh;
        EXPECT_EQ(drive_root('C'), temp_dir());   // from VEXLOR_DRIVE_C, set by the fixture
        EXPECT_EQ(drive_root('D'), "");
    }
}

TEST_F(DosTest, DriveSettingNamingNoFolderStopsWithOneLine) {
    // The statement runs in a child process, so the setting does not reach the tests that follow.
    // The pattern is anchored at both ends: the one line must be all that goes to the error
    // output.
    EXPECT_EXIT(
        {
            setenv("VEXLOR_DRIVE_F", "/no/such/folder", 1);
            Machine fresh;
            std::string host;
            uint16_t err;
            host_path("F:\\X", host, err);
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "^korven: VEXLOR_DRIVE_F=/no/such/folder: accepts the path of an existing host folder\n$");
}

TEST_F(DosTest, AFolderTooLongForTheDosLimitGetsADriveOfItsOwn) {
    // Short enough for a file name after it within 79 characters: as given.
    make_dir("Bbs");
    for (const char* value : {"C:\\Bbs", "C:\\Bbs\\", "/short/but/missing", ""})
        EXPECT_EQ(folder_for_program(value), value);
    // Its DOS form is short enough: C: is the test's folder.
    const std::string medium(60, 'm');
    make_dir(medium);
    // The DOS form has 3 + 60 = 63 characters; a backslash and an 8.3 name of 12 bring it to 76,
    // still within 79, so no drive is used up.
    EXPECT_EQ(folder_for_program(host_file(medium)), "C:\\" + medium);
    // Too long either way: H: and up, one drive a folder, kept for the next ask.
    set_drive('H', temp_dir());   // taken, as by a setting
    // In DOS form this is 3 + 60 + 1 + 70 = 134 characters, past the limit before any file name is
    // added.
    const std::string deep = medium + "/" + std::string(70, 'd');
    const std::string deeper = deep + "/" + std::string(200, 'e') + "/" + std::string(200, 'f');
    make_dir(deeper);
    write_host_file(deep + "/MVRDOOR.DA1", "drop");
    // H: is taken, so the search goes on to I:. The next two calls name the same folder with a
    // trailing backslash and in its C: form, and must find I: again; a new drive for each spelling
    // would soon use up the letters.
    EXPECT_EQ(folder_for_program(host_file(deep)), "I:\\");
    EXPECT_EQ(folder_for_program(host_file(deep) + "\\"), "I:\\");
    EXPECT_EQ(folder_for_program("C:\\" + medium + "\\" + std::string(70, 'D')), "I:\\") << "any case, as DOS looks names up";
    EXPECT_EQ(drive_root('I'), host_file(deep));
    uint16_t h = open_h("I:\\MVRDOOR.DA1", ACCESS_READ);
    ASSERT_EQ(last_error, 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(folder_for_program(host_file(deeper)), "J:\\");   // longer than any DOS text
    EXPECT_EQ(drive_root('J'), host_file(deeper));
    // A folder that is not there stays as it is; so does one for which no drive is left.
    const std::string missing = host_file(deep + "/" + std::string(20, 'x'));
    EXPECT_EQ(folder_for_program(missing), missing);
    // Fills the letters left after H:, I: and J:. Nothing here maps D: to G:, yet they are not
    // handed out, since the search begins at H:.
    for (char d = 'K'; d <= 'Y'; ++d) set_drive(d, temp_dir());
    // This folder exists, having been made as a parent of the deeper one, so it comes back
    // unchanged for want of a drive and not because it is missing.
    const std::string other = host_file(deep + "/" + std::string(200, 'e'));
    EXPECT_EQ(folder_for_program(other), other);
    EXPECT_EQ(drive_root('Z'), "") << "Z: is the machine's";
}

TEST_F(DosTest, CurrentDirectoryIsTheHostsOnDriveC) {
    EXPECT_EQ(current_directory(), "C:\\");
    make_dir("Work/Deep");
    // Changes the folder of the host process, not through a DOS call: the DOS current folder must
    // follow it and not be a copy kept on the side.
    ASSERT_EQ(chdir(host_file("Work/Deep").c_str()), 0);
    EXPECT_EQ(current_directory(), "C:\\Work\\Deep");
    write_host_file("Work/Deep/HERE.TXT", "h");
    uint16_t h = open_h("here.txt", ACCESS_READ);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(h), 0);
    h = open_h("..\\DEEP\\HERE.TXT", ACCESS_READ);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(h), 0);
    // The working directory belongs to the whole process, so it is put back and does not outlast
    // the lines that need it.
    ASSERT_EQ(chdir(temp_dir().c_str()), 0);
}

// Opening and handles -------------------------------------------------------

TEST_F(DosTest, OpenReportsDosErrors) {
    make_dir("DIR");
    write_host_file("RO.TXT", "r");
    // A process with root's rights can open a file of mode 0444 for writing, so under such a user
    // the denials below come about only if the layer looks at the permission bits itself.
    chmod(host_file("RO.TXT").c_str(), 0444);
    write_host_file("RW.TXT", "w");
    // In the mode byte the low bits give the access and the bits from 4 up the sharing. 0x03 asks
    // for access 3, where 0 to 2 are read, write and both; 0x50 asks for sharing 5, where 0 to 4
    // exist. Both are refused although the file is there and writable.
    struct Case {
        const char* path;
        uint8_t mode;
        uint16_t error;
    } cases[] = {
        {"MISSING.TXT", ACCESS_READ, ERR_FILE_NOT_FOUND},
        {"NODIR\\X.TXT", ACCESS_READ, ERR_PATH_NOT_FOUND},
        {"DIR", ACCESS_READ, ERR_ACCESS_DENIED},
        {"RO.TXT", ACCESS_READ_WRITE, ERR_ACCESS_DENIED},
        {"RO.TXT", ACCESS_WRITE, ERR_ACCESS_DENIED},
        {"RO.TXT", ACCESS_READ, ERR_NONE},
        {"RW.TXT", 0x03, ERR_INVALID_ACCESS},
        {"RW.TXT", 0x50, ERR_INVALID_ACCESS},
        {"RW.TXT", ACCESS_READ_WRITE | SHARE_DENY_NONE, ERR_NONE},
    };
    for (const auto& c : cases) {
        uint16_t h = open_h(c.path, c.mode);
        EXPECT_EQ(last_error, c.error) << c.path << " mode " << int(c.mode);
        // Closed at once, because later rows open the same files and would meet the sharing of a
        // handle left open.
        if (last_error == ERR_NONE) {
            EXPECT_EQ(dos::close(h), 0);
        }
    }
}

TEST_F(DosTest, ReadWriteSeekAndTruncate) {
    uint16_t h;
    ASSERT_EQ(dos::create("DATA.BIN", 0, h), ERR_NONE);
    // Handles 0 to 4 are the standard ones of a DOS program, so the first file gets 5 or more.
    EXPECT_GE(h, 5);
    uint16_t n;
    ASSERT_EQ(dos::write(h, "hello world", 11, n), ERR_NONE);
    EXPECT_EQ(n, 11);
    uint32_t pos;
    ASSERT_EQ(seek(h, 6, SEEK_FROM_START, pos), ERR_NONE);
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    // From position 6 only 5 of the file's 11 bytes are left. A read that reaches the end is no
    // error; the count alone tells how much of the buffer is filled.
    ASSERT_EQ(dos::read(h, buf, 16, n), ERR_NONE);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, n), "world");
    // The read has moved the position to 11. Now 11 - 5 gives 6, and one back from there gives 5,
    // which is where the write of no bytes cuts "hello world" to "hello".
    ASSERT_EQ(seek(h, -5, SEEK_FROM_END, pos), ERR_NONE);
    EXPECT_EQ(pos, 6u);
    ASSERT_EQ(seek(h, -1, SEEK_FROM_CURRENT, pos), ERR_NONE);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(dos::write(h, "", 0, n), ERR_NONE);   // cuts the file here
    uint32_t size;
    ASSERT_EQ(file_size_of(h, size), ERR_NONE);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(seek(h, 0, SEEK_FROM_CURRENT, pos), ERR_NONE);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(dos::read(h, buf, 16, n), ERR_NONE);
    EXPECT_EQ(n, 0);   // at the end
    EXPECT_EQ(dos::close(h), ERR_NONE);
    EXPECT_EQ(read_host_file("DATA.BIN"), "hello");
}

// A write past the end takes the disk space of the gap at once: no sparse
// file, and on a full disk fewer bytes written (none) with the file as it was.
TEST_F(DosTest, WritePastTheEndAllocatesTheGap) {
    // One byte written at far - 1 makes the file exactly far = 1,048,576 bytes long.
    constexpr uint32_t far = 1 << 20;
    // 0xFFFF stands for a step before the write in question that failed, so it can't pass for the
    // result expected of the write. The first write leaves 4 in n, so a failing second write has
    // to set n to 0 itself for the caller to see nothing written.
    const auto write_far = [](const char* name, uint16_t& n) {
        uint16_t h;
        uint32_t pos;
        if (dos::create(name, 0, h) != ERR_NONE || dos::write(h, "head", 4, n) != ERR_NONE) return uint16_t{0xFFFF};
        if (seek(h, far - 1, SEEK_FROM_START, pos) != ERR_NONE) return uint16_t{0xFFFF};
        const uint16_t err = dos::write(h, "!", 1, n);
        (void)dos::close(h);
        return err;
    };
    uint16_t n = 0;
    ASSERT_EQ(write_far("BIG.BIN", n), ERR_NONE);
    EXPECT_EQ(n, 1);
    struct stat st {};
    ASSERT_EQ(stat(host_file("BIG.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, far);
    // st_blocks counts units of 512 bytes, so at least 2048 are needed here. A file with a hole
    // would have the same st_size but only the few blocks of its two ends.
    EXPECT_GE(st.st_blocks * 512, far);   // allocated, not a hole
    const std::string bytes = read_host_file("BIG.BIN");
    EXPECT_EQ(bytes.substr(0, 4), "head");
    // The first byte after "head" that is not zero is the last one, the "!": the gap reads as
    // zeros throughout.
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), far - 1);

    make_dir("small");
    // The disk holds 64 KiB and the gap needs sixteen times that. The function gives back a text
    // of what went wrong, which stays empty when everything held.
    EXPECT_ON_SMALL_DISK(on_small_disk(host_file("small"), 64 << 10, [&] {
        std::string failed;
        uint16_t none = 99;
        if (write_far("SMALL\\FULL.BIN", none) != ERR_DISK_FULL || none != 0) failed += "the full disk was not reported; ";
        struct stat full {};
        if (stat(host_file("small/FULL.BIN").c_str(), &full) != 0 || full.st_size != 4) failed += "the file grew; ";
        uint16_t h, more = 0;
        if (dos::open("SMALL\\FULL.BIN", ACCESS_READ_WRITE, h) != ERR_NONE) return failed + "gone";
        uint32_t pos;
        // Four more bytes must fit after the failure. If the failed write had kept the space it
        // managed to take, the disk would still be full here.
        if (seek(h, 0, SEEK_FROM_END, pos) != ERR_NONE || dos::write(h, "tail", 4, more) != ERR_NONE || more != 4)
            failed += "no room left after the failed write; ";
        (void)dos::close(h);
        return failed;
    }));
}

// Another node appends a record to a shared file just as this one's write
// past its end goes to take the gap's space (the moment a race needs, made
// certain): on a full disk the write fails with nothing written and the
// record stays; on a file system that cannot allocate ahead (ramfs) the write
// goes through, the gap reads as zeros and nothing lands on the record.
TEST_F(DosTest, ARecordAnotherNodeAppendsDuringAWritePastTheEndStays) {
    std::string why;
    if (!syscall_stops_allowed(why)) GTEST_SKIP() << "this test may not trace a child of its own (" << why << ")";
    constexpr uint32_t far = 1 << 20;
    const std::string head = "head", record = "RECORD";
    const struct {
        const char* type;
        const char* options;
        uint16_t error;    // the write's
        uint16_t written;
    } cases[] = {
        {"tmpfs", "size=65536", ERR_DISK_FULL, 0},
        {"ramfs", "", ERR_NONE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        make_dir(c.type);
        const std::string host = host_file(std::string(c.type) + "/SHARED.DAT");
        const std::string dos_name = std::string(c.type) + "\\SHARED.DAT";
        EXPECT_ON_SMALL_DISK(on_file_system(host_file(c.type), c.type, c.options, [&]() -> std::string {
            write_host_file(std::string(c.type) + "/SHARED.DAT", head);
            // Its result comes back as an exit status, which has room for one byte, so error and
            // count are packed as err * 2 + n: no error with one byte written gives 0 * 2 + 1 = 1.
            // 255 and 254 mean that the open or the seek failed.
            const auto write_far = [&] {
                uint16_t h, n = 0;
                uint32_t pos;
                if (dos::open(dos_name.c_str(), ACCESS_READ_WRITE | SHARE_DENY_NONE, h) != ERR_NONE) return 255;
                if (seek(h, far - 1, SEEK_FROM_START, pos) != ERR_NONE) return 254;
                const uint16_t err = dos::write(h, "!", 1, n);
                (void)dos::close(h);
                return err * 2 + n;
            };
            // Appends through the host's own calls, so no DOS handle or sharing rule is involved.
            // The file still has its 4 bytes at that moment, so the record takes offsets 4 to 9. A
            // failed append is not reported here but shows in the contents checked later.
            const auto other_node_appends = [&] {
                const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0) return;
                ssize_t ignored = ::write(fd, record.data(), record.size());
                (void)ignored;
                ::close(fd);
            };
            // Stops the writer as it enters fallocate, after it has seen the old size of the file,
            // then lets the append happen before the writer goes on. Whatever the writer worked
            // out from the old size is out of date by then.
            const SyscallStopRun run = stop_at_syscall(SYS_fallocate, write_far, other_node_appends);
            if (!run.why.empty()) return run.why;
            std::string failed;
            if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != c.error * 2 + c.written)
                failed += "the write gave " + std::to_string(WEXITSTATUS(run.status)) + "; ";
            const std::string bytes = read_host_file(std::string(c.type) + "/SHARED.DAT");
            if (bytes.substr(0, head.size() + record.size()) != head + record) failed += "the record is gone; ";
            // On ramfs the record is followed by 1,048,576 - 1 - 4 - 6 = 1,048,565 zeros and the
            // "!". On the full tmpfs nothing follows it, so the file ends after 10 bytes.
            const std::string expected_rest =
                c.written ? std::string(far - 1 - head.size() - record.size(), '\0') + "!" : std::string();
            // substr throws when its start lies past the end, so the start is held to the size: a
            // file that was cut short is then reported as a failure with its length.
            if (bytes.substr(std::min(bytes.size(), head.size() + record.size())) != expected_rest)
                failed += "the file holds " + std::to_string(bytes.size()) + " bytes; ";
            return failed;
        }));
    }
}

TEST_F(DosTest, AccessModeLimitsTheHandle) {
    write_host_file("F.TXT", "abc");
    char buf[4];
    uint16_t n;
    uint16_t r = open_h("F.TXT", ACCESS_READ);
    ASSERT_EQ(last_error, ERR_NONE);
    // The mode belongs to the handle and not to the file: the reader may not write, though the
    // file allows it and another handle of it may be open for writing.
    EXPECT_EQ(dos::write(r, "x", 1, n), ERR_ACCESS_DENIED);
    uint16_t w = open_h("F.TXT", ACCESS_WRITE);
    ASSERT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::read(w, buf, 1, n), ERR_ACCESS_DENIED);
    // Writing in place replaces one byte and leaves the rest, hence "Xbc"; only a write of no
    // bytes cuts a file.
    EXPECT_EQ(dos::write(w, "X", 1, n), ERR_NONE);
    EXPECT_EQ(dos::close(r), 0);
    EXPECT_EQ(dos::close(w), 0);
    EXPECT_EQ(read_host_file("F.TXT"), "Xbc");
}

TEST_F(DosTest, HandleTableHoldsFifteenFilesAndRejectsBadHandles) {
    write_host_file("F.TXT", "abc");
    std::vector<uint16_t> handles;
    // A DOS program's file table has 20 entries by default and the standard handles take 5, which
    // leaves 15.
    for (int i = 0; i < 15; ++i) {
        handles.push_back(open_h("F.TXT", ACCESS_READ | SHARE_DENY_NONE));
        ASSERT_EQ(last_error, ERR_NONE) << i;
    }
    open_h("F.TXT", ACCESS_READ | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_TOO_MANY_OPEN);
    uint16_t h;
    EXPECT_EQ(dos::create("NEW.TXT", 0, h), ERR_TOO_MANY_OPEN);
    // The lack of a free handle must be noticed before the host file is made; otherwise the failed
    // call would leave an empty NEW.TXT behind.
    EXPECT_FALSE(host_file_exists("NEW.TXT"));
    for (uint16_t x : handles) EXPECT_EQ(dos::close(x), ERR_NONE);
    EXPECT_EQ(dos::close(handles[0]), ERR_INVALID_HANDLE);
    char buf[1];
    uint16_t n;
    // 99 lies past the table, while 19 below is its last entry, free again by now. Both have to be
    // refused, as does a handle that was closed before.
    EXPECT_EQ(dos::read(99, buf, 1, n), ERR_INVALID_HANDLE);
    EXPECT_EQ(dos::write(handles[3], buf, 1, n), ERR_INVALID_HANDLE);
    uint32_t pos;
    EXPECT_EQ(seek(19, 0, SEEK_FROM_START, pos), ERR_INVALID_HANDLE);
    EXPECT_EQ(host_fd(handles[1]), -1);
}

TEST_F(DosTest, DuplicateSharesThePosition) {
    write_host_file("F.TXT", "abcdef");
    uint16_t h = open_h("F.TXT", ACCESS_READ | SHARE_DENY_WRITE);
    ASSERT_EQ(last_error, ERR_NONE);
    uint16_t d;
    ASSERT_EQ(duplicate(h, d), ERR_NONE);
    EXPECT_NE(d, h);
    char buf[3];
    uint16_t n;
    // Reads "ab" through the original, so the copy goes on at "c" even after the original is
    // closed: both handles name one open file with one position.
    EXPECT_EQ(dos::read(h, buf, 2, n), 0);
    EXPECT_EQ(dos::close(h), 0);
    ASSERT_EQ(dos::read(d, buf, 3, n), ERR_NONE);
    EXPECT_EQ(std::string(buf, n), "cde");
    // The copy still holds the original's sharing.
    open_h("F.TXT", ACCESS_READ_WRITE | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_SHARING_VIOLATION);
    EXPECT_EQ(dos::close(d), 0);
    uint16_t again = open_h("F.TXT", ACCESS_READ_WRITE | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(again), 0);
}

TEST_F(DosTest, AFileNamedByHundredsOfHandlesStaysOpenUntilTheLastCloses) {
    write_host_file("F.TXT", "abcdef");
    const uint16_t h = open_h("F.TXT", ACCESS_READ | SHARE_DENY_NONE);
    ASSERT_EQ(last_error, ERR_NONE);
    // The program's job file table moved to a long one of its own.
    constexpr uint16_t COUNT = 400;
    uint16_t seg = 0, largest = 0;
    // The table takes one byte an entry, and memory is given out in paragraphs of 16 bytes: (400 +
    // 15) / 16 = 25 paragraphs, exactly 400 bytes.
    ASSERT_EQ(allocate_memory((COUNT + 15) / 16, seg, largest), 0);
    const uint16_t psp = current_psp();
    const uint16_t old_count = peekw(psp, PSP_HANDLE_COUNT);
    const uint16_t old_off = peekw(psp, PSP_HANDLE_POINTER), old_seg = peekw(psp, PSP_HANDLE_POINTER + 2);
    // First every entry is marked unused, then the old entries are laid over the start. The
    // standard handles and h keep their numbers that way, and the rest is free for copies.
    std::memset(mem_ptr(seg, 0), HANDLE_UNUSED, COUNT);
    std::memcpy(mem_ptr(seg, 0), mem_ptr(old_seg, old_off), old_count);
    pokew(psp, PSP_HANDLE_COUNT, COUNT);
    pokew(psp, PSP_HANDLE_POINTER, 0);
    pokew(psp, PSP_HANDLE_POINTER + 2, seg);

    std::vector<uint16_t> copies;
    // Copies are made until the layer refuses another. More than 300 of them go past what eight
    // bits can count, so a use count of that width would wrap and close the file too early.
    uint16_t d;
    while (duplicate(h, d) == ERR_NONE) copies.push_back(d);
    ASSERT_GT(copies.size(), 300u);
    ASSERT_EQ(dos::close(h), ERR_NONE);
    const uint16_t last = copies.back();
    copies.pop_back();
    // Every name of the file but one is closed, the original among them; the read through the last
    // one shows that the file is still open and its position still at the start.
    for (uint16_t c : copies) ASSERT_EQ(dos::close(c), ERR_NONE);
    char buf[6];
    uint16_t n;
    ASSERT_EQ(dos::read(last, buf, sizeof buf, n), ERR_NONE);
    EXPECT_EQ(std::string(buf, n), "abcdef");
    EXPECT_EQ(dos::close(last), ERR_NONE);

    // The entries go back before the PSP points at the old table again. That table was last in use
    // when h was open, so without the copy it would still list h, whose file is closed by now.
    std::memcpy(mem_ptr(old_seg, old_off), mem_ptr(seg, 0), old_count);
    pokew(psp, PSP_HANDLE_COUNT, old_count);
    pokew(psp, PSP_HANDLE_POINTER, old_off);
    pokew(psp, PSP_HANDLE_POINTER + 2, old_seg);
}

TEST_F(DosTest, StandardHandlesAreTheHostsAndDevices) {
    EXPECT_EQ(host_fd(0), 0);
    EXPECT_EQ(host_fd(1), 1);
    EXPECT_EQ(host_fd(2), 2);
    uint16_t info = 0;
    ASSERT_EQ(device_info(1, info), ERR_NONE);
    // Bit 0x80 set means a character device, clear means a file. Handle 1 has to count as a device
    // wherever the test's own output goes.
    EXPECT_EQ(info & 0x80, 0x80);
    uint16_t h;
    ASSERT_EQ(dos::create("F.TXT", 0, h), ERR_NONE);
    ASSERT_EQ(device_info(h, info), ERR_NONE);
    EXPECT_EQ(info & 0x80, 0);
    // Here drives count from 0, so C: is 2, while is_remote_drive below counts from 1, so C: is 3
    // and Q: is 17.
    EXPECT_EQ(info & 0x3F, 2);      // drive C:
    EXPECT_EQ(info & 0x40, 0x40);   // not written yet
    EXPECT_EQ(info & 0x8000, 0);    // a local drive
    uint16_t n;
    EXPECT_EQ(dos::write(h, "x", 1, n), 0);
    EXPECT_EQ(device_info(h, info), 0);
    EXPECT_EQ(info & 0x40, 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_FALSE(is_remote_drive(3));
    EXPECT_FALSE(is_remote_drive(17));   // Q: is not mapped
    set_drive_remote('C', true);
    EXPECT_TRUE(is_remote_drive(3));
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ, h), ERR_NONE);
    EXPECT_EQ(device_info(h, info), 0);
    EXPECT_EQ(info & 0x8000, 0x8000);
    EXPECT_EQ(dos::close(h), 0);
}

// Sharing ---------------------------------------------------------------------

struct ShareCase {
    // Both bytes are whole open modes, access and sharing together. The first file stays open
    // while the second open is tried, and error is what the second one gets; the order matters, so
    // some pairs appear both ways round.
    uint8_t first, second;
    uint16_t error;
};

class DosShareTest : public DosTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(DosShareTest, SecondOpenMeetsTheFirstsSharing) {
    const ShareCase& c = GetParam();
    write_host_file("SHARED.DAT", "data");
    uint16_t a = open_h("SHARED.DAT", c.first);
    ASSERT_EQ(last_error, ERR_NONE);
    uint16_t b = open_h("SHARED.DAT", c.second);
    EXPECT_EQ(last_error, c.error);
    if (last_error == ERR_NONE) {
        EXPECT_EQ(dos::close(b), 0);
    }
    EXPECT_EQ(dos::close(a), 0);
    // Closing the first makes room for anything.
    b = open_h("SHARED.DAT", c.second);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(b), 0);
}

constexpr uint8_t R = ACCESS_READ, W = ACCESS_WRITE, RW = ACCESS_READ_WRITE;
// Both sides must agree: the first open's sharing has to allow the second's access, and the
// second's sharing the access the first already has. Thus W with deny read admits a second writer,
// but a reader that denies nothing still keeps out a later W with deny read, because it is
// reading. A compatibility open gets along with deny none, yet clashes with deny write even when
// both only read.
INSTANTIATE_TEST_SUITE_P(
    Modes, DosShareTest,
    ::testing::Values(ShareCase{RW | SHARE_COMPAT, RW | SHARE_COMPAT, ERR_NONE},
                      ShareCase{R | SHARE_DENY_NONE, RW | SHARE_DENY_NONE, ERR_NONE},
                      ShareCase{R | SHARE_DENY_WRITE, R | SHARE_DENY_NONE, ERR_NONE},
                      ShareCase{R | SHARE_DENY_WRITE, R | SHARE_DENY_WRITE, ERR_NONE},
                      ShareCase{R | SHARE_DENY_WRITE, RW | SHARE_DENY_NONE, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_DENY_WRITE, W | SHARE_DENY_NONE, ERR_SHARING_VIOLATION},
                      ShareCase{RW | SHARE_DENY_NONE, R | SHARE_DENY_WRITE, ERR_SHARING_VIOLATION},
                      ShareCase{W | SHARE_DENY_READ, R | SHARE_DENY_NONE, ERR_SHARING_VIOLATION},
                      ShareCase{W | SHARE_DENY_READ, W | SHARE_DENY_NONE, ERR_NONE},
                      ShareCase{R | SHARE_DENY_NONE, W | SHARE_DENY_READ, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_DENY_ALL, R | SHARE_DENY_NONE, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_DENY_NONE, R | SHARE_DENY_ALL, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_COMPAT, R | SHARE_DENY_WRITE, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_DENY_WRITE, R | SHARE_COMPAT, ERR_SHARING_VIOLATION},
                      ShareCase{R | SHARE_DENY_NONE, RW | SHARE_COMPAT, ERR_NONE},
                      ShareCase{RW | SHARE_COMPAT, R | SHARE_DENY_NONE, ERR_NONE}));

TEST_F(DosTest, AnotherProcessHoldingDenyWriteBlocksWriters) {
    write_host_file("MVRDOOR.DA1", "caller");
    // One pipe tells the parent that the child has the file open, the other keeps the child alive
    // until the parent has tried everything. Without them the parent could come too early or find
    // the file already released.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint16_t h = 0;
        uint16_t err = dos::open("MVRDOOR.DA1", ACCESS_READ | SHARE_DENY_WRITE, h);
        char c = err == ERR_NONE ? 'k' : 'e';
        // With three arguments these are the host's write and read on the pipes; the DOS calls of
        // the same names take four. Exit codes 2 and 3 tell which side of the exchange failed.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(3);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'k');
    open_h("MVRDOOR.DA1", ACCESS_READ_WRITE | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_SHARING_VIOLATION);
    uint16_t h;
    EXPECT_EQ(dos::create("MVRDOOR.DA1", 0, h), ERR_SHARING_VIOLATION);
    EXPECT_EQ(read_host_file("MVRDOOR.DA1"), "caller");   // creating did not cut it
    EXPECT_EQ(dos::remove("MVRDOOR.DA1"), ERR_SHARING_VIOLATION);
    // A reader that denies nothing fits beside the child, which forbids only writing.
    uint16_t reader = open_h("MVRDOOR.DA1", ACCESS_READ | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(reader), 0);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child ends without closing its handle, so its hold must go away with the process.
    uint16_t writer = open_h("MVRDOOR.DA1", ACCESS_READ_WRITE | SHARE_DENY_NONE);
    EXPECT_EQ(last_error, ERR_NONE);
    EXPECT_EQ(dos::close(writer), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Creating, attributes, names --------------------------------------------------

TEST_F(DosTest, CreateTruncatesAndKeepsTheExistingName) {
    write_host_file("Caller.Dat", "old contents");
    uint16_t h;
    ASSERT_EQ(dos::create("CALLER.DAT", 0, h), ERR_NONE);
    uint16_t n;
    EXPECT_EQ(dos::write(h, "new", 3, n), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(read_host_file("Caller.Dat"), "new");
    EXPECT_FALSE(host_file_exists("CALLER.DAT") && !host_file_exists("Caller.Dat"));
    ASSERT_EQ(dos::create("Fresh.Txt", 0, h), ERR_NONE);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_TRUE(host_file_exists("Fresh.Txt"));
    // The name differs from Fresh.Txt only in case, and that is the same file to DOS, although a
    // case-sensitive host would let both exist.
    EXPECT_EQ(create_new("FRESH.TXT", 0, h), ERR_FILE_EXISTS);
    ASSERT_EQ(create_new("OTHER.TXT", 0, h), ERR_NONE);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::create("NODIR\\X", 0, h), ERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, CreateUniqueGivesNewNamesInTheFolder) {
    make_dir("SWAP");
    PString a = "C:\\SWAP\\", b = "C:\\SWAP";
    uint16_t ha, hb;
    ASSERT_EQ(create_unique(a, 0, ha), ERR_NONE);
    ASSERT_EQ(create_unique(b, 0, hb), ERR_NONE);
    // The path is passed by reference and comes back with the new name added: 8 characters of
    // "C:\SWAP\" and 8 of the name. The second path had no backslash at its end, so one is put in,
    // and both come out 16 long.
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(b.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 8), "C:\\SWAP\\");
    EXPECT_EQ(b.substr(0, 8), "C:\\SWAP\\");
    uint16_t n;
    EXPECT_EQ(dos::write(ha, "1", 1, n), 0);
    EXPECT_EQ(dos::close(ha), 0);
    EXPECT_EQ(dos::close(hb), 0);
    EXPECT_EQ(read_host_file("SWAP/" + a.substr(8).str()), "1");
    PString missing = "C:\\NOPE\\";
    EXPECT_EQ(create_unique(missing, 0, ha), ERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, AttributesFollowTheHostFile) {
    write_host_file("F.TXT", "x");
    make_dir("SUB");
    write_host_file(".hidden", "h");
    uint8_t a = 0;
    ASSERT_EQ(get_attributes("F.TXT", a), ERR_NONE);
    EXPECT_EQ(a, ATTR_ARCHIVE);
    ASSERT_EQ(get_attributes("SUB", a), ERR_NONE);
    EXPECT_EQ(a, ATTR_DIRECTORY);
    // A leading dot makes a file hidden, the host having no such attribute of its own; the name is
    // still found in any case.
    ASSERT_EQ(get_attributes(".HIDDEN", a), ERR_NONE);
    EXPECT_EQ(a, ATTR_ARCHIVE | ATTR_HIDDEN);
    EXPECT_EQ(get_attributes("NONE.TXT", a), ERR_FILE_NOT_FOUND);

    ASSERT_EQ(set_attributes("f.txt", ATTR_READ_ONLY | ATTR_ARCHIVE), ERR_NONE);
    ASSERT_EQ(get_attributes("F.TXT", a), ERR_NONE);
    EXPECT_EQ(a, ATTR_READ_ONLY | ATTR_ARCHIVE);
    uint16_t h;
    EXPECT_EQ(dos::open("F.TXT", ACCESS_READ_WRITE, h), ERR_ACCESS_DENIED);
    EXPECT_EQ(dos::create("F.TXT", 0, h), ERR_ACCESS_DENIED);
    // On the host, removing a file depends on the rights to its folder and not on the file's mode,
    // so the layer has to refuse a read-only file itself. Clearing the attribute below is what
    // lets the removal through.
    EXPECT_EQ(dos::remove("F.TXT"), ERR_ACCESS_DENIED);
    ASSERT_EQ(set_attributes("F.TXT", ATTR_ARCHIVE), ERR_NONE);
    EXPECT_EQ(dos::remove("F.TXT"), ERR_NONE);
    EXPECT_FALSE(host_file_exists("F.TXT"));
    EXPECT_EQ(set_attributes("SUB", ATTR_DIRECTORY), ERR_ACCESS_DENIED);
}

TEST_F(DosTest, RemoveAndRename) {
    write_host_file("A.TXT", "a");
    write_host_file("B.TXT", "b");
    make_dir("SUB");
    EXPECT_EQ(dos::remove("NONE.TXT"), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos::remove("SUB"), ERR_ACCESS_DENIED);
    // The host's rename would replace B.TXT without a word, so the layer has to look for the
    // target first.
    EXPECT_EQ(dos::rename("a.txt", "B.TXT"), ERR_ACCESS_DENIED);   // DOS never replaces a file
    EXPECT_EQ(dos::rename("NONE.TXT", "X.TXT"), ERR_FILE_NOT_FOUND);
    ASSERT_EQ(dos::rename("a.txt", "sub\\Moved.txt"), ERR_NONE);
    EXPECT_EQ(read_host_file("SUB/Moved.txt"), "a");
    // Q: is not mapped at all, and a rename to it is reported as a move to another device, not as
    // an invalid drive.
    EXPECT_EQ(dos::rename("B.TXT", "Q:\\B.TXT"), ERR_NOT_SAME_DEVICE);
}

TEST_F(DosTest, FileTimeIsPackedLocalTime) {
    uint16_t h;
    ASSERT_EQ(dos::create("T.TXT", 0, h), ERR_NONE);
    // The packed form keeps seconds in steps of two, so an even number is needed for the time to
    // come back unchanged; 59 would return as 58.
    uint32_t packed = pack_time(2026, 3, 14, 10, 30, 58);
    ASSERT_EQ(set_file_time(h, packed), ERR_NONE);
    uint32_t back = 0;
    ASSERT_EQ(get_file_time(h, back), ERR_NONE);
    EXPECT_EQ(back, packed);
    EXPECT_EQ(dos::close(h), 0);
    // The time set through the handle must outlast the close, and a search must report the same
    // value.
    SearchRec rec;
    ASSERT_EQ(find_first("T.TXT", 0, rec), ERR_NONE);
    EXPECT_EQ(rec.time, packed);
}

TEST(DosPackedTime, FieldsAndLimits) {
    EXPECT_EQ(pack_time(1980, 1, 1, 0, 0, 0), 0x00210000u);
    // The date is in the high word, with years from 1980 above bit 9, the month above bit 5, then
    // the day: (0 << 9 | 1 << 5 | 1) = 0x21. The time in the low word holds hours, minutes and
    // half the seconds, so 59 is stored as 29.
    EXPECT_EQ(pack_time(2026, 3, 14, 10, 30, 59), (((46u << 9) | (3 << 5) | 14) << 16) | (10 << 11) | (30 << 5) | 29);
    // A date out of range is replaced as a whole and not just in its year: June 1970 becomes the
    // first moment of 1980. The year has seven bits, so the top is 1980 + 127 = 2107.
    EXPECT_EQ(pack_time(1970, 6, 1, 12, 0, 0), pack_time(1980, 1, 1, 0, 0, 0));
    EXPECT_EQ(pack_time(2200, 6, 1, 12, 0, 0), pack_time(2107, 12, 31, 23, 59, 58));
    uint16_t y;
    uint8_t mo, d, h, mi, s;
    unpack_time(pack_time(2107, 12, 31, 23, 59, 58), y, mo, d, h, mi, s);
    EXPECT_EQ(y, 2107);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    EXPECT_EQ(s, 58);
}

// Searching ----------------------------------------------------------------------

std::vector<std::string> find_all(const char* pattern, uint8_t attributes) {
    std::vector<std::string> names;
    SearchRec rec;
    // The record carries the state of the search from one call to the next, so the same one has to
    // be handed on. Any error ends the loop, but only ERR_NO_MORE_FILES is a proper end; a search
    // with no match at all gives that too and an empty list.
    uint16_t err = find_first(pattern, attributes, rec);
    while (err == ERR_NONE) {
        names.push_back(rec.name.str());
        err = find_next(rec);
    }
    EXPECT_EQ(err, ERR_NO_MORE_FILES) << pattern;
    return names;
}

TEST_F(DosTest, FindFirstAndNextWithWildcards) {
    make_dir("FILES/SUB");
    write_host_file("FILES/A.TXT", "12345");
    write_host_file("FILES/b.txt", "");
    write_host_file("FILES/C.DOC", "");
    write_host_file("FILES/NOEXT", "");
    write_host_file("FILES/LongName.markdown", "");
    write_host_file("FILES/.hidden", "");
    using V = std::vector<std::string>;
    EXPECT_EQ(find_all("FILES\\*.TXT", 0), (V{"A.TXT", "b.txt"}));
    // The order is that of the byte values, so capitals come before small letters and "b.txt"
    // stands last, after "NOEXT".
    EXPECT_EQ(find_all("C:\\FILES\\*.*", 0), (V{"A.TXT", "C.DOC", "LongName.markdown", "NOEXT", "b.txt"}));
    // The attributes widen the search and do not narrow it: plain files are found as before, with
    // folders and hidden files added. The host's "." and ".." entries do not show up.
    EXPECT_EQ(find_all("files/*.*", ATTR_DIRECTORY | ATTR_HIDDEN),
              (V{".hidden", "A.TXT", "C.DOC", "LongName.markdown", "NOEXT", "SUB", "b.txt"}));
    EXPECT_EQ(find_all("FILES\\*", ATTR_DIRECTORY), (V{"NOEXT", "SUB"}));   // "*" alone: no extension
    EXPECT_EQ(find_all("FILES\\?.*", 0), (V{"A.TXT", "C.DOC", "b.txt"}));
    EXPECT_EQ(find_all("FILES\\LONG*.MARK*", 0), (V{"LongName.markdown"}));
    EXPECT_EQ(find_all("FILES\\*.*", ATTR_VOLUME), V{});
    SearchRec rec;
    // 0x27 is read-only, hidden, system and archive together, the usual mask for all files but
    // folders. The record reports the file's own attributes, not the mask.
    ASSERT_EQ(find_first("FILES\\A.TXT", 0x27, rec), ERR_NONE);
    EXPECT_EQ(rec.size, 5u);
    EXPECT_EQ(rec.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(find_first("FILES\\*.XYZ", 0, rec), ERR_NO_MORE_FILES);
    EXPECT_EQ(find_first("NOPE\\*.*", 0, rec), ERR_PATH_NOT_FOUND);
}

TEST(DosWildcard, MatchesAsDosFillsNameAndExtension) {
    // Names that fit 8.3 are compared place by place, where "*" fills the rest of its part with
    // "?". Longer names have no such places and are matched at full length, so what follows a "*"
    // counts there: "L*t" matches the long name that ends in "t" and "L*x" does not.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},
        {"*.*", "A.B", true},
        {"*", "README", true},
        {"*", "A.B", false},
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt2", false},
        {"N?TES.*", "NOTES.DOC", true},
        {"N?TES.*", "NTES.DOC", false},
        {"??", "A", true},           // "?" also matches the padding
        {"A*B.TXT", "AXYZ.TXT", true},   // "*" fills the rest of the name; the "B" is ignored
        {"FILE.T", "FILE.TXT", false},
        {"FILE.T*", "FILE.TXT", true},
        {"FILE", "file", true},
        {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},   // cut to eight places as DOS does
        {"*.markdown", "Long.MarkDown", true},
        {"L*t", "LongFileNameIsLongerThanEight", true},
        {"*", "Long.markdown", false},
        {"*.*", ".profile", true},
        {"L*x", "LongFileNameIsLongerThanEight", false},
        {"*.*", "LongFileNameIsLongerThanEight", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    EXPECT_TRUE(has_wildcards("A?.TXT"));
    EXPECT_FALSE(has_wildcards("A.TXT"));
}

}  // namespace
