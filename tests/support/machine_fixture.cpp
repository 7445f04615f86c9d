/*
 * Gives a test its own temporary folder, drive C:, clock and machine, and afterwards restores the
 * process-wide state it changed. SetUp moves the process into the folder, clears the program-end
 * globals, then builds the clock and the machine; TearDown takes the machine down before the clock
 * and leaves the folder before deleting it. The file helpers all work on that folder through
 * host_file.
 */
#include "support/machine_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"

void install_throwing_halt_hook() {
    set_halt_hook([](int code) { throw ProgramHalt{code}; });
}

// Found from the running executable, not the current directory, because SetUp changes the latter.
std::string test_child_program() {
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "exec_test_child").string();
}

void MachineTest::SetUp() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/korven-test-XXXXXX";
    char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    temp_dir_ = dir;
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(temp_dir_.c_str()), 0);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. The
    // flag tells a variable that was unset from one that was empty.
    if (const char* c = std::getenv("VEXLOR_DRIVE_C")) {
        had_drive_c_ = true;
        old_drive_c_ = c;
    }
    setenv("VEXLOR_DRIVE_C", temp_dir_.c_str(), 1);

    exit_proc = nullptr;
    exit_code = 0;
    runtime_error = 0;
    runtime_error_pending = false;
    clear_signal_flags();
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_COMPAT;

    clock_ = std::make_unique<SteppedClock>(start_time());
    machine_ = std::make_unique<Machine>();
    // Passed as a plain pointer; clock_ keeps ownership.
    set_clock_source(clock_.get());
    dos::set_drive('C', temp_dir_);
    install_throwing_halt_hook();
}

void MachineTest::TearDown() {
    machine_.reset();
    clock_.reset();
    if (had_drive_c_)
        setenv("VEXLOR_DRIVE_C", old_drive_c_.c_str(), 1);
    else
        unsetenv("VEXLOR_DRIVE_C");
    if (chdir(old_cwd_.c_str()) != 0) {
        ADD_FAILURE() << "cannot return to " << old_cwd_;
    }
    // With an error code the clean-up calls report failure here instead of throwing out of
    // TearDown.
    std::error_code ec;
    if (!temp_dir_.empty()) {
        // Read-only files and folders must not stop the clean-up.
        for (auto& e : std::filesystem::recursive_directory_iterator(temp_dir_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(temp_dir_, ec);
    }
    exit_proc = nullptr;
}

void MachineTest::write_host_file(const std::string& name, const std::string& bytes) const {
    std::ofstream f(host_file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << "cannot write " << host_file(name);
}

// A missing file gives an empty string, just like an empty one; host_file_exists tells them apart.
std::string MachineTest::read_host_file(const std::string& name) const {
    std::ifstream f(host_file(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool MachineTest::host_file_exists(const std::string& name) const {
    return std::filesystem::exists(host_file(name));
}

// Splits at LF only: a CR before it stays in the line, and a final LF adds no empty line, so
// "a\nb\n" gives "a" and "b".
std::vector<std::string> MachineTest::host_file_lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(read_host_file(name));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> MachineTest::host_files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(temp_dir_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start, so it tests the prefix without searching
    // the whole line.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
