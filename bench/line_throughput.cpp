// Line throughput: blocks through a plain and a telnet socket line to a peer
// that reads everything, and the telnet encoder alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "machine/lines/line.h"
#include "machine/lines/line_telnet_codec.h"

namespace {

// Measures bytes per second through a plain and a telnet line over a socket pair, and through the
// telnet encoder with no socket. The fixed seed gives each run the same bytes, with 0xFF among
// them, which telnet has to double. Writer and peer share one thread, so the socket loop takes
// turns writing and draining.
std::vector<uint8_t> payload(std::size_t n) {
    std::mt19937 gen(7);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

void through_socket_line(benchmark::State& state, const char* kind) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // The peer's end must not block: the drain loops stop when read finds nothing and returns -1.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    std::string error;
    auto line = open_line(std::string(kind) + std::to_string(sv[1]), error);
    auto data = payload(static_cast<std::size_t>(state.range(0)));
    std::vector<uint8_t> sink(1 << 20);
    for (auto _ : state) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // write may take only part of the block; draining after each call makes room for the
            // rest.
            sent += line->write(data.data() + sent, data.size() - sent);
            while (read(sv[0], sink.data(), sink.size()) > 0) {
            }
        }
        line->flush();
        while (read(sv[0], sink.data(), sink.size()) > 0) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    line.reset();
    close(sv[0]);
    close(sv[1]);
}

void BM_PlainSocketLine(benchmark::State& state) { through_socket_line(state, "fd:"); }
void BM_TelnetSocketLine(benchmark::State& state) { through_socket_line(state, "telnet-fd:"); }

void BM_TelnetEncode(benchmark::State& state) {
    TelnetCodec codec;
    auto data = payload(65536);
    std::vector<uint8_t> out;
    // If every byte were doubled, 65536 would become 131072, so out need not grow while timed.
    out.reserve(2 * data.size());
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(codec.encode(data.data(), data.size(), out, 2 * data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}

}  // namespace

BENCHMARK(BM_PlainSocketLine)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_TelnetSocketLine)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_TelnetEncode);
BENCHMARK_MAIN();
