/*
 * Gives the fuzz targets one machine per process and the same starting state for each input. The
 * first FuzzRun, or a direct call to fuzz_machine_start, makes a temporary folder, puts drive C:
 * on it and builds the machine. Each FuzzRun then enters the folder, installs its own clock and
 * resets the program's globals; its destructor takes the clock out and goes back. The file helpers
 * join names to that folder, so the machine must be started before they are used.
 */
#include "support/fuzz_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "call/door_state.h"
#include "machine/core/machine.h"
#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "serial/kit_state.h"

namespace {

std::string folder;
std::string started_in;   // the directory the fuzzer runs in
Machine* the_machine = nullptr;

// The 6 is the day of the week, counted from Sunday as 0: a Saturday, at 10:00:00.
DateTime start_time() { return DateTime{2026, 3, 14, 6, 10, 0, 0, 0}; }

void change_directory(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        std::abort();
    }
}

// Does nothing in a target that never started the machine, as the name is still empty. The error
// code keeps a failed removal from throwing during exit.
void remove_folder() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

std::string current_directory() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "/";
}

}  // namespace

// A crash is found while a run stands in the folder behind drive C:, so its
// input goes where the fuzzer was started unless the command line says where.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static const std::string flag = "-artifact_prefix=";
    for (int i = 1; i < *argc; ++i)
        if (flag.compare(0, flag.size(), (*argv)[i], flag.size()) == 0) return 0;
    // Static, because libFuzzer goes on using these pointers after the return. The closing slash
    // is needed: the prefix is joined to the artifact's name as plain text.
    static std::string prefix = flag + current_directory() + "/";
    static std::vector<char*> args(*argv, *argv + *argc);
    args.push_back(prefix.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

void fuzz_machine_start() {
    if (the_machine != nullptr) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korven-fuzz-XXXXXX";
    // mkdtemp writes the real name over the X's, so tmpl holds the folder's path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("korven fuzz: temporary folder");
        std::abort();
    }
    folder = tmpl;
    started_in = current_directory();
    std::atexit(remove_folder);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    setenv("VEXLOR_CONSOLE", "none", 1);
    setenv("VEXLOR_DRIVE_C", folder.c_str(), 1);
    the_machine = new Machine();   // lives as long as the process
    dos::set_drive('C', folder);
    set_halt_hook([](int code) { throw FuzzHalt{code}; });
}

FuzzRun::FuzzRun(int idle_step_ms) : clock_(std::make_unique<SteppedClock>(start_time())) {
    fuzz_machine_start();
    change_directory(folder);
    clock_->set_idle_step_ms(idle_step_ms);
    set_clock_source(clock_.get());
    // Globals the previous input may have changed: left alone, they would make a result depend on
    // earlier inputs, and a saved crash might not repeat by itself.
    exit_proc = nullptr;
    exit_code = 0;
    runtime_error = 0;
    runtime_error_pending = false;
    clear_signal_flags();
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_COMPAT;
    reset_kit_state();
}

FuzzRun::~FuzzRun() {
    // Must come before clock_ is destroyed, which happens after this body, or the source would
    // point at a dead clock.
    set_clock_source(nullptr);
    change_directory(started_in);
}

const std::string& fuzz_folder() { return folder; }

void write_fuzz_file(const std::string& name, const void* data, std::size_t size) {
    std::ofstream f(folder + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzz_check(f.good(), "the fuzz file could not be written");
}

// A file that is missing reads as an empty string, the same as an empty file.
std::string read_fuzz_file(const std::string& name) {
    std::ifstream f(folder + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void remove_fuzz_file(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(folder + "/" + name, ec);
}

void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "korven fuzz: invariant broken: %s\n", what);
    // abort runs no atexit handlers, so the folder has to be removed here.
    remove_folder();
    std::abort();
}
