/*
 * Tests how a program ends: halt and run_error walk a chain of exit procedures, and the last value
 * of exit_code becomes the result. The procedures share chain_log and the saved_ pointers, so a
 * test that reads the log first clears it. Most tests stay in the process through EXPECT_HALTS,
 * which takes the expected code; the two that need a real process end remove the halt hook inside
 * EXPECT_EXIT. The remaining tests cover I/O checks, checked division, the program path and the
 * swapping of interrupt vectors.
 */
#include "machine/core/process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "machine/core/cpu.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"
#include "support/machine_fixture.h"

namespace {

class ProcessTest : public MachineTest {};

std::string chain_log;
ExitProc saved_a = nullptr, saved_b = nullptr, saved_c = nullptr;

// Putting saved_a back is what lets the chain go on: halt clears exit_proc before each call and
// stops once it finds it null.
void exit_a() {
    chain_log += "A";
    exit_proc = saved_a;
}
void exit_b() {
    chain_log += "B";
    exit_proc = saved_b;
}
void exit_c() {
    chain_log += "C";
    exit_proc = saved_c;
}

// Each saved_ pointer takes the head of the chain before the next procedure replaces it, so exit_c
// leads to exit_b, then exit_a, then whatever was there before.
void install_chain() {
    chain_log.clear();
    saved_a = exit_proc;
    exit_proc = exit_a;
    saved_b = exit_proc;
    exit_proc = exit_b;
    saved_c = exit_proc;
    exit_proc = exit_c;
}

TEST_F(ProcessTest, HaltRunsTheExitChainNewestFirst) {
    install_chain();
    EXPECT_HALTS(halt(4), 4);
    EXPECT_EQ(chain_log, "CBA");
    EXPECT_EQ(exit_proc, nullptr);
    EXPECT_EQ(exit_code, 4);
    EXPECT_FALSE(runtime_error_pending);
}

TEST_F(ProcessTest, ProcedureThatDoesNotRestoreEndsTheChain) {
    chain_log.clear();
    saved_a = nullptr;
    exit_proc = exit_a;
    // Nothing reads this saved pointer, so exit_a is cut off and the log holds no "A".
    saved_b = exit_proc;
    exit_proc = [] { chain_log += "X"; };   // forgets to put the previous one back
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(chain_log, "X");
}

void set_code_seven() { exit_code = 7; }

TEST_F(ProcessTest, ExitProcedureMayChangeTheExitCode) {
    // halt(1) stores 1 before the chain runs and reads exit_code again afterwards, so the 7 wins.
    exit_proc = set_code_seven;
    EXPECT_HALTS(halt(1), 7);
}

void halt_again() { halt(5); }

TEST_F(ProcessTest, HaltInsideAnExitProcedureCarriesOnWithTheChain) {
    chain_log.clear();
    saved_a = nullptr;
    exit_proc = exit_a;
    saved_b = exit_proc;      // runs after halt_again
    exit_proc = [] {
        chain_log += "H";
        // Must come before halt_again: the nested halt goes on from exit_proc and does not come
        // back here. It logs "A" after "H", and its 5 replaces the 2.
        exit_proc = saved_b;
        halt_again();
    };
    EXPECT_HALTS(halt(2), 5);
    EXPECT_EQ(chain_log, "HA");
}

TEST_F(ProcessTest, RunErrorSetsTheErrorAndEndsWithItsNumber) {
    EXPECT_HALTS(run_error(106), 106);
    EXPECT_EQ(runtime_error, 106);
    EXPECT_TRUE(runtime_error_pending);
}

// Clearing the pending flag and exit_code together turns the error into a normal end:
// run_error(200) then ends with 0.
void report_and_clear() {
    if (runtime_error_pending) {
        chain_log = "report " + std::to_string(runtime_error);
        runtime_error_pending = false;
        exit_code = 0;
    }
}

TEST_F(ProcessTest, ExitProcedureMayHandleTheRunTimeError) {
    chain_log.clear();
    exit_proc = report_and_clear;
    EXPECT_HALTS(run_error(200), 0);
    EXPECT_EQ(chain_log, "report 200");
    EXPECT_FALSE(runtime_error_pending);
}

TEST_F(ProcessTest, IoCheckEndsTheProgramOnlyOnAnError) {
    // Zero means success, so the call returns and the test goes on.
    io_check(0);
    EXPECT_FALSE(runtime_error_pending);
    EXPECT_HALTS(io_check(dos::ERR_FILE_NOT_FOUND), 2);
    EXPECT_EQ(runtime_error, 2);
    EXPECT_HALTS(io_check(RTE_DISK_READ), 100);
    EXPECT_EQ(runtime_error, 100);
}

TEST_F(ProcessTest, AnIoErrorOnAFileKeepsItsName) {
    io_check(0, "C:\\BBS\\PROTOCOL.CFG");
    EXPECT_FALSE(runtime_error_pending);
    EXPECT_HALTS(io_check(dos::ERR_FILE_NOT_FOUND, "C:\\BBS\\PROTOCOL.CFG"), 2);
    EXPECT_EQ(runtime_error_file().str(), "C:\\BBS\\PROTOCOL.CFG");
    // An error that names no file leaves none named.
    EXPECT_HALTS(io_check(RTE_DISK_READ), 100);
    EXPECT_EQ(runtime_error_file().str(), "");
    EXPECT_HALTS(io_check(RTE_DISK_WRITE, "NODE.CFG"), 101);
    // Follows an error that named NODE.CFG, to show that the old name does not stick to an error
    // without a file.
    EXPECT_HALTS(checked_div(1, 0), 200);
    EXPECT_EQ(runtime_error_file().str(), "");
}

TEST_F(ProcessTest, DivisionByZeroIsRunTimeError200) {
    // Division truncates toward zero: -7 / 2 gives -3, and the remainder -1 satisfies -3 * 2 - 1 =
    // -7.
    EXPECT_EQ(checked_div(-7, 2), -3);
    EXPECT_EQ(checked_mod(-7, 2), -1);
    // The true quotient, 2147483648, does not fit in 32 bits; the result wraps instead of hitting
    // C++'s undefined behaviour.
    EXPECT_EQ(checked_div(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(checked_mod(INT32_MIN, -1), 0);
    EXPECT_HALTS(checked_div(1, 0), 200);
    EXPECT_EQ(runtime_error, 200);
    EXPECT_HALTS(checked_mod(1, 0), 200);
}

TEST_F(ProcessTest, FinalCleanupsWaitForTheRealEnd) {
    int cleanups = 0;
    add_final_cleanup([&] { ++cleanups; });
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(cleanups, 0);
    run_final_cleanups();
    // The second run finds nothing left to do, so the count stays at 1.
    run_final_cleanups();
    EXPECT_EQ(cleanups, 1);
}

void say_exit_proc() { std::fputs("exit procedure ran\n", stderr); }

TEST_F(ProcessTest, WithoutAHookTheProcessEndsWithTheExitCode) {
    // The block runs in a child process, so removing the hook does not affect this one. The
    // pattern is matched against stderr: exit procedures first, then cleanups, last added first.
    EXPECT_EXIT(
        {
            set_halt_hook(nullptr);
            exit_proc = say_exit_proc;
            add_final_cleanup([] { std::fputs("first cleanup\n", stderr); });
            add_final_cleanup([] { std::fputs("second cleanup\n", stderr); });
            halt(3);
        },
        ::testing::ExitedWithCode(3), "exit procedure ran\nsecond cleanup\nfirst cleanup\n");
}

TEST_F(ProcessTest, UnhandledRunTimeErrorEndsTheProcessWithItsNumber) {
    EXPECT_EXIT(
        {
            set_halt_hook(nullptr);
            checked_div(10, 0);
        },
        ::testing::ExitedWithCode(200), "");
}

TEST_F(ProcessTest, ProgramPathIsTheRunningProgramAsADosPath) {
    dos::set_drive('C', "/");
    char buf[4096];
    // readlink adds no terminating zero, so the string below is built from the length n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string expect = "C:" + std::string(buf, static_cast<std::size_t>(n));
    for (char& c : expect)
        if (c == '/') c = '\\';
    if (expect.size() > 255) expect = "C:\\KORVEN.EXE";   // no DOS text holds it: the stand-in name
    EXPECT_EQ(std::string(program_path()), expect);
    set_program_path("C:\\DOORS\\KORVEN.EXE");
    EXPECT_STREQ(program_path(), "C:\\DOORS\\KORVEN.EXE");
}

TEST_F(ProcessTest, SwapVectorsGivesAChildTheDosVectorsAndTheProgramItsOwnBack) {
    // Read before any change, these are the vectors a child should see.
    const FarPtr dos_critical = get_vector(0x24), dos_divide = get_vector(0x00);
    const FarPtr own_critical = register_handler([](Regs&) {});
    set_vector(0x24, own_critical);
    set_vector(0x1C, FarPtr{0x1234, 0x5678});   // not one of the run time's: left alone
    swap_vectors();
    EXPECT_EQ(get_vector(0x24), dos_critical);
    EXPECT_EQ(get_vector(0x00), dos_divide);
    EXPECT_EQ(get_vector(0x1C), (FarPtr{0x1234, 0x5678}));
    // The same call undoes the first swap, so calls must come in pairs around a child.
    swap_vectors();
    EXPECT_EQ(get_vector(0x24), own_critical);
}

}  // namespace
