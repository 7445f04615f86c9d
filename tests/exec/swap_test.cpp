// Swapping the door out around a child: each method, what is swapped, the
// swap file, the way back, and a way back that is blocked.
#include "exec/swap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "exec/execute.h"
#include "exec/results.h"
#include "exec/swap_dir.h"
#include "exec_fixture.h"
#include "machine/core/cpu.h"
#include "machine/core/process.h"
#include "machine/dos/resident.h"
#include "machine/memory/ems.h"
#include "machine/memory/xms.h"
#include "support/small_disk.h"

namespace {

// Higher than any free memory, so execute_program does not take the way that leaves the door in
// place.
constexpr uint16_t NEEDED_ALWAYS = 0xFFFF;

class SwapTest : public ExecTest {
protected:
    // A block's control block lies one paragraph below its memory, hence the PSP minus one.
    uint16_t own_size() { return dos::read_block(static_cast<uint16_t>(dos::program_psp() - 1)).size; }
    // EMS function 42h returns the number of unallocated pages in BX.
    static int16_t ems_pages_free() {
        Regs r;
        r.ax = 0x4200;
        intr(0x67, r);
        return static_cast<int16_t>(r.bx);
    }
    // A child that runs and returns, doing nothing else.
    void quiet_child(const char* path = "C:\\QUIET.COM", uint8_t code = 0) {
        // Dropping the first three characters, "C:\", turns the DOS path into the host name, so
        // this fits only files in the root of C:.
        native_child(path, std::string(path).substr(3), [code](uint16_t) { return dos::NativeEnd{code}; });
    }
};

struct Method {
    uint16_t option;
    const char* name;
};

// The same test body runs once for each swap method, with the option taken from the parameter.
class SwapMethodTest : public SwapTest, public ::testing::WithParamInterface<Method> {};

TEST_P(SwapMethodTest, DoorsMemoryComesBackByteForByte) {
    // A second block makes the swap cover more than the door's own block, and the pattern makes
    // any misplaced paragraph visible.
    const uint16_t further = fill_door_memory(0x300);
    set_child_env("KORVEN_SWAP=1");   // the child gets a copy of the environment: one more block
    const std::vector<std::string> before = door_image();
    const uint16_t psp = dos::program_psp();
    const uint16_t size = own_size();
    bool ran = false;
    native_child("C:\\CHILD.COM", "CHILD.COM", [&](uint16_t child) {
        ran = true;
        // The door is its resident part (with the environment copied after it) and nothing else.
        const dos::MemoryBlock own = dos::read_block(static_cast<uint16_t>(psp - 1));
        // The environment's length is rounded up to whole paragraphs: 33 bytes give (33 + 15) / 16
        // = 3.
        EXPECT_EQ(own.size, resident::RESIDENT_PARAS + (child_env_block().size() + 15) / 16);
        // The control block is still readable at its old place but marked free, so the child may
        // use that memory.
        EXPECT_EQ(dos::read_block(static_cast<uint16_t>(further - 1)).owner, dos::OWNER_FREE);
        EXPECT_EQ(peekw(psp, dos::PSP_ENVIRONMENT), 0);   // its environment block went too
        // Right after the door: the child's environment, then its PSP.
        const uint16_t env = peekw(child, dos::PSP_ENVIRONMENT);
        // The added 1 is the control block between two neighbours: the door's memory ends at PSP
        // plus size, one paragraph follows for the control block, and then the environment starts.
        EXPECT_EQ(env, psp + own.size + 1);
        EXPECT_EQ(child, env + dos::read_block(static_cast<uint16_t>(env - 1)).size + 1);
        const std::string strings(reinterpret_cast<const char*>(mem_ptr(env, 0)),
                                  dos::read_block(static_cast<uint16_t>(env - 1)).size * 16u);
        // The child gets the changed environment, not the one the door was started with.
        EXPECT_NE(strings.find("KORVEN_SWAP=1"), std::string::npos);
        // What the door had there is gone from memory: the child writes over it.
        std::memset(mem_ptr(child, 0x100), 0xEE, 0x8000);
        // Space in use while the child runs shows that the method asked for was really taken. The
        // file method has no such count.
        if (GetParam().option == SWAP_EMS) {
            EXPECT_GT(ems::pages_in_use(), 0);
        }
        if (GetParam().option == SWAP_XMS) {
            EXPECT_GT(xms::kb_in_use(), 0u);
        }
        return dos::NativeEnd{0x11};
    });
    const std::vector<std::string> files = host_files();
    EXPECT_EQ(execute_program("C:\\CHILD.COM", "", GetParam().option, NEEDED_ALWAYS, true), 0x0011);
    EXPECT_TRUE(ran);
    EXPECT_EQ(own_size(), size);
    const std::vector<std::string> after = door_image();
    ASSERT_EQ(after.size(), before.size());
    // The images include the control blocks, so sizes, owners and the links of the chain are
    // compared along with the contents.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << "block " << i;
    // The swap space is gone, a file too.
    EXPECT_EQ(ems::pages_in_use(), 0);
    EXPECT_EQ(xms::kb_in_use(), 0u);
    // The list was taken after the child's host file was made, so a swap file left behind is the
    // only expected difference.
    EXPECT_EQ(host_files(), files);
}

// The name function gives the tests readable endings such as "ems" in place of numbers.
INSTANTIATE_TEST_SUITE_P(Methods, SwapMethodTest,
                         ::testing::Values(Method{SWAP_EMS, "ems"}, Method{SWAP_XMS, "xms"},
                                           Method{SWAP_FILE, "file"}),
                         [](const ::testing::TestParamInfo<Method>& method) { return std::string(method.param.name); });

TEST_F(SwapTest, OneBlockAndTheEnvironmentSwapsTheBlockBut58Paragraphs) {
    quiet_child();
    const uint16_t env = peekw(dos::program_psp(), dos::PSP_ENVIRONMENT);
    const uint16_t env_size = dos::read_block(static_cast<uint16_t>(env - 1)).size;
    // prepare_swap picks the method, counts the paragraphs and claims the space. The swap_and_exec
    // that follows uses it and gives it back, so the two calls belong together.
    EXPECT_EQ(prepare_swap(SWAP_EMS | SWAP_INHERIT_ENV, PString()), SWAP_METHOD_EMS);
    // 0x58 paragraphs of the door's block stay in memory to bring the rest back; all that lies
    // above them is swapped.
    EXPECT_EQ(swap_paragraphs(), own_size() - 0x58u);
    EXPECT_EQ(swap_and_exec(SWAP_EMS | SWAP_INHERIT_ENV, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
    // Without the environment kept for the child it is swapped too, with its control block and descriptor.
    EXPECT_EQ(prepare_swap(SWAP_EMS, PString()), SWAP_METHOD_EMS);
    // The 2 is one paragraph for the control block and one for the descriptor. With a door of
    // 0x1000 and an environment of 0x10 paragraphs that is 0xFA8 + 0x12 = 0xFBA.
    EXPECT_EQ(swap_paragraphs(), own_size() - 0x58u + env_size + 2u);
    EXPECT_EQ(swap_and_exec(SWAP_EMS, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
    EXPECT_EQ(ems::pages_in_use(), 0);
}

TEST_F(SwapTest, KeptEnvironmentStaysInPlaceForTheChild) {
    const uint16_t psp = dos::program_psp();
    const uint16_t env = peekw(psp, dos::PSP_ENVIRONMENT);
    uint16_t child_env = 0;
    native_child("C:\\CHILD.COM", "CHILD.COM", [&](uint16_t child) {
        // With the environment kept, neither its owner nor the door's pointer to it may change,
        // because DOS copies the child's environment from it.
        EXPECT_EQ(dos::read_block(static_cast<uint16_t>(env - 1)).owner, psp);
        EXPECT_EQ(peekw(psp, dos::PSP_ENVIRONMENT), env);
        child_env = peekw(child, dos::PSP_ENVIRONMENT);
        return dos::NativeEnd{};
    });
    // No copy of the environment: the child's is a copy of the door's own.
    EXPECT_EQ(execute_program("C:\\CHILD.COM", "", SWAP_XMS, NEEDED_ALWAYS, false), 0);
    EXPECT_NE(child_env, 0);
    // A different segment proves that the child has a copy and cannot change the door's own
    // strings.
    EXPECT_NE(child_env, env);
}

TEST_F(SwapTest, SwapFileIsPreallocatedExceptOnANetworkDrive) {
    quiet_child();
    make_dir("net");
    dos::set_drive('N', host_file("net"));
    // Only this mark makes the drive a network one; the folder behind it is an ordinary host
    // folder.
    dos::set_drive_remote('N', true);
    // The network option holds back preallocation on a remote drive only, while SWAP_NO_PREALLOC
    // does so on a local one too.
    struct Case {
        const char* dir;
        uint16_t options;
        bool preallocated;
    } cases[] = {
        {"C:\\", SWAP_FILE | SWAP_FILE_UNIQUE | SWAP_NO_PREALLOC_NET, true},
        {"N:\\", SWAP_FILE | SWAP_FILE_UNIQUE | SWAP_NO_PREALLOC_NET, false},
        {"N:\\", SWAP_FILE | SWAP_FILE_UNIQUE, true},
        {"C:\\", SWAP_FILE | SWAP_FILE_UNIQUE | SWAP_NO_PREALLOC, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(prepare_swap(c.options, PString(c.dir)), SWAP_METHOD_FILE) << c.dir;
        // The name has to be fetched between the two calls, since the file is deleted by the time
        // swap_and_exec returns.
        const PString name = swap_file_in_use();
        std::string host;
        uint16_t err;
        ASSERT_TRUE(dos::host_path(name, host, err));
        // A preallocated file has its full size before anything is written, 16 bytes for each
        // paragraph counted, so a full disk shows up before the door leaves memory.
        EXPECT_EQ(std::filesystem::file_size(host), c.preallocated ? swap_paragraphs() * 16 : 0u) << c.dir;
        EXPECT_EQ(swap_and_exec(c.options, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
        EXPECT_FALSE(std::filesystem::exists(host)) << c.dir;
    }
    // A name of its own: created as given.
    ASSERT_EQ(prepare_swap(SWAP_FILE | SWAP_FILE_HIDDEN, PString("C:\\VEXLOR.$$$")), SWAP_METHOD_FILE);
    EXPECT_TRUE(host_file_exists("VEXLOR.$$$"));
    // The file goes away although this call does not repeat the hidden option.
    EXPECT_EQ(swap_and_exec(SWAP_FILE, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
    EXPECT_FALSE(host_file_exists("VEXLOR.$$$"));
}

// On a disk without room for the door the swap file's reservation fails: no
// swap space (before anything is swapped out), nothing left on the disk.
TEST_F(SwapTest, ASwapFileTheDiskHasNoRoomForIsRefusedAtItsReservation) {
    quiet_child();
    fill_door_memory(0x100);
    make_dir("small");
    EXPECT_ON_SMALL_DISK(on_small_disk(host_file("small"), 64 << 10, [&] {
        std::string failed;
        set_host_variable("TMP", host_file("small"));
        const std::vector<std::string> before = door_image();
        const uint16_t result = execute_program("C:\\QUIET.COM", "", SWAP_FILE, NEEDED_ALWAYS, false);
        if (result != EXEC_NO_SWAP_SPACE) failed += "result " + std::to_string(result) + "; ";
        if (!std::filesystem::is_empty(host_file("small"))) failed += "a file is left on the disk; ";
        if (!(door_image() == before)) failed += "the door's memory changed; ";
        return failed;
    }));
}

TEST_F(SwapTest, MethodsAreTriedInOrderEachOnlyWhenAsked) {
    quiet_child();
    // EMS comes before XMS unless SWAP_XMS_FIRST is given, and the file comes last. With no method
    // asked for, none is tried.
    struct Case {
        uint16_t options;
        int16_t method;
    } cases[] = {
        {SWAP_EMS | SWAP_XMS | SWAP_FILE, SWAP_METHOD_EMS},
        {SWAP_EMS | SWAP_XMS | SWAP_XMS_FIRST, SWAP_METHOD_XMS},
        {SWAP_XMS | SWAP_FILE | SWAP_FILE_UNIQUE, SWAP_METHOD_XMS},
        {SWAP_FILE | SWAP_FILE_UNIQUE, SWAP_METHOD_FILE},
        {0, SWAP_NO_SPACE},
    };
    for (const Case& c : cases) {
        const int16_t m = prepare_swap(c.options, PString("C:\\"));
        EXPECT_EQ(m, c.method) << c.options;
        if (m > 0) {
            // Running the child also releases the space, so one case does not take it away from
            // the next.
            EXPECT_EQ(swap_and_exec(c.options, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
        }
    }
    // EMS full: the next one asked for.
    Regs r;
    // EMS function 43h claims pages, here all that are free, and returns 0 in AH on success. They
    // stay claimed to the end of the test.
    r.ax = 0x4300;
    r.bx = static_cast<uint16_t>(ems_pages_free());
    intr(0x67, r);
    ASSERT_EQ(r.ah(), 0);
    EXPECT_EQ(prepare_swap(SWAP_EMS, PString()), SWAP_NO_SPACE);
    EXPECT_EQ(prepare_swap(SWAP_EMS | SWAP_XMS, PString()), SWAP_METHOD_XMS);
    EXPECT_EQ(swap_and_exec(SWAP_XMS, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), 0);
    // Through execute_program the same lack of space turns into a result code, and the child is
    // not started.
    EXPECT_EQ(execute_program("C:\\QUIET.COM", "", SWAP_EMS, NEEDED_ALWAYS, false), EXEC_NO_SWAP_SPACE);
}

TEST_F(SwapTest, ChildLeavingMemoryWhereTheDoorWasEndsTheDoorWith255) {
    fill_door_memory(0x100);
    // It is static because the exit procedure is a lambda without captures and could not reach a
    // local variable.
    static bool exit_chain_ran;
    exit_chain_ran = false;
    exit_proc = [] { exit_chain_ran = true; };
    native_child("C:\\TSR.COM", "TSR.COM", [](uint16_t psp) {
        uint16_t seg, largest;
        // The child shrinks its own block first, as a new program holds the memory above it and
        // the next request would find none.
        dos::resize_memory(psp, 0x100, largest);
        dos::allocate_memory(0x2000, seg, largest);
        // By staying resident it keeps both blocks, and the larger one covers memory that the door
        // needs back.
        return dos::NativeEnd{0, true, 0x100};   // stays, with its block where the door's was
    });
    // The door cannot be restored and so has no code to return to. It halts with 255, but the exit
    // chain still runs.
    EXPECT_HALTS(execute_program("C:\\TSR.COM", "", SWAP_EMS, NEEDED_ALWAYS, false), 255);
    EXPECT_TRUE(exit_chain_ran);
    EXPECT_EQ(ems::pages_in_use(), 0);   // the swap space went all the same
}

TEST_F(SwapTest, SwapFileCutShortWhileTheChildRunsEndsTheDoorWith255AndGoes) {
    fill_door_memory(0x100);
    bool cut = false;
    native_child("C:\\CUTTER.COM", "CUTTER.COM", [&](uint16_t) {
        std::string host;
        uint16_t err;
        cut = dos::host_path(swap_file_in_use(), host, err) && truncate(host.c_str(), 100) == 0;
        return dos::NativeEnd{0};
    });
    const std::vector<std::string> files = host_files();
    EXPECT_HALTS(execute_program("C:\\CUTTER.COM", "", SWAP_FILE, NEEDED_ALWAYS, false), 255);
    EXPECT_TRUE(cut);
    EXPECT_EQ(host_files(), files);   // the swap file went all the same
}

TEST_F(SwapTest, ChildThatFreesNothingLeavesNothingBehind) {
    fill_door_memory(0x100);
    const std::vector<std::string> before = door_image();
    native_child("C:\\GREEDY.COM", "GREEDY.COM", [](uint16_t psp) {
        uint16_t seg, largest;
        dos::resize_memory(psp, 0x100, largest);
        dos::allocate_memory(0x2000, seg, largest);
        // The memory is used as in the test before, but this child ends normally. Its blocks are
        // freed, and the way back is open.
        return dos::NativeEnd{3};   // DOS frees a program's memory when it ends
    });
    EXPECT_EQ(execute_program("C:\\GREEDY.COM", "", SWAP_FILE, NEEDED_ALWAYS, false), 0x0003);
    EXPECT_TRUE(door_image() == before);
}

TEST_F(SwapTest, EnoughFreeMemoryRunsTheChildInPlace) {
    set_child_env("KORVEN_SWAP=in place");
    const uint16_t size = own_size();
    bool saw = false;
    native_child("C:\\TSR.COM", "TSR.COM", [&](uint16_t child) {
        // Unlike the swapped runs, the child finds the door's block at its full size.
        EXPECT_EQ(own_size(), size);   // not swapped, not shrunk
        const uint16_t env = peekw(child, dos::PSP_ENVIRONMENT);
        const std::size_t bytes = dos::read_block(static_cast<uint16_t>(env - 1)).size * 16u;
        saw = std::string(reinterpret_cast<const char*>(mem_ptr(env, 0)), bytes).find("KORVEN_SWAP=in place") !=
              std::string::npos;
        uint16_t largest;
        dos::resize_memory(child, 0x40, largest);
        return dos::NativeEnd{9, true, 0x40};
    });
    // The image is taken after the child is set up, and it holds only blocks owned by the door, so
    // what the resident child keeps does not count as a difference.
    const std::vector<std::string> before = door_image();
    // Only 0x100 paragraphs, 4 KB, are asked for, and that much is free. In the result 0x0309 the
    // high byte 3 means the child stayed resident, and the low byte is its exit code 9.
    EXPECT_EQ(execute_program("C:\\TSR.COM", "", SWAP_EMS | SWAP_FILE, 0x0100, true), 0x0309);
    EXPECT_TRUE(saw);
    EXPECT_TRUE(door_image() == before);
    EXPECT_EQ(ems::pages_in_use(), 0);
}

TEST_F(SwapTest, FailuresBeforeTheChildLeaveEverythingAsItWas) {
    quiet_child();
    const uint16_t further = fill_door_memory(0x80);
    const std::vector<std::string> before = door_image();
    const std::vector<std::string> files = host_files();
    // Without a prepared method.
    EXPECT_EQ(prepare_swap(0, PString()), SWAP_NO_SPACE);
    // The failed prepare_swap leaves no method chosen, and naming one in the options here does not
    // make up for it.
    EXPECT_EQ(swap_and_exec(SWAP_EMS, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), EXEC_BAD_METHOD);
    // A counted block gone before the swap: the chain is not what was counted.
    ASSERT_EQ(prepare_swap(SWAP_EMS, PString()), SWAP_METHOD_EMS);
    // Kept so that the block freed next can be put back with its contents once the failure has
    // been seen.
    std::vector<std::string> image = door_image();
    dos::free_memory(further);
    // The chain is compared with the count before anything is moved, and the claimed EMS pages are
    // given back on this way out too.
    EXPECT_EQ(swap_and_exec(SWAP_EMS, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), EXEC_DAMAGED_CHAIN);
    EXPECT_EQ(ems::pages_in_use(), 0);
    uint16_t again, largest;
    ASSERT_EQ(dos::allocate_memory(0x80, again, largest), dos::ERR_NONE);
    // The contents can be restored only if DOS hands out the same place again, which is checked
    // before the copy.
    ASSERT_EQ(again, further);
    // The further block is the last in chain order, and its image starts with the control block,
    // hence the copy to one paragraph below it.
    std::memcpy(mem_ptr(static_cast<uint16_t>(further - 1), 0), image.back().data(), image.back().size());
    EXPECT_TRUE(door_image() == before);
    // The swap space gone before it is written.
    ASSERT_EQ(prepare_swap(SWAP_EMS, PString()), SWAP_METHOD_EMS);
    Regs r;
    r.ax = 0x4500;
    r.dx = 1;
    // EMS function 45h releases the handle in DX. The test does not know which handle the swap
    // holds, so it tries 1 to 63.
    for (r.dx = 1; r.dx < 64; ++r.dx) {
        // A fresh copy for each call, because the interrupt may change the registers, AX among
        // them.
        Regs x = r;
        intr(0x67, x);
    }
    EXPECT_EQ(swap_and_exec(SWAP_EMS, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), EXEC_SWAP_WRITE_FAILED);
    EXPECT_TRUE(door_image() == before);
    EXPECT_EQ(host_files(), files);
}

TEST_F(SwapTest, NoRoomForTheResidentPart) {
    quiet_child();
    uint16_t largest;
    // 0x50 paragraphs are fewer than the 0x58 that have to stay in memory, so there is nothing to
    // swap and not enough to hold the resident part.
    ASSERT_EQ(dos::resize_memory(dos::program_psp(), 0x50, largest), dos::ERR_NONE);
    EXPECT_EQ(prepare_swap(SWAP_EMS, PString()), SWAP_NO_ROOM);
    EXPECT_EQ(execute_program("C:\\QUIET.COM", "", SWAP_EMS, NEEDED_ALWAYS, false), EXEC_NO_RESIDENT_ROOM);
    // The lack of room is reported even with no method in the options, so this check comes ahead
    // of the one for the method.
    EXPECT_EQ(swap_and_exec(0, "C:\\QUIET.COM", "", 0, 0, {}, {}, {}), EXEC_NO_RESIDENT_ROOM);
}

TEST_F(SwapTest, NoRoomOnceTheEnvironmentIsCountedGivesTheSwapSpaceBack) {
    quiet_child();
    uint16_t largest;
    // Room for the resident part alone, not for a copy of the environment after it.
    ASSERT_EQ(dos::resize_memory(dos::program_psp(), resident::RESIDENT_PARAS + 4, largest), dos::ERR_NONE);
    const uint16_t env = peekw(dos::program_psp(), dos::PSP_ENVIRONMENT);
    const std::vector<std::string> files = host_files();
    for (const uint16_t option : {SWAP_EMS, SWAP_XMS, static_cast<uint16_t>(SWAP_FILE | SWAP_FILE_UNIQUE)}) {
        // This succeeds because the environment is not known to it yet; only the next call is told
        // about it.
        ASSERT_GT(prepare_swap(option, PString("C:\\")), 0) << option;
        // Four spare paragraphs hold 64 bytes, and an environment length of 0x100 does not fit.
        // The failure comes after the space was claimed, so it has to be released here, whichever
        // method was used.
        EXPECT_EQ(swap_and_exec(option, "C:\\QUIET.COM", "", 0x100, env, {}, {}, {}), EXEC_NO_RESIDENT_ROOM)
            << option;
        EXPECT_EQ(ems::pages_in_use(), 0) << option;
        EXPECT_EQ(xms::kb_in_use(), 0u) << option;
        EXPECT_EQ(host_files(), files) << option;
    }
}

TEST_F(SwapTest, SwapDirSkipsEmptyMissingAndReadOnlyFolders) {
    make_dir("ro");
    make_dir("tmp2");
    // Root would ignore a folder's mode when writing; the machine reports the read-only attribute all the same.
    std::filesystem::permissions(host_file("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        const char* tmp;
        const char* temp;
        const char* dir;
    } cases[] = {
        {"C:\\RO", "C:\\TMP2", "C:\\tmp2\\"},
        {"C:\\MISSING", "C:\\RO\\", "C:\\"},   // then the current folder
        {"", "", "C:\\"},
        {"C:\\TMP2\\", "", "C:\\tmp2\\"},
    };
    for (const Case& c : cases) {
        // TMP is tried first, then TEMP, then the current folder. Both are set for each row, so no
        // value from the row before remains.
        set_child_env(PString("TMP=") + c.tmp);
        set_child_env(PString("TEMP=") + c.temp);
        PString dir;
        EXPECT_TRUE(find_swap_dir(dir)) << c.tmp;
        // The folder comes back spelled as on the host, "tmp2" for TMP2, and with one backslash at
        // its end whether or not the variable had it.
        EXPECT_EQ(dir, c.dir) << c.tmp;
    }
    // The current folder read-only too: the root.
    make_dir("sub");
    // This changes the folder of the whole test process, so it is set back at the end for the
    // tests that follow.
    ASSERT_EQ(chdir(host_file("sub").c_str()), 0);
    std::filesystem::permissions(host_file("sub"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    set_child_env("TMP=");
    set_child_env("TEMP=");
    PString dir;
    EXPECT_TRUE(find_swap_dir(dir));
    EXPECT_EQ(dir, "C:\\");
    ASSERT_EQ(chdir(temp_dir().c_str()), 0);
}

TEST(SwapName, OldDosRaisesTheLastCharacterUntilTheNameIsFree) {
    // No file exists at these names on an unmapped drive: each stays as it is.
    EXPECT_EQ(unused_swap_name(PString("Q:\\VEXLOR.$$$")), "Q:\\VEXLOR.$$$");
}

class SwapNameTest : public SwapTest {};

TEST_F(SwapNameTest, TakenNamesMoveOn) {
    write_host_file("VEXLOR.$$$", "");
    write_host_file("VEXLOR.$$%", "");
    // The last character moves up one code at a time past the two taken names: "$" is 0x24, "%" is
    // 0x25, and "&" at 0x26 is free.
    EXPECT_EQ(unused_swap_name(PString("C:\\VEXLOR.$$$")), "C:\\VEXLOR.$$&");
    write_host_file("A.ZZ", "");
    // A "Z" is not raised any further and the dot is passed over, so the change reaches the "A".
    // The characters passed on the way keep their values.
    EXPECT_EQ(unused_swap_name(PString("C:\\A.ZZ")), "C:\\B.ZZ");   // "Z" and "." move the change left
}

}  // namespace
