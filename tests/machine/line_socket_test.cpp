/*
 * Tests tcp: lines, which connect out, and listen: lines, which wait for a caller, over real
 * loopback sockets. For tcp: a Listener supplies the port, the line connects to it, and
 * accept_one() gives the test the peer's end. For listen: the roles turn round, and Caller
 * connects from a second thread because opening the line blocks meanwhile. The tests cover data
 * both ways, loss of carrier, hang-up through DTR, failed opens and an interrupted wait.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <atomic>
#include <pthread.h>
#include <thread>

#include "line_test_util.h"
#include "machine/core/signals.h"
#include "machine/lines/line_fd.h"
#include "machine/lines/line_socket.h"

namespace {

// A listening socket on 127.0.0.1 with a free port, for tcp: lines.
struct Listener {
    Listener() {
        std::string why;
        // Port 0 lets the kernel choose; the number it picked comes back in port, from which the
        // tests build their settings.
        fd = listen_socket("127.0.0.1", 0, port, why);
        EXPECT_GE(fd, 0) << why;
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    // The accepted descriptor belongs to the test, which closes it; the destructor closes only the
    // listening socket.
    int accept_one() { return accept(fd, nullptr, nullptr); }
    int fd = -1;
    uint16_t port = 0;
};

std::unique_ptr<Line> open_ok(const std::string& setting) {
    std::string error;
    auto line = open_line(setting, error, 1);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

// Reads until the peer sees end of file (true) or 5 s pass.
bool peer_sees_eof(int fd) {
    uint8_t buf[4096];
    // MSG_DONTWAIT keeps a try from blocking past the time limit. Data still queued is thrown away
    // and an empty queue means another try, while a reset counts as an end just as r == 0 does.
    return eventually([&] {
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return r == 0 || (r < 0 && errno == ECONNRESET);
    });
}

TEST(TcpLine, MovesAMebibyteBothWays) {
    Listener l;
    auto line = open_ok("tcp:127.0.0.1:" + std::to_string(l.port));
    // The kernel completes the connection in the listener's backlog, so open_ok can return on this
    // same thread before the accept.
    int peer_fd = l.accept_one();
    ASSERT_GE(peer_fd, 0);
    FdPeer peer(peer_fd);
    EXPECT_TRUE(line->dcd());
    auto out = random_bytes(MIB, 10), in = random_bytes(MIB, 11);
    Received got = exchange(*line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out);
    EXPECT_TRUE(got.at_line == in);
    close(peer_fd);
}

TEST(TcpLine, CarrierDropsWhenThePeerCloses) {
    Listener l;
    auto line = open_ok("tcp:127.0.0.1:" + std::to_string(l.port));
    int peer_fd = l.accept_one();
    ASSERT_GE(peer_fd, 0);
    const uint8_t last[] = {'b', 'y', 'e'};
    ASSERT_EQ(write(peer_fd, last, 3), 3);
    close(peer_fd);
    // Carrier goes while the three bytes are still unread, so they have to outlive it: the first
    // read below returns 3 and the next 0.
    EXPECT_TRUE(eventually([&] { return !line->dcd(); }));
    uint8_t buf[8] = {};
    EXPECT_EQ(line->read(buf, sizeof buf), 3u);   // what came before the end is still there
    EXPECT_EQ(buf[2], 'e');
    EXPECT_EQ(line->read(buf, sizeof buf), 0u);
    EXPECT_FALSE(line->dcd());
    EXPECT_EQ(line->poll_fd(), -1);
}

TEST(TcpLine, WritingAfterThePeerWentAwayDoesNotKillTheProcess) {
    // No SIGPIPE handling here: the default action would end the test program.
    auto old = signal(SIGPIPE, SIG_DFL);
    Listener l;
    auto line = open_ok("tcp:127.0.0.1:" + std::to_string(l.port));
    int peer_fd = l.accept_one();
    close(peer_fd);
    std::vector<uint8_t> data(65536, 'x');
    uint8_t buf[64];
    // Writes and reads go on after the end (the reset is taken by a read, so
    // the next send meets EPIPE); every call returns.
    for (int i = 0; i < 20; ++i) {
        line->write(data.data(), data.size());
        line->read(buf, sizeof buf);
        // With no descriptors this is a 1 ms sleep, which gives the peer's reset time to arrive
        // between rounds.
        poll(nullptr, 0, 1);
    }
    EXPECT_FALSE(line->dcd());
    // Without carrier the line takes everything (into nothing).
    EXPECT_EQ(line->write(data.data(), data.size()), data.size());
    signal(SIGPIPE, old);
}

TEST(TcpLine, DroppingDtrHangsUpAndRaisingItAgainDoesNothing) {
    Listener l;
    auto line = open_ok("tcp:127.0.0.1:" + std::to_string(l.port));
    int peer_fd = l.accept_one();
    ASSERT_GE(peer_fd, 0);
    line->set_dtr(false);   // never raised yet (the chip's reset state): no hang-up
    EXPECT_TRUE(line->dcd());
    line->set_dtr(true);
    const uint8_t goodbye[] = {'b', 'y', 'e'};
    EXPECT_EQ(line->write(goodbye, 3), 3u);
    line->set_dtr(false);
    // Checked without eventually: carrier must be gone by the time set_dtr returns, not some time
    // later.
    EXPECT_FALSE(line->dcd());
    uint8_t buf[8] = {};
    EXPECT_EQ(recv(peer_fd, buf, sizeof buf, 0), 3);   // what was written before still arrives
    EXPECT_TRUE(peer_sees_eof(peer_fd));
    line->set_dtr(true);
    EXPECT_FALSE(line->dcd());
    EXPECT_EQ(line->poll_fd(), -1);
    close(peer_fd);
}

TEST(TcpLine, ARefusedConnectionGivesNoLineAndSaysWhy) {
    uint16_t port = 0;
    {
        Listener l;   // a port nobody listens on once this closes
        port = l.port;
    }
    std::string error;
    EXPECT_EQ(open_line("tcp:127.0.0.1:" + std::to_string(port), error, 1), nullptr);
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

// Connects to port on 127.0.0.1 from another thread once something listens.
class Caller {
public:
    // Attempts made before the line listens are refused, so the thread keeps trying until one
    // connects or eventually gives up.
    explicit Caller(uint16_t port) {
        thread_ = std::thread([this, port] {
            eventually([&] {
                std::string why;
                fd_ = connect_socket("127.0.0.1", port, 1000, why);
                return fd_ >= 0;
            });
        });
    }
    int join() {
        // The thread writes fd_, so it may be read only after this join. Call join() exactly once:
        // destroying a std::thread that is still joinable terminates the program, and joining it
        // twice throws.
        thread_.join();
        return fd_;
    }

private:
    std::thread thread_;
    int fd_ = -1;
};

uint16_t free_port() {
    // The port number is copied out before the destructor closes the socket, which leaves the port
    // free for a listen: line to bind.
    Listener l;
    return l.port;
}

TEST(ListenLine, WaitsForOneCallerSaysSoAndMovesAMebibyteBothWays) {
    uint16_t port = free_port();
    // Has to start before open_ok, which holds this thread until somebody connects.
    Caller caller(port);
    testing::internal::CaptureStderr();
    auto line = open_ok("listen:127.0.0.1:" + std::to_string(port));
    std::string err = testing::internal::GetCapturedStderr();
    int peer_fd = caller.join();
    ASSERT_GE(peer_fd, 0);
    EXPECT_EQ(err, "korven: waiting for a caller on 127.0.0.1:" + std::to_string(port) + "\n");
    // The listener is gone: a second caller is refused.
    std::string why;
    EXPECT_LT(connect_socket("127.0.0.1", port, 1000, why), 0);
    FdPeer peer(peer_fd);
    auto out = random_bytes(MIB, 12), in = random_bytes(MIB, 13);
    Received got = exchange(*line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out);
    EXPECT_TRUE(got.at_line == in);
    // DTR must go up before it can fall: lowering it when it was never raised is no hang-up.
    line->set_dtr(true);
    line->set_dtr(false);
    EXPECT_TRUE(peer_sees_eof(peer_fd));
    close(peer_fd);
}

TEST(ListenLine, SigtermEndsTheWaitForACaller) {
    uint16_t port = free_port();
    std::unique_ptr<Line> line;
    std::string err;
    while_sigterm_arrives([&] {
        testing::internal::CaptureStderr();
        line = open_ok("listen:127.0.0.1:" + std::to_string(port));
        err = testing::internal::GetCapturedStderr();
    });
    // An interrupted wait still yields a line, but one without carrier, and the reason goes to
    // stderr instead of the error string. The text is the system's message for EINTR.
    EXPECT_NE(err.find("no caller: Interrupted system call"), std::string::npos) << err;
    EXPECT_FALSE(line->dcd());
}

TEST(ListenLine, APortInUseGivesNoLineAndSaysWhy) {
    // Stays in scope for the whole test, so the port is still taken when the line tries to listen
    // on it.
    Listener busy;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_line("listen:127.0.0.1:" + std::to_string(busy.port), error, 1), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(busy.port)), std::string::npos) << error;
    // A failed listen must not announce a wait that never began.
    EXPECT_EQ(err.find("waiting for a caller"), std::string::npos) << err;
}

}  // namespace
