/*
 * Ends the program: halt() runs the exit chain, logs the ending, then calls the installed hook or
 * runs the cleanups and exits. A run-time error takes the same path once its number and file are
 * recorded, so exit procedures can read them. The hook, cleanups, error file and spare interrupt
 * vectors belong to the current machine; the exit chain and codes are globals that all machines
 * share. keep_dos_vectors() must fill the spare set before the first swap_vectors().
 */
#include "machine/core/process.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/machine.h"

ExitProc exit_proc = nullptr;
int exit_code = 0;
uint8_t runtime_error = 0;
bool runtime_error_pending = false;

namespace {

constexpr uint8_t RUN_TIME_VECTORS[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37, 0x38,
                                        0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};

struct Process {
    explicit Process(Machine&) {}
    // Index i belongs to RUN_TIME_VECTORS[i]; sizeof gives the number of entries because each is
    // one byte.
    std::array<FarPtr, sizeof RUN_TIME_VECTORS> kept_vectors{};
    std::function<void(int)> halt_hook;
    std::vector<std::function<void()>> final_cleanups;
    PString error_file;
};

Process& process() { return machine_part<Process>(); }

}  // namespace

void run_final_cleanups() {
    // Each runs once, newest first, even when one of them ends up here again.
    auto& list = process().final_cleanups;
    while (!list.empty()) {
        // Moved out and popped before the call, since fn may add a cleanup and so reallocate the
        // list; the added one runs next.
        std::function<void()> fn = std::move(list.back());
        list.pop_back();
        fn();
    }
}

void halt(int code) {
    exit_code = code;
    // An exit procedure that halts again lands here and carries on with the chain.
    for (;;) {
        ExitProc p = exit_proc;
        if (!p) break;
        exit_proc = nullptr;
        p();
    }
    // Read after the chain, as an exit procedure may have changed it. Only the low byte counts:
    // 256 ends as 0.
    log_ending(exit_code & 0xFF);
    if (auto hook = process().halt_hook) {
        hook(exit_code);
    }
    run_final_cleanups();
    std::fflush(nullptr);
    std::exit(exit_code & 0xFF);
}

namespace {

[[noreturn]] void raise_error(uint8_t n, const PString& file) {
    process().error_file = file;
    runtime_error = n;
    runtime_error_pending = true;
    halt(n);
}

}  // namespace

void run_error(uint8_t n) { raise_error(n, PString()); }

void io_check(uint16_t dos_error) {
    if (dos_error != 0) raise_error(static_cast<uint8_t>(dos_error), PString());
}

void io_check(uint16_t dos_error, const PString& file) {
    if (dos_error != 0) raise_error(static_cast<uint8_t>(dos_error), file);
}

PString runtime_error_file() { return process().error_file; }

int32_t checked_div(int32_t a, int32_t b) {
    if (b == 0) run_error(RTE_DIVISION_BY_ZERO);
    if (b == -1) return static_cast<int32_t>(-static_cast<int64_t>(a));  // wraps as the CPU does for INT32_MIN
    // Rounds toward zero: -7 / 2 gives -3, and checked_mod gives the matching remainder -1.
    return a / b;
}

int32_t checked_mod(int32_t a, int32_t b) {
    if (b == 0) run_error(RTE_DIVISION_BY_ZERO);
    // The remainder is 0 for every a, and INT32_MIN % -1 would be undefined in C++.
    if (b == -1) return 0;
    return a % b;
}

void set_halt_hook(std::function<void(int)> hook) { process().halt_hook = std::move(hook); }

void add_final_cleanup(std::function<void()> fn) { process().final_cleanups.push_back(std::move(fn)); }

void keep_dos_vectors() {
    Process& p = process();
    for (std::size_t i = 0; i < sizeof RUN_TIME_VECTORS; ++i) p.kept_vectors[i] = get_vector(RUN_TIME_VECTORS[i]);
}

void swap_vectors() {
    Process& p = process();
    for (std::size_t i = 0; i < sizeof RUN_TIME_VECTORS; ++i) {
        const FarPtr now = get_vector(RUN_TIME_VECTORS[i]);
        set_vector(RUN_TIME_VECTORS[i], p.kept_vectors[i]);
        p.kept_vectors[i] = now;
    }
}
