// A fresh machine for each test: a stepped clock (2026-03-14 10:00:00, a
// Saturday, unless a test sets it), drive C: and the current directory in a
// temporary folder removed afterwards, the program-end and signal state
// cleared (file_mode back to read/write), and a halt hook that throws
// ProgramHalt so a test can watch the program end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/machine.h"

struct ProgramHalt {
    int code;
};

// Makes halt() throw ProgramHalt{exit code} once the exit chain ran.
void install_throwing_halt_hook();

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SteppedClock& clock() { return *clock_; }
    Machine& test_machine() { return *machine_; }
    // The host folder behind drive C: (also the current directory).
    const std::string& temp_dir() const { return temp_dir_; }
    std::string host_file(const std::string& name) const { return temp_dir_ + "/" + name; }
    // Whole host files, for setting up and checking what the code wrote.
    void write_host_file(const std::string& name, const std::string& bytes) const;
    std::string read_host_file(const std::string& name) const;
    bool host_file_exists(const std::string& name) const;
    // A host file line by line (a child's report).
    std::vector<std::string> host_file_lines(const std::string& name) const;
    // The names in the folder behind drive C:, sorted.
    std::vector<std::string> host_files() const;

    static DateTime start_time() { return DateTime{2026, 3, 14, 6, 10, 0, 0, 0}; }

private:
    std::string temp_dir_, old_cwd_, old_drive_c_;
    bool had_drive_c_ = false;
    std::unique_ptr<SteppedClock> clock_;
    std::unique_ptr<Machine> machine_;
};

// True when lines hold line (has_line) or a line starting with prefix (has_line_starting).
bool has_line(const std::vector<std::string>& lines, const std::string& line);
bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix);

// The host program tests run as a child (tests/support/programs/exec_test_child.cpp),
// built beside the test programs.
std::string test_child_program();

// The exit code the call ended the program with, or -1 when it returned.
template <class F>
int halt_code_of(F call) {
    try {
        call();
    } catch (const ProgramHalt& h) {
        return h.code;
    }
    return -1;
}

// Runs statement and expects it to end the program with the exit code.
#define EXPECT_HALTS(statement_, expected_code_)                                          \
    do {                                                                                  \
        bool halted_ = false;                                                             \
        int halt_code_ = -1;                                                              \
        try {                                                                             \
            statement_;                                                                   \
        } catch (const ProgramHalt& halt_) {                                              \
            halted_ = true;                                                               \
            halt_code_ = halt_.code;                                                      \
        }                                                                                 \
        EXPECT_TRUE(halted_) << "did not end the program: " #statement_;                  \
        if (halted_) {                                                                    \
            EXPECT_EQ(halt_code_, (expected_code_)) << "exit code of: " #statement_;      \
        }                                                                                 \
    } while (0)
