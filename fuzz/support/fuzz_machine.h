// What the fuzz targets share: the machine a target drives, made once per
// process (no local console, standard output thrown away, since local
// console lines go there; drive C: in a temporary folder (under TMPDIR)
// removed at exit; a halt hook that throws FuzzHalt), one input's
// run on it, and the check of an invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/core/clock.h"

struct FuzzHalt {
    int code;
};

// Makes the machine (once; later calls do nothing).
void fuzz_machine_start();

// One input's run: a fresh stepped clock at 2026-03-14 10:00:00 that moves
// idle_step_ms at each idle call, the program-end, signal, wait and door
// state at their start values, and the current directory in the folder
// behind drive C: until the run ends (libFuzzer reads its files from the
// directory it was started in).
class FuzzRun {
public:
    explicit FuzzRun(int idle_step_ms = 0);
    ~FuzzRun();
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;
    SteppedClock& clock() { return *clock_; }

private:
    std::unique_ptr<SteppedClock> clock_;
};

// The host folder behind drive C:.
const std::string& fuzz_folder();
void write_fuzz_file(const std::string& name, const void* data, std::size_t size);
std::string read_fuzz_file(const std::string& name);
void remove_fuzz_file(const std::string& name);

// A broken invariant: says which on standard error and aborts, so libFuzzer
// keeps the input.
void fuzz_check(bool ok, const char* what);

// The exit code call ended the program with, or -1 when it returned.
template <class F>
int fuzz_halt_code(F call) {
    try {
        call();
    } catch (const FuzzHalt& h) {
        return h.code;
    }
    return -1;
}
