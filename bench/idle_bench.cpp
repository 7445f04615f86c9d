// A door waiting for a key on the real clock: the CPU time it uses while
// get_key waits with nothing typed (goal: under 1% of one core), and the
// time from a key arriving on the keyboard source to get_key returning
// (goal: under 5 ms at the median).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "basics/time_slice.h"
#include "call/door_state.h"
#include "console/keys.h"
#include "machine/core/clock.h"
#include "machine/core/machine.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "terminal/local_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

struct IdleSetup {
    IdleSetup() {
        machine = new Machine();
        set_clock_source(nullptr);   // the host clock: idle calls really sleep
        crt::text_mode(crt::MODE_CO80);
        local_screen_init();
        reset_kit_state();
        local_mode = true;
        carrier_check = false;
        time_limit_on = false;
        if (pipe(fds) != 0) std::abort();
        keyboard::attach_source(fds[0]);
    }
    ~IdleSetup() {
        keyboard::detach_sources();
        close(fds[0]);
        close(fds[1]);
        delete machine;
    }
    void type(char c) const {
        if (write(fds[1], &c, 1) != 1) std::abort();
    }
    Machine* machine;
    int fds[2] = {-1, -1};
};

IdleSetup& setup() {
    static IdleSetup s;
    return s;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One wait of state.range(0) seconds at get_key; the key comes at the end.
void BM_idle_at_key_wait(benchmark::State& state) {
    IdleSetup& s = setup();
    const auto wait = std::chrono::seconds(state.range(0));
    double cpu_percent = 0;
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        std::thread typist([&] {
            std::this_thread::sleep_for(wait);
            s.type('x');
        });
        benchmark::DoNotOptimize(get_key());
        typist.join();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        cpu_percent = (cpu_seconds() - cpu_start) / wall * 100.0;
    }
    state.counters["cpu_percent"] = cpu_percent;
}
BENCHMARK(BM_idle_at_key_wait)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The floor under the figure above: nothing but the multitasker release
// calls for state.range(0) seconds (what the machine's idle costs alone).
void BM_release_calls_only(benchmark::State& state) {
    setup();
    const auto length = std::chrono::seconds(state.range(0));
    double cpu_percent = 0, calls_per_second = 0;
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        int64_t calls = 0;
        while (Clock::now() - start < length) {
            give_up_time_slice();
            ++calls;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        cpu_percent = (cpu_seconds() - cpu_start) / wall * 100.0;
        calls_per_second = static_cast<double>(calls) / wall;
    }
    state.counters["cpu_percent"] = cpu_percent;
    state.counters["releases_per_s"] = calls_per_second;
}
BENCHMARK(BM_release_calls_only)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Keys typed at random moments while get_key waits; the time from the write
// to get_key returning.
void BM_key_to_get_key(benchmark::State& state) {
    IdleSetup& s = setup();
    std::vector<double> samples;
    unsigned seed = 12345;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        const auto pause = std::chrono::microseconds(1000 + (seed >> 8) % 19000);
        std::atomic<int64_t> typed_at{0};
        std::thread typist([&] {
            std::this_thread::sleep_for(pause);
            typed_at = Clock::now().time_since_epoch().count();
            s.type('k');
        });
        benchmark::DoNotOptimize(get_key());
        const int64_t returned_at = Clock::now().time_since_epoch().count();
        typist.join();
        const double latency = std::chrono::duration<double>(Clock::duration(returned_at - typed_at)).count();
        state.SetIterationTime(latency);
        samples.push_back(latency * 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
        state.counters["max_ms"] = samples.back();
    }
}
BENCHMARK(BM_key_to_get_key)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
