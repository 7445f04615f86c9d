#include "exec/execute.h"

#include <algorithm>
#include <cstring>

#include "call/door_state.h"
#include "exec/child_env.h"
#include "exec/command_search.h"
#include "exec/redirections.h"
#include "exec/results.h"
#include "exec/swap.h"
#include "exec/swap_dir.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "serial/dos_memory.h"
#include "serial/port.h"
#include "serial/port_ops.h"

namespace {

constexpr uint16_t RUN_COMMAND_OPTIONS = SWAP_EMS | SWAP_XMS | SWAP_FILE | SWAP_NO_PREALLOC_NET;
// No block size can exceed this, so the free-memory test in execute_program never turns swapping
// off.
constexpr uint16_t ALWAYS_SWAP = 0xFFFF;
// Clock ticks the caller's pending output may take before the port is set aside.
constexpr uint16_t SUSPEND_DRAIN_TICKS = 10;

// The door-wide save area of the port's state while a child runs.
SavedUartState port_save_area;

uint16_t largest_free_block() {
    Regs r;
    r.ax = 0x4800;
    // Asking DOS for FFFFh paragraphs is meant to fail: the carry flag is then set and BX holds
    // the size of the largest free block.
    r.bx = 0xFFFF;
    intr(0x21, r);
    return r.carry() ? r.bx : 0xFFFF;
}

// A DOS block holding the child's environment; 0 when there is no memory for it.
uint16_t environment_block(const std::vector<uint8_t>& bytes) {
    const uint16_t segment = allocate_dos_memory(static_cast<uint16_t>((bytes.size() + 15) / 16));
    if (segment != 0) std::memcpy(mem_ptr(segment, 0), bytes.data(), bytes.size());
    return segment;
}

// A file or a folder of that name is there.
bool name_taken(const PString& name) {
    uint8_t attributes;
    return dos::get_attributes(name, attributes) == dos::ERR_NONE;
}

}  // namespace

PString unused_swap_name(PString name) {
    // Each round raises the last character below "Z", passing over dots: "C:\T\AB.ZZ" becomes
    // "C:\T\AC.ZZ". It stops after 1000 tries or when no character can be raised, and returns the
    // last name reached.
    for (int tries = 0; tries < 1000 && name_taken(name); ++tries) {
        std::size_t at = name.size();
        while (at > 0 && (name[at - 1] == '.' || name[at - 1] >= 'Z') && name[at - 1] != '\\') --at;
        if (at == 0 || name[at - 1] == '\\' || name[at - 1] == ':') break;   // the folder is never changed
        ++name[at - 1];
    }
    return name;
}

uint16_t execute_program(PString name, PString arguments, uint16_t options, uint16_t needed, bool use_env_copy) {
    find_command_processor();
    const int16_t kind = find_command(name);
    if (kind <= 0) return static_cast<uint16_t>(EXEC_NOT_FOUND - kind);
    if (kind == COMMAND_BATCH || kind == COMMAND_PROCESSOR) {
        if (comspec_path.empty()) return EXEC_NO_COMMAND_PROCESSOR;
        PString args = comspec_args;
        if (kind == COMMAND_BATCH) {
            args += "/c ";
            args += name;
            args += ' ';
        }
        args += arguments;
        arguments = args;
        name = comspec_path;
    }

    Redirections redirections;
    const std::size_t less = arguments.find('<'), greater = arguments.find('>');
    if (less != PString::npos || greater != PString::npos) {
        // All of them are taken, from the first sign on.
        if (!parse_redirections(arguments, std::min(less, greater), redirections)) return EXEC_BAD_REDIRECTION;
    }

    uint16_t env_segment = 0;
    uint16_t env_length = 0;
    if (use_env_copy && env_table_made) {
        const std::vector<uint8_t> bytes = child_env_block();
        env_segment = environment_block(bytes);
        if (!env_segment) return EXEC_NO_ENVIRONMENT_MEMORY;
        env_length = static_cast<uint16_t>(bytes.size());
    }

    PString swap_name;
    if (largest_free_block() > needed) {
        options = 0;
    } else if (options & SWAP_FILE) {
        PString dir;
        if (!find_swap_dir(dir)) {
            options &= static_cast<uint16_t>(~SWAP_FILE);
        } else if ((running_dos_version() & 0xFF) >= 3) {
            options |= SWAP_FILE_UNIQUE;
            swap_name = dir;
        } else {
            swap_name = unused_swap_name(dir + SWAP_FILE_NAME);
        }
    }
    if (options) {
        if (!env_segment) options |= SWAP_INHERIT_ENV;
        const int16_t method = prepare_swap(options, swap_name);
        if (method < 0) {
            free_dos_memory(env_segment);
            return static_cast<uint16_t>(0x0100 - method);
        }
    }

    swap_vectors();
    const uint16_t result = swap_and_exec(options, name, arguments, env_length, env_segment, redirections.input,
                                          redirections.output, redirections.error);
    swap_vectors();
    free_dos_memory(env_segment);
    return result;
}

// The empty program name selects the command processor. An empty command line starts it without
// "/C", so it stays open for input.
uint16_t run_command(const PString& command_line) {
    const bool suspend = !local_mode && door_port != nullptr;
    if (suspend) {
        // What was printed before reaches the caller first, as at the door's exit.
        if (carrier_present(door_port) && !transmitter_empty(door_port)) drain_output(door_port, SUSPEND_DRAIN_TICKS);
        // The state is saved before the interrupts are disabled, and the end of the function
        // undoes both: state first, then interrupts.
        port_driver().save_port_state(door_port, port_save_area);
        port_driver().disable_port_interrupts(door_port, true);
    }
    const uint16_t result = command_line.empty()
                                ? execute_program(PString(), PString(), RUN_COMMAND_OPTIONS, ALWAYS_SWAP, true)
                                : execute_program(PString(), "/C " + command_line, RUN_COMMAND_OPTIONS, ALWAYS_SWAP, true);
    if (suspend) {
        port_driver().restore_port_state(door_port, port_save_area);
        port_driver().enable_port_interrupts(door_port, true);
    }
    return result;
}
