// The caller output path: a typical coloured 70-byte line with pipe codes,
// "@X" codes and a macro, through translation, the local ANSI interpreter
// and a port driver that only records the bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "call/door_state.h"
#include "machine/core/clock.h"
#include "machine/core/machine.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/macros.h"
#include "terminal/output.h"

namespace {

// 70 bytes as written, with two pipe codes, two "@X" codes and one macro.
const PString TYPICAL_LINE("|15Welcome |07back, |14@USERNAME@|07! @X1FNew mail:@X07 3 messages new");

// Shared by the driver, which appends, and BM_print_line, which empties it before each line.
std::string recorded;
PortRecord bench_port;

// Always ready; keeps every byte.
class RecordingDriver final : public PortDriver {
public:
    bool output_ready(PortRecord*) override { return true; }
    void transmit_byte(PortRecord*, uint8_t b) override { recorded.push_back(static_cast<char>(b)); }
};

// Static, because the kit goes on using the installed driver after setup returns.
RecordingDriver recording;

struct OutputSetup {
    OutputSetup() {
        clock = new SteppedClock(DateTime{2026, 3, 14, 6, 10, 0, 0, 0});
        machine = new Machine();
        set_clock_source(clock);
        crt::text_mode(crt::MODE_CO80);
        local_screen_init();
        // The reset comes before the settings below, so that it cannot undo them.
        reset_kit_state();
        caller.set_user_name("Alice Smith");
        ansi_enabled = true;
        local_mode = false;
        carrier_check = false;
        door_port = &bench_port;
        install_port_driver(recording);
        // Room for 65536 bytes up front keeps reallocation out of the timed loop.
        recorded.reserve(1 << 16);
    }
    ~OutputSetup() {
        // The clock is unhooked before it is deleted, so no pointer to it stays behind.
        set_clock_source(nullptr);
        delete machine;
        delete clock;
    }
    SteppedClock* clock;
    Machine* machine;
};

OutputSetup& setup() {
    // Built on the first call and shared by the benchmarks, so each starts with the screen the one
    // before it left.
    static OutputSetup s;
    return s;
}

void BM_print_line(benchmark::State& state) {
    setup();
    std::size_t bytes = 0;
    for (auto _ : state) {
        recorded.clear();
        print_line(TYPICAL_LINE);
        // Counts bytes sent to the driver, not the length of the source line.
        bytes += recorded.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_out/line"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_print_line);

void BM_translate_only(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        // The translators change the string in place, so each pass needs a fresh copy; without it,
        // later passes would find the codes already replaced. The copy's cost is part of the
        // figure.
        PString copy = TYPICAL_LINE;
        translate_pipe_codes(copy);
        expand_macros(copy);
        translate_x_codes(copy);
        benchmark::DoNotOptimize(copy);
    }
    // Throughput here is measured in source bytes, unlike BM_print_line, so the two rates do not
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TYPICAL_LINE.size());
}
BENCHMARK(BM_translate_only);

void BM_local_interpreter(benchmark::State& state) {
    setup();
    // Translated once, outside the loop, to leave only the local screen's work in the timing.
    PString translated = TYPICAL_LINE;
    translate_pipe_codes(translated);
    expand_macros(translated);
    translate_x_codes(translated);
    // Ends the line, so that repeated writes move down the screen instead of running on along one
    // row.
    translated += "\r\n";
    for (auto _ : state) local_write_text(local_screen, translated);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * translated.size());
}
BENCHMARK(BM_local_interpreter);

}  // namespace

BENCHMARK_MAIN();
