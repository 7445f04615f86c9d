// execute_program: finding what runs, the command processor in its place,
// redirections, the environment block, the result codes, and the door's
// own files while a child runs.
#include "exec/execute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "exec/results.h"
#include "exec/swap.h"
#include "exec_fixture.h"
#include "machine/memory/ems.h"

namespace {

// All three swap methods are allowed, so these tests do not depend on which one has space, and a
// swap file on a network drive is not preallocated.
constexpr uint16_t OPTIONS = SWAP_EMS | SWAP_XMS | SWAP_FILE | SWAP_NO_PREALLOC_NET;
// In paragraphs, one short of a full megabyte, so free memory cannot reach it and the door is
// swapped out for each child. A small figure here would let the child run beside the door instead.
constexpr uint16_t NEEDED_ALWAYS = 0xFFFF;

class ExecuteTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        std::filesystem::create_symlink(test_child_program(), host_file("CHILD.EXE"));
    }
};

TEST_F(ExecuteTest, ExitCodeInTheLowByteAndTheKindInTheHighByte) {
    struct Case {
        const char* arguments;
        uint16_t result;
    } cases[] = {{"exit 0", 0x0000}, {"exit 42", 0x002A}, {"exit 255", 0x00FF}, {"signal 9", 0x0109}};
    // The low byte holds the exit code or the signal number, and the high byte tells them apart:
    // "exit 42" gives 0x002A, while "signal 9" gives 0x0109.
    for (const Case& c : cases) EXPECT_EQ(execute_program("CHILD", c.arguments, OPTIONS, NEEDED_ALWAYS, true), c.result);
}

TEST_F(ExecuteTest, DoorsFilesAreNotTheChildsAndAreIntactAfterwards) {
    write_host_file("LOG.TXT", "0123456789");
    uint16_t log, out;
    // The sharing mode matters at the end of the test, where it has to refuse a second open for
    // writing.
    ASSERT_EQ(dos::open("LOG.TXT", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE, log), dos::ERR_NONE);
    ASSERT_EQ(dos::create("OUT.TXT", 0, out), dos::ERR_NONE);
    // Handles 0 to 4 are the standard ones. The check of the child's table below counts on the
    // door's files lying above them.
    EXPECT_GE(log, 5);
    char buf[4];
    uint16_t n;
    // Reading four bytes moves the position to 4, so the read after both children must give
    // "4567". A file reopened from the start would give "0123" instead.
    ASSERT_EQ(dos::read(log, buf, 4, n), dos::ERR_NONE);
    ASSERT_EQ(dos::write(out, "first ", 6, n), dos::ERR_NONE);
    // A host child sees 0, 1 and 2 and nothing else.
    EXPECT_EQ(execute_program("CHILD", "report R.TXT", OPTIONS, NEEDED_ALWAYS, true), 0);
    // The host child reports its open descriptors, so one leaked from the door's files or from the
    // swap would show up as a further number.
    EXPECT_TRUE(has_line(host_file_lines("R.TXT"), "fds: 0 1 2")) << read_host_file("R.TXT");
    // A DOS child finds handles 5 and up free in its table.
    std::string table;
    native_child("C:\\NATIVE.COM", "NATIVE.COM", [&](uint16_t psp) {
        // The table is copied while the child runs, because its PSP belongs to it only until it
        // ends.
        table.assign(reinterpret_cast<const char*>(mem_ptr(psp, dos::PSP_HANDLES)), 20);
        return dos::NativeEnd{};
    });
    EXPECT_EQ(execute_program("NATIVE", "", OPTIONS, NEEDED_ALWAYS, true), 0);
    // 0xFF marks a free entry, and entries 5 to 19 of the 20 make fifteen of them.
    EXPECT_EQ(table.substr(5), std::string(15, '\xFF'));
    // The door's files go on where they were.
    ASSERT_EQ(dos::read(log, buf, 4, n), dos::ERR_NONE);
    EXPECT_EQ(std::string(buf, n), "4567");
    ASSERT_EQ(dos::write(out, "second", 6, n), dos::ERR_NONE);
    EXPECT_EQ(dos::close(out), 0);
    // The write position has to survive as well: "second" lands at offset 6, right after "first ".
    EXPECT_EQ(read_host_file("OUT.TXT"), "first second");
    uint16_t other;
    EXPECT_EQ(dos::open("LOG.TXT", dos::ACCESS_READ_WRITE, other), dos::ERR_SHARING_VIOLATION);   // still held
    EXPECT_EQ(dos::close(log), 0);
}

