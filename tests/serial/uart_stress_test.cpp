/*
 * Pushes random bytes through the serial driver in both directions at once and checks that each
 * side gets exactly what the other sent, in order. In the first test a hook feeds received bytes
 * one at a time while the main loop sends and drains through a small port. In the second a thread
 * plays the remote, moving blocks and holding output, while the main thread plays the door. Both
 * compare the full payloads at the end, so a lost, doubled or swapped byte shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "serial/port_ops.h"
#include "uart_fixture.h"

namespace {

using UartStressTest = UartDriverTest;

// A small fast generator (xorshift): the payloads are large.
struct Random {
    // An xorshift state of 0 yields 0 for ever; the + 1 makes seed 0 start at 1, and the
    // multiplication spreads neighbouring seeds far apart.
    explicit Random(uint32_t seed) : x(seed * 2654435761u + 1) {}
    uint32_t operator()() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t x;
};

// Random bytes; without the flow characters when the stream must not carry them.
std::vector<uint8_t> random_payload(std::size_t n, uint32_t seed, bool no_flow_chars) {
    Random gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        // Redraws instead of skipping, so the payload keeps its full length n when XON (0x11) and
        // XOFF (0x13) are barred.
        do b = static_cast<uint8_t>(gen() >> 13);
        while (no_flow_chars && (b == 0x11 || b == 0x13));
    }
    return v;
}

TEST_F(UartStressTest, AnInterruptAtEveryMachineEntryNeitherLosesNorDoublesAByte) {
    constexpr std::size_t N = 20000;
    const auto to_door = random_payload(N, 1, false);
    // Without flow characters, because the loop below throws away any 0x11 or 0x13 the peer reads.
    // The bytes for the door may hold any value.
    const auto to_peer = random_payload(N, 2, true);
    port = open(0, 64, 64);
    uart_driver().set_hw_flow(port, true, 40, 20, 0x0A);
    uart_driver().set_sw_flow(port, true, 48, 24, 0x01);
    Uart* chip = com_uart(1);

    // Every entry brings a received byte (and now and then a change of CTS),
    // so the handler runs wherever the flag is set, in the middle of every
    // foreground ring update.
    std::size_t injected = 0;
    unsigned entries = 0;
    set_entry_hook([&] {
        ++entries;
        // The count moves on only when the peer took the byte; a refused one is offered again at
        // the next entry, so order is kept.
        if (injected < N && peer->write(&to_door[injected], 1) == 1) ++injected;
        // While the peer's CTS is on, entry 7 sets RTS on, 14 sets it off, 21 on, 28 off. While
        // its CTS is off, RTS is set on.
        if (injected < N && entries % 7 == 0) peer->set_rts(!peer->cts() ? true : entries % 14 != 0);
        // With the last byte injected RTS stays on, so the rest of the output can drain.
        if (injected == N) peer->set_rts(true);
        chip->poll_line_soon();
    });

    std::vector<uint8_t> door_got, peer_got_bytes;
    std::size_t sent = 0;
    // The pass limit turns a stall into a failed size check below instead of an endless loop.
    for (int pass = 0; pass < 2000000 && (door_got.size() < N || peer_got_bytes.size() < N); ++pass) {
        if (sent < N && uart_driver().output_ready(port)) {
            uart_driver().transmit_byte(port, to_peer[sent]);
            ASSERT_EQ(port_status, 0);
            ++sent;
        }
        while (uart_driver().input_ready(port)) {
            uint8_t b;
            uart_driver().receive_byte(port, b);
            ASSERT_EQ(port_status, 0) << "at byte " << door_got.size();
            door_got.push_back(b);
        }
        uint8_t buf[64];
        const std::size_t n = peer->read(buf, sizeof buf);
        // Flow characters in this stream can only come from the driver, since to_peer has none;
        // dropping them loses no payload.
        for (std::size_t i = 0; i < n; ++i)
            if (buf[i] != 0x11 && buf[i] != 0x13) peer_got_bytes.push_back(buf[i]);
        if (pass % 64 == 0) settle();
    }
    set_entry_hook(nullptr);
    EXPECT_GT(entries, N);   // a byte came at every one of them
    ASSERT_EQ(door_got.size(), N);
    EXPECT_TRUE(door_got == to_door);
    ASSERT_EQ(peer_got_bytes.size(), N);
    EXPECT_TRUE(peer_got_bytes == to_peer);
    EXPECT_EQ(port->in_overflow, 0);
}

TEST_F(UartStressTest, EightMebibytesBothWaysWithTheRemoteHoldingAndReleasingOutput) {
    constexpr std::size_t N = 8u << 20;
    // The reverse of the first test: here the remote mixes its own XOFF and XON into the bytes for
    // the door, so that payload must not contain them, while to_peer may hold any byte.
    const auto to_door = random_payload(N, 3, true);
    const auto to_peer = random_payload(N, 4, false);
    set_uart_fifo(0x3F8, true, 8);
    port = open(0, 5000, 5000);
    uart_driver().set_hw_flow(port, true, 4000, 500, 0x0A);
    uart_driver().set_sw_flow(port, true, 0, 0, 0x02);

    std::vector<uint8_t> peer_got_bytes;
    peer_got_bytes.reserve(N);
    std::atomic<bool> stop{false};
    // Lets the main thread follow the remote's progress without touching peer_got_bytes, which
    // belongs to the remote thread until the join.
    std::atomic<std::size_t> peer_count{0};
    int cts_drops = 0, xoffs = 0;
    std::thread remote([&] {
        Random gen(5);
        std::size_t sent = 0;
        // Holds are counted in passes of this loop, not in time. With hold_xoff = 3 the pass that
        // sends XOFF already counts it down to 2, the third pass reaches 0 and asks for XON, and
        // the fourth sends it.
        int hold_cts = 0, hold_xoff = 0;
        bool want_xoff = false, want_xon = false;
        const uint8_t xoff = 0x13, xon = 0x11;
        std::vector<uint8_t> buf(8192);
        while (!stop.load()) {
            // Flow characters go ahead of more data.
            if (want_xoff && peer->write(&xoff, 1) == 1) {
                want_xoff = false;
                hold_xoff = 1 + static_cast<int>(gen() % 200);
                ++xoffs;
            }
            if (want_xon && peer->write(&xon, 1) == 1) want_xon = false;
            // The remote honours the door's RTS (its CTS).
            std::size_t wrote = 0;
            // No payload goes out while a flow character waits, so a refused XOFF or XON is still
            // the next byte in the stream.
            if (sent < N && peer->cts() && !want_xoff && !want_xon) {
                // Blocks of 1 to 4096 bytes, cut to what is left; write may take fewer, so sent
                // grows by what it took.
                const std::size_t want = std::min<std::size_t>(N - sent, 1 + gen() % 4096);
                wrote = peer->write(&to_door[sent], want);
                sent += wrote;
            }
            const std::size_t n = peer->read(buf.data(), buf.size());
            if (wrote == 0 && n == 0) std::this_thread::yield();   // nothing moves: let the door run
            peer_got_bytes.insert(peer_got_bytes.end(), buf.begin(), buf.begin() + static_cast<long>(n));
            peer_count = peer_got_bytes.size();
            // Now and then it holds the door's output by CTS or by XOFF.
            if (hold_cts > 0 && --hold_cts == 0) peer->set_rts(true);
            if (hold_xoff > 0 && --hold_xoff == 0) want_xon = true;
            // Placed after the countdowns: once all bytes are in, no new hold starts, but one in
            // force still runs out and is released.
            if (peer_got_bytes.size() >= N) continue;
            // About one pass in 2000 drops RTS and one in 2000 asks for XOFF. The conditions on
            // the second keep to one XOFF cycle at a time, so XOFF and XON alternate.
            const unsigned r = gen() % 2000;
            if (r == 0 && hold_cts == 0) {
                peer->set_rts(false);
                hold_cts = 1 + static_cast<int>(gen() % 200);
                ++cts_drops;
            } else if (r == 1 && hold_xoff == 0 && !want_xoff && !want_xon) {
                want_xoff = true;
            }
        }
    });

    std::vector<uint8_t> door_got;
    door_got.reserve(N);
    std::size_t sent = 0;
    int idle_passes = 0;
    // sent counts what the driver accepted, not what the remote has read, hence the further wait
    // after this loop.
    while (door_got.size() < N || sent < N) {
        bool progress = false;
        if (sent < N) {
            const uint16_t room = output_free(port);
            if (room > 0) {
                // room is a uint16_t, so the smaller of the two fits the cast even with megabytes
                // left. The driver may take less than len; done says how much.
                const uint16_t len = static_cast<uint16_t>(std::min<std::size_t>(room, N - sent));
                uint16_t done = 0;
                transmit_block(port, &to_peer[sent], len, done);
                ASSERT_EQ(port_status, 0);
                sent += done;
                progress = done > 0;
            }
        }
        while (port->in_count > 0) {
            uint8_t b;
            uart_driver().receive_byte(port, b);
            ASSERT_EQ(port_status, 0) << "at byte " << door_got.size();
            door_got.push_back(b);
            progress = true;
        }
        if (!progress) {
            settle();
            // idle_passes is not reset by progress, so the limit covers the idle passes of the
            // whole run.
            ASSERT_LT(++idle_passes, 5000000) << "stalled: " << door_got.size() << " in, " << sent << " out";
        }
    }
    // What is still on its way to the remote.
    for (int i = 0; i < 5000000 && peer_count.load() < N; ++i) {
        std::this_thread::yield();
        settle();
    }
    stop = true;
    // After the join the remote's vector and both counters can be read without a race.
    remote.join();
    ASSERT_EQ(door_got.size(), N);
    EXPECT_TRUE(door_got == to_door);
    ASSERT_EQ(peer_got_bytes.size(), N);
    EXPECT_TRUE(peer_got_bytes == to_peer);
    // Both counts must be above 0, or the run never exercised that kind of hold.
    EXPECT_GT(cts_drops, 0);
    EXPECT_GT(xoffs, 0);
    EXPECT_EQ(port->in_overflow, 0);
}

}  // namespace
