// Runs the built door (KORVEN_BUILD/korven) as a real process for end-to-end
// tests: arguments, environment and working directory; keys fed through a
// VEXLOR_KEYBOARD FIFO; exit code, stdout and stderr collected; the final
// screen read from VEXLOR_SCREEN_DUMP. FixtureHome makes a BBS home directory
// with host files built from the record images.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "call/records.h"
#include "machine/video/screen_dump.h"

namespace door_e2e {

// The build directory (env KORVEN_BUILD, else "build") and programs in it.
std::string build_dir();
std::string korven_binary();      // build_dir() + "/korven"
std::string hostfile_binary();    // build_dir() + "/korven-hostfile"
std::string source_dir();         // env KORVEN_SOURCE, else "."

struct RunOptions {
    std::string program;                          // empty: korven_binary()
    std::vector<std::string> args;
    // The child gets the test's environment without MORVANEHOME and VEXLOR_*,
    // plus VEXLOR_CONSOLE=none, then these (an empty value unsets the name).
    std::map<std::string, std::string> env;
    std::string cwd;                              // empty: the test's working directory
    std::string stdin_data;                       // written to the child's standard input, then closed
    // Keys for the local keyboard (terminal byte encoding, e.g. "\x1b[A" for Up).
    // When set, a FIFO is made and named in VEXLOR_KEYBOARD; the keys are written
    // once the child runs, and the FIFO stays open until the child ends.
    std::optional<std::string> keys;
    bool screen_dump = false;                     // set VEXLOR_SCREEN_DUMP to a temp file and read it
    std::vector<int> closed;                      // of 0-2, those the child starts with closed
    int timeout_ms = 20000;                       // the child is killed after this
};

struct RunResult {
    int exit_code = -1;          // -1 when killed by a signal
    int signal = 0;              // the signal that ended it, or 0
    bool timed_out = false;
    std::string out, err;        // everything written to stdout / stderr
    std::string screen_dump;     // the raw dump file (empty when not asked for or not written)
    // The dump parsed (empty when there is none).
    ScreenDump screen() const;
    // The dump's text rows (UTF-8, one a row, trailing spaces trimmed).
    std::vector<std::string> screen_rows() const;
    // The row (0-based) or "" when there is none.
    std::string screen_row(std::size_t row) const;
    // True when any row contains text.
    bool screen_contains(const std::string& text) const;
};

RunResult run_door(const RunOptions& options);

// A running door, for tests that feed keys step by step.
class DoorProcess {
public:
    explicit DoorProcess(const RunOptions& options);  // starts at once (keys, if set, sent first)
    ~DoorProcess();                                   // kills the child if it still runs
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    int pid() const { return pid_; }
    // Writes keys to the keyboard FIFO (the options must have had keys set, even "").
    void send_keys(const std::string& bytes);
    // Waits until output on stdout contains text (true) or timeout_ms pass (false).
    bool wait_for_output(const std::string& text, int timeout_ms);
    // The same for standard error; what came so far.
    bool wait_for_error_output(const std::string& text, int timeout_ms);
    const std::string& error_output() const { return result_.err; }
    // Waits for the end (killing the child at the options' timeout) and collects the result.
    RunResult wait();

private:
    void pump(int timeout_ms);
    bool wait_for_text(const std::string& output, const std::string& text, int timeout_ms);
    RunOptions options_;
    int pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1, key_fd_ = -1;
    std::string fifo_path_, dump_path_, temp_dir_;
    RunResult result_;
    bool finished_ = false;
};

// Waits until process pid sleeps in the machine's idle call, seen a few times
// in a row: a door sleeps there only with every key taken and handled. False
// after timeout_ms.
bool waits_for_a_key(int pid, int timeout_ms);

// A line that the screen wrapped, joined back: row first and each next row
// while the one before filled all 80 columns.
std::string joined_rows(const ScreenDump& s, std::size_t first);

// Reads a whole file ("" when missing).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool path_exists(const std::string& path);

// A temporary BBS home directory, removed at destruction.
class FixtureHome {
public:
    FixtureHome();
    // A home whose path is at least min_length characters long (a folder
    // below the temporary one).
    explicit FixtureHome(std::size_t min_length);
    ~FixtureHome();
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The MORVANEHOME value for this home (the directory, with or without a trailing "\").
    std::string morvanehome(bool trailing_separator = false) const;
    // How the door names a file of this home, MORVANEHOME being dir(): by
    // the home's DOS form while a file name fits the DOS limit after it, else
    // by the host path (the home then has a drive of its own).
    std::string door_name(const std::string& name) const;

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // MVRDOOR.DA<node> and MORVANE.CF<node>.
    static std::string drop_name(int node) { return "MVRDOOR.DA" + std::to_string(node); }
    static std::string config_name(int node) { return "MORVANE.CF" + std::to_string(node); }
    void write_caller(const CallerRecord& record, int node = 0) const;
    void write_host(const HostConfig& record, int node = 0) const;
    CallerRecord read_caller(int node = 0) const;   // all zero when missing or short
    HostConfig read_host(int node = 0) const;

private:
    std::string top_, dir_;   // top_: the temporary folder removed at the end
};

// A caller record with plausible values (local logon, ANSI on, 60 minutes left),
// and a host configuration with a board name and a few computer types and languages.
CallerRecord sample_caller();
HostConfig sample_host();

// KORVEN.INI (eight colours, a space as fill) into folder, and a PROTOCOL.CFG naming
// Zmodem into home: with a drop file and a configuration, what a run of the
// settings editor needs.
void write_editor_files(const FixtureHome& home, const FixtureHome& folder);
inline void write_editor_files(const FixtureHome& home) { write_editor_files(home, home); }

// Fills every byte of an image with pseudo-random values from seed.
void fill_random(uint8_t* data, std::size_t n, uint32_t seed);

}  // namespace door_e2e