TEST_F(ExecuteTest, RedirectionsAreTheChildsStandardHandles) {
    write_host_file("IN.TXT", "line one\n");
    write_host_file("APPEND.TXT", "before\n");
    // The child copies its input to both its output and its error stream. One run therefore covers
    // reading, a newly created file and, through the second ">" of ">&>", appending.
    EXPECT_EQ(execute_program("CHILD", "copy < IN.TXT > OUT.TXT >&> APPEND.TXT", OPTIONS, NEEDED_ALWAYS, true), 0);
    EXPECT_EQ(read_host_file("OUT.TXT"), "line one\n");
    EXPECT_EQ(read_host_file("APPEND.TXT"), "before\nline one\n");
    // The door's own three handles must be back on the host's descriptors, or its later output
    // would go into the child's files.
    EXPECT_EQ(dos::host_fd(0), 0);
    EXPECT_EQ(dos::host_fd(1), 1);
    EXPECT_EQ(dos::host_fd(2), 2);
    // What the child is given as arguments ends before the redirections.
    EXPECT_EQ(execute_program("CHILD", "report R.TXT > NUL", OPTIONS, NEEDED_ALWAYS, true), 0);
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "arg: R.TXT"));
    EXPECT_FALSE(has_line(lines, "arg: NUL"));
}

TEST_F(ExecuteTest, RedirectionIntoAMissingFolderLeavesEverythingAsItWas) {
    fill_door_memory(0x40);
    const std::vector<std::string> image = door_image();
    // The table is compared as raw bytes, all 20 entries, so a handle left open or moved by a
    // failed redirection is noticed.
    const std::string handles(reinterpret_cast<const char*>(mem_ptr(dos::program_psp(), dos::PSP_HANDLES)), 20);
    const std::vector<std::string> files = host_files();
    // The low byte carries the DOS error of the open that failed: 2 for the missing file IN.TXT,
    // and 3 in the next call for the missing folder.
    EXPECT_EQ(execute_program("CHILD", "copy < IN.TXT", OPTIONS, NEEDED_ALWAYS, true), EXEC_BAD_REDIRECTION + 2);
    EXPECT_EQ(execute_program("CHILD", "copy > C:\\NOWHERE\\OUT.TXT", OPTIONS, NEEDED_ALWAYS, true), 0x0603);
    EXPECT_TRUE(door_image() == image);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem_ptr(dos::program_psp(), dos::PSP_HANDLES)), 20), handles);
    EXPECT_EQ(host_files(), files);
    // A failure at this stage may not leave swap space claimed, since no child runs whose return
    // would release it.
    EXPECT_EQ(ems::pages_in_use(), 0);
    EXPECT_EQ(dos::host_fd(1), 1);
    // A second redirection failing undoes the first.
    EXPECT_EQ(execute_program("CHILD", "copy > OUT.TXT >& C:\\NOWHERE\\ERR.TXT", OPTIONS, NEEDED_ALWAYS, true), 0x0603);
    EXPECT_EQ(dos::host_fd(1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem_ptr(dos::program_psp(), dos::PSP_HANDLES)), 20), handles);
    // One that cannot be parsed at all.
    EXPECT_EQ(execute_program("CHILD", "copy >", OPTIONS, NEEDED_ALWAYS, true), EXEC_BAD_REDIRECTION);
}

