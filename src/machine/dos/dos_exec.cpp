#include "machine/dos/dos_exec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/event_log.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_command.h"
#include "machine/dos/dos_env.h"
#include "machine/dos/dos_host_child.h"
#include "machine/dos/dos_internal.h"
#include "machine/lines/line.h"
#include "machine/video/console_socket.h"
#include "machine/video/local_console.h"
#include "machine/video/console_socket_relay.h"
#include "machine/video/renderer.h"

namespace dos {

namespace {

constexpr uint16_t MIN_PROGRAM_PARAS = 0x0100;   // a PSP and a little room

struct ExecState {
    explicit ExecState(Machine&) {}
    std::vector<std::pair<std::string, NativeProgram>> natives;
    uint16_t return_code = 0;
};

ExecState& exec_state() { return machine_part<ExecState>(); }

// Names are compared in canonical form, the form register_native_program stores, so different
// spellings of one path can meet.
const NativeProgram* native_program(const PString& path) {
    const std::string key = canonical_path(path.view());
    for (auto& [name, program] : exec_state().natives)
        if (name == key) return &program;
    return nullptr;
}

// The child's copy: the strings, the empty one, a word 1 and the program's path.
std::vector<uint8_t> child_environment(const std::vector<std::string>& strings, const PString& program) {
    // "A=1" with the program "C:\X.EXE" gives A=1 00, 00, 01 00, C:\X.EXE 00: 16 bytes, one
    // paragraph.
    std::vector<uint8_t> block;
    for (const std::string& s : strings) {
        block.insert(block.end(), s.begin(), s.end());
        block.push_back(0);
    }
    block.push_back(0);
    block.push_back(1);
    block.push_back(0);
    block.insert(block.end(), program.data(), program.data() + program.size());
    block.push_back(0);
    return block;
}

// The command tail a far pointer names: a length byte, the text, a carriage return.
PString tail_at(uint16_t seg, uint16_t off) {
    // At most 126 characters, so that with the length byte and the carriage return the tail fills
    // no more than 128 bytes of the PSP.
    const uint8_t length = std::min<uint8_t>(peek(seg, off), 126);
    return PString(mem_ptr(seg, static_cast<uint16_t>(off + 1)), length);
}

// Copies table indexes, not files: parent and child then share a system file entry and its
// position. The parent's table is followed through its far pointer, while the child's is written
// inside its PSP.
void inherit_handles(uint16_t parent, uint16_t child) {
    const uint16_t count = std::min<uint16_t>(peekw(parent, PSP_HANDLE_COUNT), PSP_HANDLE_TABLE_SIZE);
    const uint8_t* table = mem_ptr(peekw(parent, PSP_HANDLE_POINTER + 2), peekw(parent, PSP_HANDLE_POINTER));
    for (uint16_t h = 0; h < count; ++h) {
        const uint8_t index = table[h];
        if (index >= SYSTEM_FILE_COUNT) continue;
        HandleEntry& e = dos_state().files[index];
        if (!e.used || e.no_inherit) continue;
        poke(child, static_cast<uint16_t>(PSP_HANDLES + h), index);
        // One reference per copied slot keeps the entry open for the parent when close_handles
        // ends the child.
        ++e.references;
    }
}

// The running program's handles, all closed (its end).
void close_handles() {
    for (uint16_t h = 0; handle_slot(h); ++h)
        if (handle_entry(h)) (void)close(h);
}

// Splits at blanks outside double quotes and drops the quotes: a "b c" "" gives a, b c and an
// empty argument, and x"y z" gives xy z. An unclosed quote runs to the end.
std::vector<std::string> tail_arguments(const std::string& tail) {
    std::vector<std::string> args;
    std::string cur;
    bool quote = false, any = false;
    for (char c : tail) {
        if (c == '"') {
            quote = !quote;
            any = true;
        } else if (!quote && (c == ' ' || c == '\t')) {
            if (any) args.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args.push_back(cur);
    return args;
}

// load_and_execute tests for these in this order, so a registered program hides a host file at the
// same path.
enum class ProgramKind { COMMAND_PROCESSOR, NATIVE, HOST };

constexpr int COM_PORTS = 8;

// A child on the relay: the lines that have a caller now wake its wait when
// they hang up; once one has, the child is ended when nobody has been
// attached for unattended_child_ms (counted from the later of the hang-up
// and the last viewer's leaving).
void end_when_unattended(HostChild& child) {
    std::vector<Line*> callers;
    for (int n = 1; n <= COM_PORTS; ++n) {
        Line* line = opened_com_line(n);
        if (!line || !line->dcd()) continue;
        callers.push_back(line);
        if (line->poll_fd() >= 0) child.hang_ups.push_back(line->poll_fd());
    }
    if (callers.empty()) return;
    child.end_at = [callers, lost = int64_t{-1}]() mutable {
        const int64_t now = clock_source().monotonic_ms();
        if (lost < 0 && std::any_of(callers.begin(), callers.end(), [](Line* l) { return !l->dcd(); })) lost = now;
        const int64_t since = console_relay_unattended_since();
        if (lost < 0 || since < 0) return INT64_MAX;
        return std::max(lost, since) + unattended_child_ms;
    };
}

// The sysop has a terminal a child can run on: the local one, or their own attached to the console socket.
bool sysop_terminal_exists() { return !renderer_terminal().empty() || console_viewer_attached(); }

// Runs the child whose PSP is the running program; false with error when it could not start.
uint16_t run_child(ProgramKind kind, const PString& program, const std::string& host, uint16_t psp, uint8_t& end,
                   uint8_t& code, NativeEnd& native_end) {
    const PString tail = tail_at(psp, PSP_TAIL);
    if (kind == ProgramKind::NATIVE) {
        native_end = (*native_program(program))(psp);
        end = native_end.stay_resident ? END_RESIDENT : END_NORMAL;
        code = native_end.code;
        return ERR_NONE;
    }
    HostChild child;
    std::vector<std::string> strings = environment_strings(peekw(psp, PSP_ENVIRONMENT));
    std::vector<std::string> environment = host_environment(strings, program_environment_strings());
    std::string rc_file;
    bool interactive = false;
    if (kind == ProgramKind::COMMAND_PROCESSOR) {
        interactive = !command_processor_runs_command(tail);
        if (interactive && !sysop_terminal_exists()) return ERR_GENERAL_FAILURE;
    }
    bool console = false;
    for (uint16_t h = 0; h < 3; ++h) {
        HandleEntry* e = handle_entry(h);
        if (e) drop_read_ahead(*e);   // the child reads on from the DOS position
        if (!e || (e->device && e->fd < 0)) {
            child.standard[h] = -1;
        } else if (e->device) {
            child.standard[h] = ON_TERMINAL;
            console = true;
        } else {
            child.standard[h] = e->fd;
        }
    }
    std::string terminal = console ? renderer_terminal() : std::string();
    // On an attached console the child's terminal is a pseudo-terminal relayed to the sysop.
    const bool relayed = console && terminal.empty() && console_relay_open(terminal);
    if (console && terminal.empty()) {
        // An interactive shell needs the sysop's terminal; anything else runs with the null device.
        if (interactive) return ERR_GENERAL_FAILURE;
        for (int& s : child.standard)
            if (s == ON_TERMINAL) s = -1;
    }
    if (kind == ProgramKind::COMMAND_PROCESSOR) {
        command_processor_child(tail, environment, child, rc_file);
        if (child.program.empty()) {
            // No shell can run: the sysop reads why on the door's screen, and the door goes on.
            if (relayed) console_relay_close();
            local_console_host_line(child.notice);
            return ERR_FILE_NOT_FOUND;
        }
    } else {
        child.program = host;
        child.arguments = {host};
        for (std::string& a : tail_arguments(tail.str())) child.arguments.push_back(std::move(a));
        child.environment = std::move(environment);
    }
    child.terminal = terminal;
    if (relayed) {
        child.serve = console_relay_serve;
        end_when_unattended(child);
    }
    // The devices hand on what they hold first: a line goes on sending while the child runs.
    machine_idle(0);
    const bool lent = !relayed && !terminal.empty() && renderer_pause();
    int start_errno = 0;
    uint16_t err = run_host_child(child, end, code, &start_errno);
    // A shell that does not start gives way to /bin/sh (once: then the notice says neither runs).
    while (err != ERR_NONE && start_errno && kind == ProgramKind::COMMAND_PROCESSOR &&
           command_processor_fallback(tail, environment, std::strerror(start_errno), child, rc_file))
        err = run_host_child(child, end, code, &start_errno);
    if (lent) renderer_resume();
    if (child.program.empty())
        local_console_host_line(child.notice);
    else if (!child.notice.empty())
        log_event(child.notice);   // the child showed it on the shell's terminal
    if (relayed) console_relay_close();
    if (!rc_file.empty()) unlink(rc_file.c_str());
    return err;
}

}  // namespace

void register_native_program(const PString& dos_path, NativeProgram program) {
    auto& natives = exec_state().natives;
    const std::string key = canonical_path(dos_path.view());
    for (auto& [name, p] : natives)
        if (name == key) {
            p = std::move(program);
            return;
        }
    natives.emplace_back(key, std::move(program));
}

uint16_t load_and_execute(const PString& program, uint16_t block_segment, uint16_t block_offset) {
    ProgramKind kind = ProgramKind::HOST;
    std::string host;
    if (is_command_processor(program)) {
        kind = ProgramKind::COMMAND_PROCESSOR;
    } else if (native_program(program)) {
        kind = ProgramKind::NATIVE;
    } else {
        uint16_t err;
        if (!host_path(program, host, err)) return err == ERR_INVALID_DRIVE ? static_cast<uint16_t>(ERR_PATH_NOT_FOUND) : err;
        struct stat st;
        if (stat(host.c_str(), &st) != 0) return ERR_FILE_NOT_FOUND;
        if (S_ISDIR(st.st_mode) || access(host.c_str(), X_OK) != 0) return ERR_ACCESS_DENIED;
    }

    const uint16_t parent = current_psp();
    const uint16_t env_given = peekw(block_segment, block_offset);
    const std::vector<uint8_t> env =
        child_environment(environment_strings(env_given ? env_given : peekw(parent, PSP_ENVIRONMENT)), program);
    uint16_t env_segment, psp, largest;
    // Rounds up to 16-byte paragraphs: 100 bytes give (100 + 15) / 16 = 7.
    if (allocate_memory(static_cast<uint16_t>((env.size() + 15) / 16), env_segment, largest) != ERR_NONE)
        return ERR_NOT_ENOUGH_MEMORY;
    // This call is made for its side result: asking for 0xFFFF paragraphs fills largest with the
    // size of the biggest free block, which is then requested exactly.
    allocate_memory(0xFFFF, psp, largest);
    if (largest < MIN_PROGRAM_PARAS || allocate_memory(largest, psp, largest) != ERR_NONE) {
        free_memory(env_segment);
        return ERR_NOT_ENOUGH_MEMORY;
    }
    // Each block's header sits one paragraph below it. Both get the child's PSP as owner, the
    // value free_memory_of is given at the end.
    for (uint16_t seg : {env_segment, psp}) {
        MemoryBlock b = read_block(static_cast<uint16_t>(seg - 1));
        b.owner = psp;
        write_block(b);
    }
    std::memcpy(mem_ptr(env_segment, 0), env.data(), env.size());
    build_psp(psp, parent, env_segment);
    // For example, psp 0x1000 with a block of 0x8000 paragraphs puts the top at 0x9000, the first
    // segment past the block.
    pokew(psp, PSP_TOP_OF_MEMORY, static_cast<uint16_t>(psp + read_block(static_cast<uint16_t>(psp - 1)).size));
    inherit_handles(parent, psp);
    const PString tail = tail_at(peekw(block_segment, block_offset + 4), peekw(block_segment, block_offset + 2));
    poke(psp, PSP_TAIL, static_cast<uint8_t>(tail.size()));
    std::memcpy(mem_ptr(psp, PSP_TAIL + 1), tail.data(), tail.size());
    poke(psp, static_cast<uint16_t>(PSP_TAIL + 1 + tail.size()), 0x0D);
    // Fields 6 and 10 hold far pointers, offset word first; 0:0 means none was given and leaves
    // the PSP's FCB as build_psp made it.
    for (auto [field, dest] : {std::pair<uint16_t, uint16_t>{6, PSP_FCB1}, {10, PSP_FCB2}}) {
        const uint16_t off = peekw(block_segment, static_cast<uint16_t>(block_offset + field));
        const uint16_t seg = peekw(block_segment, static_cast<uint16_t>(block_offset + field + 2));
        if (seg || off) std::memcpy(mem_ptr(psp, dest), mem_ptr(seg, off), 16);
    }

    // From here handle_slot and handle_entry resolve handles in the child's table, which run_child
    // and close_handles rely on.
    set_current_psp(psp);
    uint8_t end = END_NORMAL, code = 0;
    NativeEnd native_end;
    const uint16_t err = run_child(kind, program, host, psp, end, code, native_end);
    close_handles();
    if (err == ERR_NONE && native_end.stay_resident) {
        // At least 0x10 paragraphs stay, the 256 bytes of the PSP itself. The environment block is
        // not freed on this path.
        resize_memory(psp, std::max<uint16_t>(native_end.keep_paragraphs, 0x10), largest);
    } else {
        free_memory_of(psp);
    }
    set_current_psp(parent);
    if (err != ERR_NONE) return err;
    // END_RESIDENT with code 5 gives 0x0305. A failed start has returned before this and leaves
    // the earlier value in place.
    exec_state().return_code = static_cast<uint16_t>(end << 8 | code);
    return ERR_NONE;
}

uint16_t take_return_code() {
    const uint16_t code = exec_state().return_code;
    exec_state().return_code = 0;
    return code;
}

}  // namespace dos
