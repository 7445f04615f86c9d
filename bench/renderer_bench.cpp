// The renderer's frames: a full-screen redraw, a one-row change and a
// one-cell change, with the bytes each sends; and crt writes into video memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "machine/core/machine.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"

namespace {

// Times the building of frames for a full redraw, a changed row, a changed cell and no change, and
// then text written through crt. Screen is an 80 by 25 picture of character and attribute pairs,
// handed as a view to each benchmark's own FrameBuilder. The change benchmarks send a first frame
// before the timed loop, so that each pass yields only the difference. The bytes counter is the
// size of the last frame.
struct Screen {
    std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 25 * 2);
    Screen() {
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = static_cast<uint8_t>('A' + (i / 2) % 26);
            // 160 bytes make a row, so row 0 gets 0x10 and row 24 gets 0x28.
            cells[i + 1] = static_cast<uint8_t>(0x10 + (i / 160) % 0x70);   // a colour per row
        }
    }
    // The view points into cells without copying, so it must not outlive this object.
    FrameBuilder::Screen view() const { return FrameBuilder::Screen{cells.data(), 80, 25, 0, 0, false, false}; }
};

void BM_FullRedraw(benchmark::State& state) {
    Screen s;
    FrameBuilder b;
    std::string out;
    for (auto _ : state) {
        // Without this, passes after the first would find the picture unchanged and measure the
        // same as BM_NoChange.
        b.invalidate();
        out.clear();
        b.frame(s.view(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRedraw);

void BM_OneRowChange(benchmark::State& state) {
    Screen s;
    FrameBuilder b;
    std::string out;
    b.frame(s.view(), out);
    uint8_t v = 0;
    for (auto _ : state) {
        ++v;
        // Even offsets are characters, so the colours stay. Each letter moves on by one a pass,
        // and still changes when v wraps from 255 to 0.
        for (int c = 0; c < 80; ++c) s.cells[(12 * 80 + c) * 2] = static_cast<uint8_t>('a' + (v + c) % 26);
        out.clear();
        b.frame(s.view(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_OneRowChange);

void BM_OneCellChange(benchmark::State& state) {
    Screen s;
    FrameBuilder b;
    std::string out;
    b.frame(s.view(), out);
    uint8_t v = 0;
    for (auto _ : state) {
        s.cells[(5 * 80 + 40) * 2] = static_cast<uint8_t>('a' + ++v % 26);
        out.clear();
        b.frame(s.view(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_OneCellChange);

void BM_NoChange(benchmark::State& state) {
    Screen s;
    FrameBuilder b;
    std::string out;
    b.frame(s.view(), out);
    for (auto _ : state) {
        out.clear();
        b.frame(s.view(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_NoChange);

void BM_CrtWriteLine(benchmark::State& state) {
    // The Machine must exist before text_mode sets up its screen.
    Machine m;
    crt::text_mode(crt::MODE_CO80);
    const std::string line = "The quick brown fox jumps over the lazy dog, seventy bytes of text..\r\n";
    for (auto _ : state) crt::write_text(line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_CrtWriteLine);

}  // namespace

BENCHMARK_MAIN();