TEST_F(ExecuteTest, BatchFilesAndTheCommandProcessorRunThroughComspec) {
    make_dir("dos");
    std::string tail;
    native_child("C:\\DOS\\SHELL.COM", "dos/SHELL.COM", [&](uint16_t psp) {
        // The byte at PSP_TAIL is the length and the text starts one byte later, so the length has
        // to be read rather than a terminator looked for.
        tail.assign(reinterpret_cast<const char*>(mem_ptr(psp, dos::PSP_TAIL + 1)), peek(psp, dos::PSP_TAIL));
        return dos::NativeEnd{4};
    });
    write_host_file("JOB.BAT", "echo\n");
    // COMSPEC may carry switches after the path. They are split off for the file search and put
    // ahead of the rest of the tail.
    set_host_variable("COMSPEC", "C:\\DOS\\SHELL.COM /E:1024");
    EXPECT_EQ(execute_program("JOB", "one two", OPTIONS, NEEDED_ALWAYS, true), 0x0004);
    // The batch file is passed with its full path and the extension that the search found,
    // followed by the caller's arguments.
    EXPECT_EQ(tail, "/E:1024 /c C:\\JOB.BAT one two");
    EXPECT_EQ(execute_program("", "/C dir", OPTIONS, NEEDED_ALWAYS, true), 0x0004);
    // An empty program name means the command processor itself. Its arguments are passed on as
    // given, with no "/c" added.
    EXPECT_EQ(tail, "/E:1024 /C dir");
}

TEST_F(ExecuteTest, WithoutACommandProcessorBatchFilesEndWith519) {
    write_host_file("JOB.BAT", "echo\n");
    make_dir("dos");
    set_host_variable("COMSPEC", "C:\\DOS\\MISSING.COM");
    EXPECT_EQ(execute_program("JOB", "", OPTIONS, NEEDED_ALWAYS, true), EXEC_NO_COMMAND_PROCESSOR);
    EXPECT_EQ(execute_program("", "", OPTIONS, NEEDED_ALWAYS, true), EXEC_NO_COMMAND_PROCESSOR);
    // A search that fails leaves the path empty instead of keeping a name that cannot be started.
    EXPECT_EQ(comspec_path, "");
    // A program found directly still runs.
    EXPECT_EQ(execute_program("CHILD", "exit 1", OPTIONS, NEEDED_ALWAYS, true), 0x0001);
}

TEST_F(ExecuteTest, NotFoundAndLoadFailures) {
    write_host_file("PLAIN.EXE", "not executable");
    struct Case {
        const char* name;
        // The part added to EXEC_NOT_FOUND tells why the search failed: nothing for a missing
        // file, 1 for an unmapped drive, 2 for a missing folder, 3 for a wildcard and 4 for a
        // malformed drive.
        uint16_t result;
    } cases[] = {
        {"MISSING", EXEC_NOT_FOUND},
        {"C:\\NONE\\X.EXE", EXEC_NOT_FOUND + 2},
        {"C*", EXEC_NOT_FOUND + 3},
        {"1:X", EXEC_NOT_FOUND + 4},
        {"Q:X", EXEC_NOT_FOUND + 1},
        {"PLAIN.EXE", EXEC_LOAD_FAILED + dos::ERR_ACCESS_DENIED},
        {"", EXEC_LOAD_FAILED + dos::ERR_GENERAL_FAILURE},   // the shell needs the sysop's terminal
    };
    for (const Case& c : cases) EXPECT_EQ(execute_program(c.name, "", OPTIONS, NEEDED_ALWAYS, true), c.result) << c.name;
}

TEST_F(ExecuteTest, NoMemoryForTheEnvironmentBlock) {
    set_child_env("KORVEN=1");
    uint16_t all, largest;
    // This request is too large to succeed. It is made only to learn the size of the largest free
    // block, which the next call then takes whole.
    dos::allocate_memory(0xFFFF, all, largest);
    ASSERT_EQ(dos::allocate_memory(largest, all, largest), dos::ERR_NONE);
    EXPECT_EQ(execute_program("CHILD", "exit 0", OPTIONS, NEEDED_ALWAYS, true), EXEC_NO_ENVIRONMENT_MEMORY);
    dos::free_memory(all);
    // With the memory back, the same call works, so the failed attempt has left nothing behind
    // that blocks a later one.
    EXPECT_EQ(execute_program("CHILD", "exit 0", OPTIONS, NEEDED_ALWAYS, true), 0);
}

