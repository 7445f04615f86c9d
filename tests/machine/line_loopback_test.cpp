/*
 * Checks the loopback pair, two lines joined in memory: what is written to one is read from the
 * other, and DTR, RTS and breaks cross over in the same way. LinePeer dresses the second line as a
 * Peer, so that exchange() can drive a pair like any other line. The last test puts one end on a
 * thread of its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "line_test_util.h"
#include "machine/lines/line_loopback.h"

namespace {

// A peer that is the other end of a loopback pair.
class LinePeer : public Peer {
public:
    // Keeps a reference only, so the line must outlive the peer.
    explicit LinePeer(Line& l) : line_(l) {}
    std::size_t send(const uint8_t* p, std::size_t n) override { return line_.write(p, n); }
    std::size_t receive(uint8_t* p, std::size_t n) override { return line_.read(p, n); }
    int fd() const override { return -1; }

private:
    Line& line_;
};

TEST(LoopbackLine, MovesAMebibyteBothWaysThroughSmallRings) {
    auto [a, b] = loopback_pair(1000);   // far smaller than the payload: writes fill up
    LinePeer peer(*b);
    auto to_b = random_bytes(MIB, 1);
    auto to_a = random_bytes(MIB, 2);
    Received got = exchange(*a, peer, to_b, to_a);
    EXPECT_TRUE(got.at_peer == to_b);
    EXPECT_TRUE(got.at_line == to_a);
}

// Traced with room for 10: of 16 bytes 10 go in, then none. Reading 4 makes room for 4 more, so 11
// to 14 follow while 15 and 16 are refused, and the reader ends up with 1 to 14. Each direction
// has its own room, so a has nothing to read.
TEST(LoopbackLine, WriteAcceptsOnlyWhatFitsAndAvailableCounts) {
    auto [a, b] = loopback_pair(10);
    auto* la = static_cast<LoopbackLine*>(a.get());
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(a->write(data, 16), 10u);
    EXPECT_EQ(a->write(data, 16), 0u);
    EXPECT_EQ(la->space(), 0u);
    EXPECT_EQ(b->available(), 10u);
    EXPECT_EQ(a->available(), 0u);
    uint8_t got[16] = {};
    EXPECT_EQ(b->read(got, 4), 4u);
    EXPECT_EQ(a->write(data + 10, 6), 4u);   // wraps around the ring
    EXPECT_EQ(b->read(got + 4, 12), 10u);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 14), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(b->read(got, 16), 0u);
}

// A new pair starts with DTR and RTS raised on both sides. Each signal drives one input at the far
// end only, so every step also checks that the others stayed put.
TEST(LoopbackLine, DtrDrivesTheOtherSidesCarrierAndRtsItsCts) {
    auto [a, b] = loopback_pair();
    EXPECT_TRUE(a->dcd());
    EXPECT_TRUE(b->cts());
    a->set_dtr(false);
    EXPECT_FALSE(b->dcd());
    EXPECT_TRUE(a->dcd());   // b's DTR is still up
    EXPECT_TRUE(b->cts());   // RTS did not move
    a->set_rts(false);
    EXPECT_FALSE(b->cts());
    EXPECT_TRUE(a->cts());
    a->set_dtr(true);
    EXPECT_TRUE(b->dcd());
    b->set_dtr(false);
    EXPECT_FALSE(a->dcd());
    EXPECT_FALSE(static_cast<LoopbackLine*>(b.get())->dtr());
    EXPECT_FALSE(static_cast<LoopbackLine*>(a.get())->rts());
    EXPECT_EQ(a->poll_fd(), -1);
}

// Breaks are counted, not merged: two sent give two taken, and the third look finds none. The
// sender does not see its own.
TEST(LoopbackLine, BreaksAreTakenOnceOnTheOtherSide) {
    auto [a, b] = loopback_pair();
    a->send_break(250);
    a->send_break(250);
    EXPECT_FALSE(a->take_break());
    EXPECT_TRUE(b->take_break());
    EXPECT_TRUE(b->take_break());
    EXPECT_FALSE(b->take_break());
    EXPECT_EQ(static_cast<LoopbackLine*>(a.get())->breaks_sent(), 2);
}

TEST(LoopbackLine, KeepsTheLastLineSettings) {
    auto [a, b] = loopback_pair();
    EXPECT_EQ(static_cast<LoopbackLine*>(a.get())->settings().bps, 0u);
    a->set_speed(2400, 'E', 7, 1);
    LineSettings s = static_cast<LoopbackLine*>(a.get())->settings();
    EXPECT_EQ(s.bps, 2400u);
    EXPECT_EQ(s.parity, 'E');
    EXPECT_EQ(s.data_bits, 7);
    EXPECT_EQ(s.stop_bits, 1);
    // Settings stay with the side that made them; 0 bps marks a side where none were set.
    EXPECT_EQ(static_cast<LoopbackLine*>(b.get())->settings().bps, 0u);
}

TEST(LoopbackLine, AFarEndOnAnotherThreadGetsEveryByteInOrder) {
    auto [a, b] = loopback_pair(4096);
    auto payload = random_bytes(MIB, 3);
    std::vector<uint8_t> echoed;
    // Names b in the capture because C++17 does not let a lambda capture a structured binding
    // directly.
    std::thread far([&, &b = b] {
        // Echoes everything back.
        std::vector<uint8_t> pending;
        uint8_t buf[1500];
        std::size_t total = 0;
        // Both conditions are needed: after the last byte has arrived, part of it may still wait
        // in pending for room in the ring.
        while (total < payload.size() || !pending.empty()) {
            std::size_t r = b->read(buf, sizeof buf);
            total += r;
            pending.insert(pending.end(), buf, buf + r);
            std::size_t w = b->write(pending.data(), pending.size());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(w));
            if (r == 0 && w == 0) std::this_thread::yield();
        }
    });
    std::size_t sent = 0;
    uint8_t buf[3000];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echoed.size() < payload.size() && std::chrono::steady_clock::now() < deadline) {
        // Sends and reads in turn, so the echo is taken out while the payload still goes in; a
        // refused part is offered again on the next turn.
        if (sent < payload.size()) sent += a->write(payload.data() + sent, std::min<std::size_t>(700, payload.size() - sent));
        std::size_t r = a->read(buf, sizeof buf);
        echoed.insert(echoed.end(), buf, buf + r);
        if (r == 0) std::this_thread::yield();
    }
    far.join();
    EXPECT_TRUE(echoed == payload);
}

}  // namespace
