/*
 * Runs lines opened by open_line against a telnet peer with its own codec, so that a mistake in
 * the line's codec is not mirrored at the far end. connect_kind() makes a connected pair for each
 * way of opening; a test that uses TelnetPeer then calls negotiate() first, which takes the line's
 * opening offers off the wire, and afterwards moves payload or commands. The flood and DTR tests
 * work on the bare peer descriptor instead. The line is driven from the test's own loops through
 * available(), read() and write(), and each test closes the peer's descriptor itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <thread>
#include <utility>

#include "line_test_util.h"
#include "machine/lines/line_socket.h"
#include "machine/lines/line_telnet.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The order of the values matters: the four option verbs are WILL (251) and above and carry an
// option byte, which is how receive() tells three-byte commands from two-byte ones.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241;

// A telnet peer written for the test: it escapes and unescapes on its own,
// answers the line's offers (agreeing to binary or not), drops in a few
// commands of its own while sending, and records every command it receives.
class TelnetPeer : public FdPeer {
public:
    TelnetPeer(int fd, bool binary) : FdPeer(fd), binary_(binary) {}

    // Reads the line's offers and answers them.
    void negotiate() {
        // Five offers of three bytes make the 15 awaited here, and they may arrive in pieces. They
        // are read raw, past receive(), so they never show up in commands().
        Bytes offers;
        uint8_t buf[64];
        ASSERT_TRUE(eventually([&] {
            std::size_t r = raw_receive(buf, sizeof buf);
            offers.insert(offers.end(), buf, buf + r);
            return offers.size() >= 15;
        }));
        EXPECT_EQ(offers, (Bytes{IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 3, IAC, DO, 0}));
        Bytes answers = {IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3};
        // Without binary the peer refuses it in both directions, which leaves the CR NUL rule in
        // force each way.
        Bytes bin = binary_ ? Bytes{IAC, DO, 0, IAC, WILL, 0} : Bytes{IAC, DONT, 0, IAC, WONT, 0};
        answers.insert(answers.end(), bin.begin(), bin.end());
        ASSERT_EQ(::write(in_, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    }

    std::size_t send(const uint8_t* p, std::size_t n) override {
        // Escaped bytes left from an earlier call go out before anything new, or the stream would
        // be reordered. Returning 0 makes the caller offer the same payload again.
        if (!wire_.empty()) {
            wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(raw_send(wire_.data(), wire_.size())));
            return 0;
        }
        // Escaping at most doubles the chunk, so 1024 bytes and one command of up to 8 stay below
        // the 4096 that raw_send() passes on at once.
        std::size_t take = std::min<std::size_t>(n, 1024);
        for (std::size_t i = 0; i < take; ++i) {
            wire_.push_back(p[i]);
            // FF 0D goes out as FF FF 0D 00 without binary and as FF FF 0D with it.
            if (p[i] == IAC) wire_.push_back(IAC);
            else if (p[i] == '\r' && !binary_) wire_.push_back(0);
        }
        sent_ += take;
        if (sent_ >= next_command_) {
            // Things a real client sends now and then: none of it is data.
            const Bytes extra[] = {{IAC, NOP}, {IAC, DO, 24}, {IAC, SB, 24, 1, IAC, IAC, IAC, SE}, {IAC, 249}};
            // Commands are added only between chunks, after whole escape pairs, so they never
            // split an IAC IAC or a CR NUL.
            const Bytes& e = extra[commands_sent_++ % 4];
            wire_.insert(wire_.end(), e.begin(), e.end());
            next_command_ += 100000;
        }
        wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(raw_send(wire_.data(), wire_.size())));
        return take;
    }

    // Parser state lives in command_ and after_cr_ because a read can end inside a sequence.
    // Reading at most n raw bytes is enough to keep p from overflowing, as unescaping only
    // shrinks. A result of 0 can also mean that only commands came.
    std::size_t receive(uint8_t* p, std::size_t n) override {
        uint8_t raw[8192];
        std::size_t r = raw_receive(raw, std::min(n, sizeof raw));
        std::size_t out = 0;
        for (std::size_t i = 0; i < r; ++i) {
            uint8_t b = raw[i];
            if (command_.empty()) {
                if (b == IAC) {
                    command_.push_back(b);
                } else if (after_cr_ && b == 0 && !binary_) {
                    after_cr_ = false;
                } else {
                    // Any data byte other than CR clears the flag, so just a NUL directly behind a
                    // CR is dropped: 0D 00 00 gives 0D 00.
                    after_cr_ = b == '\r' && !binary_;
                    p[out++] = b;
                }
            } else if (command_.size() == 1 && b == IAC) {
                command_.clear();
                after_cr_ = false;
                p[out++] = IAC;
            } else {
                command_.push_back(b);
                // IAC 243 is complete at two bytes, IAC WONT 24 at three.
                if (command_.size() == 3 || (command_[1] < WILL && command_.size() == 2)) {
                    commands_.push_back(command_);
                    command_.clear();
                }
            }
        }
        return out;
    }

    const std::vector<Bytes>& commands() const { return commands_; }
    int commands_sent() const { return commands_sent_; }

private:
    bool binary_;
    Bytes wire_;
    // Both count payload before escaping.
    std::size_t sent_ = 0, next_command_ = 50000;
    int commands_sent_ = 0;
    Bytes command_;
    bool after_cr_ = false;
    std::vector<Bytes> commands_;
};

// Random bytes with IAC, CR NUL and CR LF packed in often.
Bytes telnet_payload(uint32_t seed) {
    Bytes v = random_bytes(MIB, seed);
    const Bytes hard = {IAC, IAC, '\r', 0, '\r', '\n', '\r', IAC, 0, '\r', '\r', 0, 0, IAC};
    // The pattern overwrites, so the size stays a mebibyte. As 997 is odd, its more than 1050
    // copies start at every offset within the peer's 1024-byte chunks, and the chunk edges cut it
    // at each possible place.
    for (std::size_t at = 0; at + hard.size() < v.size(); at += 997) std::copy(hard.begin(), hard.end(), v.begin() + at);
    return v;
}

// Closes a descriptor when it goes (the BBS's copy of an inherited socket).
struct OwnedFd {
    OwnedFd() = default;
    // The source is left at -1, so its destructor closes nothing when a Connected is moved.
    // Declaring this also rules out copies, which would close the descriptor twice.
    OwnedFd(OwnedFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~OwnedFd() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
};

struct Connected {
    OwnedFd bbs_copy;
    std::unique_ptr<Line> line;   // goes before the BBS's copy
    int peer_fd = -1;
};

// Port 0 lets the system choose an unused port; the listener is closed again so that open_line can
// bind that port itself.
uint16_t free_port() {
    std::string why;
    uint16_t port = 0;
    int fd = listen_socket("127.0.0.1", 0, port, why);
    close(fd);
    return port;
}

Connected connect_kind(const std::string& kind) {
    Connected c;
    std::string error;
    if (kind == "telnet-fd") {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        c.line = open_line("telnet-fd:" + std::to_string(sv[1]), error);
        c.peer_fd = sv[0];
        // The line and this copy hold the same descriptor number, as with a socket inherited from
        // a BBS.
        c.bbs_copy.fd = sv[1];
    } else if (kind == "telnet") {
        uint16_t port = 0;
        std::string why;
        int listener = listen_socket("127.0.0.1", 0, port, why);
        c.line = open_line("telnet:127.0.0.1:" + std::to_string(port), error);
        // Accepting after open_line works in one thread because the system completes the
        // connection in the listener's queue.
        c.peer_fd = accept(listener, nullptr, nullptr);
        close(listener);
    } else {
        uint16_t port = free_port();
        // The call needs its own thread: it can succeed only once open_line is listening, so
        // refused attempts are repeated until then.
        std::thread caller([&] {
            eventually([&] {
                std::string why;
                c.peer_fd = connect_socket("127.0.0.1", port, 1000, why);
                return c.peer_fd >= 0;
            });
        });
        testing::internal::CaptureStderr();
        c.line = open_line("telnet-listen:127.0.0.1:" + std::to_string(port), error);
        testing::internal::GetCapturedStderr();
        // The thread writes c.peer_fd and uses locals of this block, so it must end before either
        // is read or goes away.
        caller.join();
    }
    EXPECT_NE(c.line, nullptr) << error;
    return c;
}

class TelnetLineTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(TelnetLineTest, MovesAMebibyteWithIacAndCrNulBothWaysIntact) {
    auto [kind, binary] = GetParam();
    Connected c = connect_kind(kind);
    ASSERT_NE(c.line, nullptr);
    ASSERT_GE(c.peer_fd, 0);
    TelnetPeer peer(c.peer_fd, binary);
    peer.negotiate();
    auto* telnet = dynamic_cast<TelnetLine*>(c.line.get());
    ASSERT_NE(telnet, nullptr);
    // Calling available() gives the line the chance to take in the answers. The binary answers
    // follow in the same write, and the checks below rely on their having come in too.
    ASSERT_TRUE(eventually([&] {
        c.line->available();
        return telnet->codec().sga_in() && telnet->codec().will_echo();
    }));
    EXPECT_EQ(telnet->codec().binary_in(), binary);
    EXPECT_EQ(telnet->codec().binary_out(), binary);
    Bytes out = telnet_payload(40), in = telnet_payload(41);
    Received got = exchange(*c.line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out) << got.at_peer.size();
    EXPECT_TRUE(got.at_line == in) << got.at_line.size();
    // The only command after the offers: the refusal of the terminal type,
    // once however often the peer asked.
    ASSERT_GT((peer.commands_sent() + 2) / 4, 1);
    // A mebibyte brings ten commands, at 50000, 150000 and so on up to 950000 bytes. DO 24 is sent
    // at indexes 1, 5 and 9, so (10 + 2) / 4 = 3 requests meet one refusal.
    EXPECT_EQ(peer.commands(), std::vector<Bytes>(1, Bytes{IAC, WONT, 24}));
    EXPECT_TRUE(c.line->dcd());
    close(c.peer_fd);
    EXPECT_TRUE(eventually([&] { return !c.line->dcd(); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TelnetLineTest,
                         ::testing::Combine(::testing::Values("telnet-fd", "telnet-listen", "telnet"),
                                            ::testing::Bool()),
                         [](const auto& param_info) {
                             std::string name = std::get<0>(param_info.param) + (std::get<1>(param_info.param) ? "_binary" : "_nvt");
                             // Test names may hold only letters, digits and underscores:
                             // "telnet-fd_nvt" becomes "telnet_fd_nvt".
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// Dropping DTR hangs up both: our socket is closed, an inherited one shut
// down both ways (the caller sees the end) and left open for the BBS.
TEST(TelnetLine, DtrDropHangsUpOurSocketAndShutsAnInheritedOneDown) {
    Connected own = connect_kind("telnet");
    Connected inherited = connect_kind("telnet-fd");
    for (Connected* c : {&own, &inherited}) {
        // DTR is raised first so that the next call is a real drop.
        c->line->set_dtr(true);
        c->line->set_dtr(false);
    }
    uint8_t buf[64];
    for (Connected* c : {&own, &inherited}) {
        EXPECT_FALSE(c->line->dcd());
        // The offers sent at opening may still be queued and are returned first; 0 then marks the
        // end of the stream, while -1 would mean that it is still open.
        EXPECT_TRUE(eventually([&] { return recv(c->peer_fd, buf, sizeof buf, MSG_DONTWAIT) == 0; }));
    }
    EXPECT_TRUE(fcntl(inherited.bbs_copy.fd, F_GETFD) >= 0) << "the BBS's descriptor stays open";
    close(own.peer_fd);
    close(inherited.peer_fd);
}

// What a caller floods the line with: requests for every option, again and
// again, and ECHO turned off and on, which a line answers each time.
Bytes negotiation_flood() {
    Bytes v;
    for (int option = 0; option < 256; ++option) {
        // Each option adds 12 bytes, 3072 in all, and the block ends on a whole command, so it can
        // be repeated end to end.
        for (uint8_t verb : {DO, WILL}) v.insert(v.end(), {IAC, verb, static_cast<uint8_t>(option)});
        v.insert(v.end(), {IAC, DONT, 1, IAC, DO, 1});
    }
    return v;
}

TEST(TelnetLine, APeerThatFloodsRequestsAndNeverReadsIsThrottledNotBufferedFor) {
    Connected c = connect_kind("telnet-fd");
    auto* telnet = dynamic_cast<TelnetLine*>(c.line.get());
    ASSERT_NE(telnet, nullptr);
    fcntl(c.peer_fd, F_SETFL, fcntl(c.peer_fd, F_GETFL) | O_NONBLOCK);
    const Bytes flood = negotiation_flood();
    std::size_t pushed = 0, most = 0, at = 0;
    int stuck = 0;
    uint8_t buf[4096];
    // The peer writes while the line takes it; the door's side reads as its
    // idle calls would, the peer never.
    while (pushed < 64 * MIB && stuck < 1000) {
        const ssize_t w = send(c.peer_fd, flood.data() + at, flood.size() - at, MSG_DONTWAIT);
        if (w > 0) {
            pushed += static_cast<std::size_t>(w);
            // A partial write resumes where it stopped, even inside a command. The sum never
            // passes the block's size, so the remainder only turns 3072 into 0.
            at = (at + static_cast<std::size_t>(w)) % flood.size();
            stuck = 0;
        } else {
            ++stuck;
        }
        c.line->available();
        c.line->read(buf, sizeof buf);
        most = std::max(most, telnet->output_pending());
    }
    EXPECT_LE(most, LINE_OUTPUT_MOST);
    // The peak must reach the capacity, or the peer was held up by something other than a full
    // answer queue. It may pass it, up to the bound above.
    EXPECT_GE(most, LINE_OUTPUT_CAPACITY) << "the answers filled the queue";
    // The count includes what the socket buffers hold, hence a limit well above the queue's size
    // but far below the 64 MiB the loop would push.
    EXPECT_LT(pushed, 8 * MIB) << "the line stopped reading the peer";
    // Throttled: the line's input is not watched in idle sleeps, its room is.
    EXPECT_EQ(c.line->poll_fd(), -1);
    EXPECT_TRUE(c.line->output_waiting());
    EXPECT_GE(c.line->output_fd(), 0);
    EXPECT_TRUE(c.line->dcd());

    // Once the peer reads, the line reads it again.
    std::size_t before = pushed;
    ASSERT_TRUE(eventually([&] {
        // Emptying the socket makes room for the queued answers, which the line's calls below can
        // then send.
        while (recv(c.peer_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        c.line->available();
        c.line->read(buf, sizeof buf);
        const ssize_t w = send(c.peer_fd, flood.data() + at, flood.size() - at, MSG_DONTWAIT);
        if (w > 0) {
            pushed += static_cast<std::size_t>(w);
            at = (at + static_cast<std::size_t>(w)) % flood.size();
        }
        return pushed > before + 1024 * 1024;
    }));
    // The queue may be on either side of its capacity when the loop ends, so the rule is checked
    // instead of one state: input goes unwatched exactly while the queue is full.
    EXPECT_EQ(c.line->poll_fd() < 0, telnet->output_pending() >= LINE_OUTPUT_CAPACITY);
    close(c.peer_fd);
}

TEST(TelnetLine, BreakTravelsAsATelnetBreak) {
    Connected c = connect_kind("telnet-fd");
    TelnetPeer peer(c.peer_fd, true);
    peer.negotiate();
    c.line->send_break(200);
    const Bytes brk = {IAC, 243};
    // The break is written raw, since send() would double the IAC and turn it into data.
    ASSERT_EQ(write(c.peer_fd, brk.data(), 2), 2);
    EXPECT_TRUE(eventually([&] {
        c.line->available();
        return c.line->take_break();
    }));
    uint8_t buf[8];
    EXPECT_TRUE(eventually([&] {
        // No payload is expected; the call is made for the commands it records. The offers
        // bypassed this parser, so the break is the first entry.
        peer.receive(buf, sizeof buf);
        return !peer.commands().empty();
    }));
    EXPECT_EQ(peer.commands().front(), (Bytes{IAC, 243}));
    close(c.peer_fd);
}

}  // namespace