TEST_F(ExecuteTest, ChildGetsTheChangedEnvironmentInHostForm) {
    make_dir("bin");
    set_host_variable("TEMP", host_file("bin"));
    set_child_env("PATH=C:\\BIN");
    // An empty value removes the variable. The host's TEMP set above would otherwise be passed on
    // to the child.
    set_child_env("TEMP=");
    set_child_env("KORVEN_CHILD=yes");
    EXPECT_EQ(execute_program("CHILD", "report R.TXT", OPTIONS, NEEDED_ALWAYS, true), 0);
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    // The DOS folder C:\BIN reaches a host program as the host folder it stands for, because the
    // child could not use the DOS form.
    EXPECT_TRUE(has_line(lines, "env: PATH=" + host_file("bin"))) << read_host_file("R.TXT");
    EXPECT_TRUE(has_line(lines, "env: KORVEN_CHILD=yes"));
    // Searching backwards from position 0 is a test for a prefix, so even a TEMP with an empty
    // value would fail here.
    for (const std::string& l : lines) EXPECT_NE(l.rfind("env: TEMP=", 0), 0u) << l;
    EXPECT_TRUE(has_line(lines, "cwd: " + temp_dir()));
}

// The host's strings reach a host child whole, beside the changes the door
// made: a PATH and another variable longer than a DOS text (the door sees
// 255 bytes of each), and variables the DOS block does not hold at all.
TEST_F(ExecuteTest, HostVariablesReachTheChildWholeBesideTheDoorsChanges) {
    std::string path;
    for (char c = 'a'; c < 'a' + 8; ++c) {
        make_dir(std::string(80, c));
        path += host_file(std::string(80, c)) + ":";
    }
    path += "/usr/bin:/bin";
    ASSERT_GT(path.size(), 700u);
    const std::string long_value(1000, 'v'), big_value(40000, 'b');
    set_host_variable("PATH", path);
    set_host_variable("KORVEN_LONG", long_value);
    set_host_variable("KORVEN_GONE", "removed by the door");
    set_host_variable("KORVEN_BIG", big_value);   // past the end of the DOS block
    set_host_variable("KORVEN_AFTER", "not in the DOS block");
    set_host_variable("KORVEN_SET", "the host's, not in the DOS block");
    ASSERT_GT(dos_getenv_whole("PATH").size(), PString::max_size);
    set_child_env("KORVEN_GONE=");
    set_child_env("KORVEN_NEW=added");
    set_child_env("KORVEN_SET=the door's");
    EXPECT_EQ(env_get("PATH").size(), PString::max_size - 5);   // "PATH=" and 250 bytes of the value
    EXPECT_EQ(execute_program("CHILD", "report R.TXT", OPTIONS, NEEDED_ALWAYS, true), 0);
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "env: PATH=" + path)) << read_host_file("R.TXT").substr(0, 2000);
    EXPECT_TRUE(has_line(lines, "env: KORVEN_LONG=" + long_value));
    EXPECT_TRUE(has_line(lines, "env: KORVEN_BIG=" + big_value));
    EXPECT_TRUE(has_line(lines, "env: KORVEN_AFTER=not in the DOS block"));
    EXPECT_TRUE(has_line(lines, "env: KORVEN_NEW=added"));
    EXPECT_FALSE(has_line_starting(lines, "env: KORVEN_GONE="));
    for (const char* name : {"env: PATH=", "env: KORVEN_SET="})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [name](const std::string& l) { return l.rfind(name, 0) == 0; }),
                  1)
            << name;
    EXPECT_TRUE(has_line(lines, "env: KORVEN_SET=the door's"));
}

}  // namespace
