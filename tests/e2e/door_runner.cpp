/*
 * Runs a door program or tool as a child process for the end-to-end tests and builds the folders
 * it works in. The constructor sets up pipes, an optional key FIFO and the environment, then
 * forks; pump() moves output into result_, and the waiting methods are loops around it. wait()
 * reaps the child and completes the result, which has to happen before the destructor deletes the
 * temporary folder with the screen dump. FixtureHome owns a second kind of temporary folder,
 * filled with sample records as raw bytes.
 */
#include "e2e/door_runner.h"

#include "call/protocol_file.h"
#include "machine/dos/dos.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace door_e2e {
namespace {

// A variable that is set but empty counts as not set.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// mkdtemp writes the final name over the X characters, so it gets a writable, zero-terminated
// copy. An empty result means that no folder was made.
std::string make_temp_dir(const char* prefix) {
    std::string tmpl = env_or("TMPDIR", "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

// The steady clock keeps deadlines right when the system time is changed during a run.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; returns false at end of file.
bool drain(int fd, std::string& into) {
    // The descriptor must be non-blocking: the loop reads until nothing is left, and a blocking
    // read would hang there.
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        // Nothing to read now, or an interrupted read, leaves the stream open; another error is
        // treated like end of file.
        return errno == EAGAIN || errno == EINTR;
    }
}

// Builds the environment in layers, later ones winning: the test's own variables, the runner's
// defaults, then the options. An option with an empty value removes the name, even one of the
// defaults.
std::vector<std::string> child_environment(const RunOptions& o, const std::string& fifo, const std::string& dump) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string name = kv.substr(0, eq);
        // Settings from the shell that started the tests must not reach the door, or results would
        // differ between machines.
        if (name == "MORVANEHOME" || name.rfind("VEXLOR_", 0) == 0) continue;
        env[name] = kv.substr(eq + 1);
    }
    env["VEXLOR_CONSOLE"] = "none";
    if (!fifo.empty()) env["VEXLOR_KEYBOARD"] = fifo;
    if (!dump.empty()) env["VEXLOR_SCREEN_DUMP"] = dump;
    for (auto& [k, v] : o.env) {
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> out;
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

std::string build_dir() { return env_or("KORVEN_BUILD", "build"); }
std::string korven_binary() { return build_dir() + "/korven"; }
std::string hostfile_binary() { return build_dir() + "/korven-hostfile"; }
std::string source_dir() { return env_or("KORVEN_SOURCE", "."); }

// A dump that does not parse yields an empty one, so half-filled rows are discarded and the row
// lookups simply find nothing.
ScreenDump RunResult::screen() const {
    ScreenDump d;
    if (!parse_screen_dump(screen_dump, d)) d = ScreenDump{};
    return d;
}

std::vector<std::string> RunResult::screen_rows() const { return screen().rows; }

std::string RunResult::screen_row(std::size_t row) const {
    auto rows = screen_rows();
    return row < rows.size() ? rows[row] : std::string();
}

// Looks at one row at a time; text that wraps onto the next row needs joined_rows().
bool RunResult::screen_contains(const std::string& text) const {
    for (auto& r : screen_rows())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// Starts the child at once. If the pipes cannot be made, finished_ is set and wait() returns the
// untouched result.
DoorProcess::DoorProcess(const RunOptions& options) : options_(options) {
    temp_dir_ = make_temp_dir("korven-run-");
    // An empty string of keys still creates the FIFO, giving the child a keyboard with nothing
    // typed; without a value there is no FIFO.
    if (options_.keys) {
        fifo_path_ = temp_dir_ + "/keys";
        mkfifo(fifo_path_.c_str(), 0600);
        // Read-write: the open does not wait for the reader and the child never sees end of file.
        key_fd_ = ::open(fifo_path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (options_.screen_dump) dump_path_ = temp_dir_ + "/screen.dump";

    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0 to 2 do
    // not carry the flag. Without it the child would hold the write end of its own input and wait
    // for an end of file that cannot come.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
        finished_ = true;
        return;
    }
    std::string program = options_.program.empty() ? korven_binary() : options_.program;
    std::vector<std::string> args{program};
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    std::vector<std::string> env = child_environment(options_, fifo_path_, dump_path_);
    // These arrays point into args and env, so neither vector may change between here and execve.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets a later kill reach the programs that the child starts as
        // well.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Comes after the dup2 calls, which would otherwise open the same numbers again.
        for (int fd : options_.closed) ::close(fd);
        // _exit leaves without flushing the buffers copied from the parent, so pending test output
        // is not printed twice. 126 stands for a failed chdir, 127 for a failed exec.
        if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    // The parent has just closed its copies of the child's ends; while it held them, reading would
    // not reach end of file after the child exits.
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    in_fd_ = in_pipe[1];
    set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    // This pipe stays blocking, so input larger than its buffer goes through as the child reads
    // it. A failed write ends the loop.
    if (!options_.stdin_data.empty()) {
        const std::string& d = options_.stdin_data;
        std::size_t done = 0;
        while (done < d.size()) {
            ssize_t n = ::write(in_fd_, d.data() + done, d.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(in_fd_);
    // The close above is the child's end of file, also when there was no input. With -1 the
    // destructor does not close a number that may have been reused.
    in_fd_ = -1;
    // The keys can wait in the FIFO before the child opens it, because key_fd_ holds both ends.
    if (options_.keys && !options_.keys->empty()) send_keys(*options_.keys);
}

DoorProcess::~DoorProcess() {
    if (!finished_ && pid_ > 0) {
        // The negative number addresses the group; the second kill covers a child that has not yet
        // reached setpgid. waitpid then removes the zombie.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_, in_fd_, key_fd_})
        if (fd >= 0) ::close(fd);
    if (!temp_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temp_dir_, ec);
    }
}

// When the FIFO is full, pumping output lets a child that is stuck on a full pipe go on and read
// its keys. After five seconds the remaining bytes are dropped.
void DoorProcess::send_keys(const std::string& bytes) {
    if (key_fd_ < 0) return;
    std::size_t done = 0;
    int64_t deadline = now_ms() + 5000;
    while (done < bytes.size() && now_ms() < deadline) {
        ssize_t n = ::write(key_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else
            pump(5);
    }
}

// One round of waiting and reading. A stream at end of file is closed and set to -1; with both
// gone it sleeps instead, so that calling loops do not spin.
void DoorProcess::pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    poll(fds, static_cast<nfds_t>(n), timeout_ms);
    // Both streams are drained whatever poll reported: an idle one just returns EAGAIN, so
    // timeouts need no branch of their own.
    if (out_fd_ >= 0 && !drain(out_fd_, result_.out)) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
    if (err_fd_ >= 0 && !drain(err_fd_, result_.err)) {
        ::close(err_fd_);
        err_fd_ = -1;
    }
}

bool DoorProcess::wait_for_output(const std::string& text, int timeout_ms) {
    return wait_for_text(result_.out, text, timeout_ms);
}

bool DoorProcess::wait_for_error_output(const std::string& text, int timeout_ms) {
    return wait_for_text(result_.err, text, timeout_ms);
}

// output refers to a member of result_ that pump() extends, so each search sees the new bytes.
// Searching from the start also finds text split between two reads.
bool DoorProcess::wait_for_text(const std::string& output, const std::string& text, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (output.find(text) == std::string::npos) {
        if (now_ms() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return output.find(text) != std::string::npos;
        pump(20);
    }
    return true;
}

// Can be called again: later calls return the stored result. The first one pumps between checks,
// since a child blocked on a full pipe would not exit.
RunResult DoorProcess::wait() {
    if (finished_) return result_;
    int64_t deadline = now_ms() + options_.timeout_ms;
    int status = 0;
    // After a failed fork there is nothing to wait for.
    bool exited = pid_ <= 0;
    while (!exited) {
        pump(20);
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited = true;
        } else if (now_ms() >= deadline) {
            result_.timed_out = true;
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited = true;
        }
    }
    // Collect what is left; a grandchild holding the pipes may keep them open a moment.
    int64_t drain_until = now_ms() + 1000;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && now_ms() < drain_until) pump(20);
    // A child killed at the deadline normally shows SIGKILL in signal along with timed_out.
    if (pid_ > 0) {
        if (WIFEXITED(status)) {
            result_.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result_.signal = WTERMSIG(status);
        }
    }
    if (!dump_path_.empty()) result_.screen_dump = read_file(dump_path_);
    finished_ = true;
    return result_;
}

RunResult run_door(const RunOptions& options) {
    DoorProcess p(options);
    return p.wait();
}

// Samples the kernel function the process sleeps in, about every 2 ms, and wants five hits in a
// row. One sample without "poll" sets the count back to 0, so a brief poll between two pieces of
// work does not pass.
bool waits_for_a_key(int pid, int timeout_ms) {
    const int64_t end = now_ms() + timeout_ms;
    int seen = 0;
    while (now_ms() < end) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        std::getline(wchan, where);
        seen = where.find("poll") != std::string::npos ? seen + 1 : 0;
        if (seen == 5) return true;
        usleep(2000);
    }
    return false;
}

// A missing file and an empty one both give an empty string; path_exists() tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A row of exactly 80 characters is taken to continue on the next. A text of 105 characters fills
// one row and puts 25 on the second, where joining stops.
std::string joined_rows(const ScreenDump& s, std::size_t first) {
    std::string text = s.row(first);
    for (std::size_t r = first; s.row(r).size() == 80 && r + 1 < s.rows.size(); ++r) text += s.row(r + 1);
    return text;
}

FixtureHome::FixtureHome() : top_(make_temp_dir("korven-home-")), dir_(top_) {}

// Lengthens the path with one subfolder. From 23 characters to a minimum of 60 it adds a slash and
// 36 letters: 23 + 1 + 36 = 60. If mkdir fails, dir() is empty.
FixtureHome::FixtureHome(std::size_t min_length) : FixtureHome() {
    if (dir_.empty() || dir_.size() >= min_length) return;
    dir_ += "/" + std::string(min_length - dir_.size() - 1, 'h');
    if (mkdir(dir_.c_str(), 0700) != 0) dir_.clear();
}

FixtureHome::~FixtureHome() {
    std::error_code ec;
    // Removes top_, not dir_, because dir_ may be the subfolder inside it.
    if (!top_.empty()) std::filesystem::remove_all(top_, ec);
}

std::string FixtureHome::morvanehome(bool trailing_separator) const { return trailing_separator ? dir_ + "\\" : dir_; }

// The backslash form is used while folder plus FILE_NAME_ROOM fits within PATH_MAX_CHARS; a longer
// folder gets the plain host path.
std::string FixtureHome::door_name(const std::string& name) const {
    if (dir_.size() + dos::FILE_NAME_ROOM <= dos::PATH_MAX_CHARS) return morvanehome(true) + name;
    return path(name);
}

void FixtureHome::write(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
std::string FixtureHome::read(const std::string& name) const { return read_file(path(name)); }
bool FixtureHome::exists(const std::string& name) const { return path_exists(path(name)); }

void FixtureHome::write_caller(const CallerRecord& record, int node) const {
    write(drop_name(node), std::string(reinterpret_cast<const char*>(record.data()), CallerRecord::size));
}

void FixtureHome::write_host(const HostConfig& record, int node) const {
    write(config_name(node), std::string(reinterpret_cast<const char*>(record.data()), HostConfig::size));
}

// A missing or short file returns the record as constructed, so a test sees default values instead
// of an error. Bytes past the record are ignored.
CallerRecord FixtureHome::read_caller(int node) const {
    CallerRecord r;
    std::string b = read(drop_name(node));
    if (b.size() >= CallerRecord::size) std::memcpy(r.data(), b.data(), CallerRecord::size);
    return r;
}

HostConfig FixtureHome::read_host(int node) const {
    HostConfig r;
    std::string b = read(config_name(node));
    if (b.size() >= HostConfig::size) std::memcpy(r.data(), b.data(), HostConfig::size);
    return r;
}

CallerRecord sample_caller() {
    CallerRecord c;
    c.set_user_name("Night Owl");
    c.set_location("Harbour Town");
    c.set_password("SECRET");
    c.set_phone_number("555-0142");
    c.set_last_time("21:14");
    c.set_last_date("03-12-26");
    c.set_first_date("01-02-24");
    c.set_birth_date("07-07-80");
    c.set_security_level(20);
    c.set_call_count(311);
    c.set_screen_length(24);
    c.set_computer_type(1);
    c.set_time_left(60);
    c.set_ansi(true);
    c.set_local_logon(true);
    c.set_protocol_number(1);
    c.set_language(1);
    c.set_com_port(1);
    c.set_baud_rate(38400);
    c.set_lock_rate(115200);
    c.set_node_on_host(1);
    c.set_sent_by("Sent from the harbour");
    return c;
}

HostConfig sample_host() {
    HostConfig h;
    h.set_board_name("The Lighthouse BBS");
    h.set_sysop_name("Keeper");
    h.set_computer_type_name(0, "IBM PC");
    h.set_computer_type_name(1, "Amiga");
    h.set_computer_type_name(2, "Atari ST");
    h.set_language_name(1, "English");
    h.set_language_name(2, "Deutsch");
    h.set_bbs_location("Harbour Town");
    return h;
}

// The INI file goes to the folder the door is started in, the protocol file to the home; tests
// that use one folder for both pass just the home.
void write_editor_files(const FixtureHome& home, const FixtureHome& folder) {
    folder.write("KORVEN.INI", "A=@X0B\nB=@X03\nC=@X0F\nD=@X09\nE=@X1F\nF=@X1E\nG=@X07\nH=@X08\n;\n;\nFILL=032\n");
    ProtocolRecord p;
    p.set_protocol_name(1, "Zmodem");
    home.write("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(p.data()), ProtocolRecord::size));
}

void fill_random(uint8_t* data, std::size_t n, uint32_t seed) {
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced and gives
    // the same bytes as seed 1.
    uint32_t x = seed ? seed : 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top byte of the state. Seed 1 becomes 270369 after one round, so its first
        // byte is 0.
        data[i] = static_cast<uint8_t>(x >> 24);
    }
}

}  // namespace door_e2e
