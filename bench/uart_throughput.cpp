// The UART driver's unpaced data path to a socket line: transmit_block into
// the output ring and the transmit interrupt feeding the 16550A, the chip's
// gathered writes to the socket; and the way back, the receive interrupt
// emptying the FIFO into the input ring. A thread at the far end of a
// socket pair takes or gives the bytes. Counters: bytes per second, and
// process CPU seconds per MiB (both threads).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/lines/line.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

constexpr std::size_t MIB = 1 << 20;

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A machine with COM1 on one end of a socket pair, the port open through the
// UART driver as the door opens it (FIFO at 8, 5000-byte rings).
struct SocketPort {
    SocketPort() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
        far_fd = fds[1];
        std::string error;
        set_com_line(1, open_line("fd:" + std::to_string(fds[0]), error, 1));
        com_ports_refresh();
        install_default_driver();
        reset_kit_state();
        install_uart_driver();
        set_uart_fifo(0x3F8, true, 8);
        uart_driver().open_port(port, 0, 5000, 5000);
        if (!port) std::abort();
        set_dtr(port, true);
        set_rts(port, true);
    }
    ~SocketPort() {
        port->options &= static_cast<uint16_t>(~OPT_DROP_ON_CLOSE);
        uart_driver().close_port(port);
        set_com_line(1, nullptr);
        com_ports_refresh();
        close(far_fd);
    }
    Machine machine;
    PortRecord* port = nullptr;
    int far_fd = -1;
};

void BM_TransmitBlockToSocket(benchmark::State& state) {
    SocketPort sp;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        while (!done.load())
            if (read(sp.far_fd, buf.data(), buf.size()) <= 0) break;
    });
    std::vector<uint8_t> block(MIB);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        std::size_t sent = 0;
        while (sent < block.size()) {
            const uint16_t room = output_free(sp.port);
            if (room == 0) {
                machine_idle(0);
                continue;
            }
            const uint16_t len = static_cast<uint16_t>(std::min<std::size_t>(room, block.size() - sent));
            uint16_t done_now = 0;
            transmit_block(sp.port, &block[sent], len, done_now);
            sent += done_now;
        }
    }
    machine_idle(0);
    flush_com_ports();
    const double cpu = process_cpu_seconds() - cpu0;
    done = true;
    shutdown(sp.far_fd, SHUT_RDWR);
    reader.join();
    const double mib = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MIB));
    state.counters["cpu_s_per_MiB"] = cpu / mib;
}
BENCHMARK(BM_TransmitBlockToSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiveFromSocket(benchmark::State& state) {
    SocketPort sp;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<char> buf(1 << 16, 'r');
        while (!done.load())
            if (write(sp.far_fd, buf.data(), buf.size()) <= 0) break;
    });
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < MIB) {
            if (sp.port->in_count == 0) {
                machine_idle(0);
                continue;
            }
            uint8_t b;
            while (sp.port->in_count > 0 && got < MIB) {
                uart_driver().receive_byte(sp.port, b);
                ++got;
            }
        }
    }
    const double cpu = process_cpu_seconds() - cpu0;
    done = true;
    shutdown(sp.far_fd, SHUT_RDWR);
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MIB));
    state.counters["cpu_s_per_MiB"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceiveFromSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
