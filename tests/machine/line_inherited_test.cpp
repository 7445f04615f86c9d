#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <pty.h>
#include <csignal>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "line_test_util.h"
#include "machine/com/fossil.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"
#include "support/machine_fixture.h"

namespace {

// Uses EXPECT_NE because the ASSERT macros return without a value and so compile only in functions
// that return void.
std::unique_ptr<Line> open_ok(const std::string& setting) {
    std::string error;
    auto line = open_line(setting, error, 1);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

TEST(FdLine, AnInheritedSocketMovesAMebibyteBothWays) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = open_ok("fd:" + std::to_string(sv[1]));
    FdPeer peer(sv[0]);
    auto out = random_bytes(MIB, 20), in = random_bytes(MIB, 21);
    Received got = exchange(*line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out);
    EXPECT_TRUE(got.at_line == in);
    close(sv[0]);
    close(sv[1]);
}

// A socket that keeps its writes as records (SEQPACKET): a record longer
// than what the reader takes at a time arrives whole, in order, over the
// reads that follow.
TEST(FdLine, ARecordLongerThanAReadArrivesWhole) {
    for (const char* kind : {"fd:", "telnet-fd:"}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        auto line = open_ok(kind + std::to_string(sv[1]));
        std::string sent;
        for (int i = 0; i < 3; ++i) {
            std::string record(i == 1 ? 5 : 6000, '\0');
            for (std::size_t k = 0; k < record.size(); ++k) record[k] = static_cast<char>('a' + (k + i) % 26);
            ASSERT_EQ(send(sv[0], record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
            sent += record;
        }
        std::string got;
        uint8_t buf[100];
        for (int idle = 0; got.size() < sent.size() && idle < 50;) {
            const std::size_t n = line->read(buf, sizeof buf);
            got.append(reinterpret_cast<const char*>(buf), n);
            if (n == 0) {
                ++idle;
                pollfd p{sv[1], POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        EXPECT_EQ(got.size(), sent.size()) << kind;
        EXPECT_TRUE(got == sent) << kind;
        close(sv[0]);
        close(sv[1]);
    }
}

// The same through the FOSSIL, whose reads take what its 4 KiB input buffer
// has room for: a program reading each byte, with idle calls while none
// waits, gets the whole record, the part the line held too.
class RecordLine : public MachineTest {};

TEST_F(RecordLine, ARecordLongerThanTheFossilsBufferReachesTheProgramWhole) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    set_com_line(1, open_ok("fd:" + std::to_string(sv[1])));
    set_fossil_loaded(true);
    Regs r;
    r.ax = 0x0400;
    intr(0x14, r);
    ASSERT_EQ(r.ax, FOSSIL_SIGNATURE);
    std::string sent(6000, '\0');
    for (std::size_t k = 0; k < sent.size(); ++k) sent[k] = static_cast<char>('a' + k % 26);
    ASSERT_EQ(send(sv[0], sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    std::string got;
    for (int idles = 0; got.size() < sent.size() && idles < 50;) {
        r.ax = 0x0300;
        r.dx = 0;
        intr(0x14, r);
        if (!(r.ah() & 0x01)) {
            machine_idle();
            ++idles;
            continue;
        }
        r.ax = 0x0200;
        intr(0x14, r);
        got += static_cast<char>(r.al());
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    r.ax = 0x0500;
    intr(0x14, r);
    set_com_line(1, nullptr);
    close(sv[0]);
    close(sv[1]);
}

TEST(FdLine, DiscardedOutputNeverReachesThePeerButATelnetQueueDoes) {
    for (const char* kind : {"fd:", "telnet-fd:"}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        auto line = open_ok(kind + std::to_string(sv[1]));
        // The peer reads nothing yet: the host takes what it can, the line holds more.
        const std::vector<uint8_t> out(512 * 1024, 'x');
        std::size_t taken = 0;
        // Stops at the first refused write, so taken counts what the line accepted, whether the
        // host has it already or the line still holds it.
        while (taken < out.size()) {
            const std::size_t n = line->write(out.data() + taken, out.size() - taken);
            if (n == 0) break;
            taken += n;
        }
        ASSERT_TRUE(line->output_waiting()) << kind;
        line->discard_output();
        const bool telnet = std::string(kind) == "telnet-fd:";
        EXPECT_EQ(line->output_waiting(), telnet) << kind;
        // What the peer gets: the host's share only, or (telnet) all of it.
        std::size_t got = 0;
        uint8_t buf[65536];
        // Flushes on each turn because nothing else here moves the line's queue. The loop ends
        // only when 200 ms bring no byte and the line holds none either.
        for (;;) {
            line->flush();
            pollfd p{sv[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0 && !line->output_waiting()) break;   // nothing more comes
            const ssize_t n = read(sv[0], buf, sizeof buf);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        // Telnet may add bytes of its own, such as option negotiation, hence "at least"; the plain
        // line has lost what it still held, hence "fewer".
        if (telnet)
            EXPECT_GE(got, taken) << kind;
        else
            EXPECT_LT(got, taken) << kind;
        close(sv[0]);
        close(sv[1]);
    }
}

// A connected TCP pair on the loopback: {the BBS's end, the caller's end}.
std::pair<int, int> tcp_pair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return {bbs, caller};
}

int nodelay(int fd) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    return v;
}

// Dropping DTR hangs up an inherited socket, every kind of it: shut down both
// ways, so the caller sees the end at once, but never closed, and what was
// sent before still arrives. A TCP socket runs with TCP_NODELAY while the
// line has it, and gets back what the BBS had set when the door ends.
TEST(FdLine, DroppingDtrShutsAnInheritedSocketDownButLeavesItOpen) {
    const struct {
        const char* kind;
        bool tcp;
        int bbs_nodelay;   // what the BBS set (TCP)
    } cases[] = {{"fd:", false, 0}, {"telnet-fd:", false, 0}, {"fd:", true, 0}, {"fd:", true, 1}, {"telnet-fd:", true, 0}};
    for (const auto& c : cases) {
        int sv[2];
        if (c.tcp) {
            auto [bbs, caller] = tcp_pair();
            sv[1] = bbs;
            sv[0] = caller;
            setsockopt(sv[1], IPPROTO_TCP, TCP_NODELAY, &c.bbs_nodelay, sizeof c.bbs_nodelay);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        }
        const std::string what = std::string(c.kind) + (c.tcp ? " TCP" : " socket pair");
        auto line = open_ok(c.kind + std::to_string(sv[1]));
        if (c.tcp) {
            EXPECT_EQ(nodelay(sv[1]), 1) << what;
        }
        line->set_dtr(true);
        const uint8_t x[] = {'o', 'k'};
        EXPECT_EQ(line->write(x, 2), 2u);
        line->set_dtr(false);
        EXPECT_FALSE(line->dcd()) << what;
        std::string got;
        char buf[64];
        bool ended = false;
        for (pollfd p{sv[0], POLLIN, 0}; !ended && poll(&p, 1, 5000) == 1;) {
            const ssize_t n = read(sv[0], buf, sizeof buf);
            ended = n <= 0;
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(got.ends_with("ok")) << what << ": " << got;
        EXPECT_TRUE(ended) << what << ": the caller does not see the end";
        EXPECT_TRUE(fd_is_open(sv[1])) << what;
        line.reset();   // the door ends
        EXPECT_TRUE(fd_is_open(sv[1])) << what;
        if (c.tcp) {
            EXPECT_EQ(nodelay(sv[1]), c.bbs_nodelay) << what;
        }
        close(sv[0]);
        close(sv[1]);
    }
}

// Each read on a TCP line has its acknowledgement sent at once: a caller's
// stack that holds a small write for it (Nagle) does not wait out the
// delayed acknowledgement while the door has nothing to send. An exchange
// of small writes puts the socket into delayed (interactive) mode; the
// line's read leaves it acknowledging at once.
TEST(FdLine, ATcpLinesReadIsAcknowledgedAtOnce) {
    auto [bbs, caller] = tcp_pair();
    auto line = open_ok("fd:" + std::to_string(bbs));
    const uint8_t answer[20] = {};
    char buf[64];
    uint8_t got[64];
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(line->write(answer, sizeof answer), sizeof answer);
        ASSERT_EQ(read(caller, buf, sizeof answer), static_cast<ssize_t>(sizeof answer));
        ASSERT_EQ(write(caller, buf, 20), 20);
        pollfd p{bbs, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(line->read(got, sizeof got), 20u);
        int quick = -1;
        socklen_t len = sizeof quick;
        ASSERT_EQ(getsockopt(bbs, IPPROTO_TCP, TCP_QUICKACK, &quick, &len), 0);
        EXPECT_EQ(quick, 1) << "round " << round;
    }
    line.reset();
    close(caller);
    close(bbs);
}

// A door that ends without a hang-up leaves the BBS's connection as it was.
TEST(FdLine, EndingWithoutAHangUpLeavesTheBbssConnectionAlone) {
    auto [bbs, caller] = tcp_pair();
    int sv[2] = {caller, bbs};
    auto line = open_ok("fd:" + std::to_string(sv[1]));
    line->set_dtr(true);
    EXPECT_TRUE(line->dcd());
    const uint8_t x[] = {'o', 'k'};
    EXPECT_EQ(line->write(x, 2), 2u);
    line.reset();   // the door ends
    EXPECT_TRUE(fd_is_open(sv[1]));
    EXPECT_EQ(nodelay(sv[1]), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(read(sv[0], buf, 2), 2);
    // The BBS's descriptor still carries the call both ways.
    EXPECT_EQ(write(sv[1], "b", 1), 1);
    EXPECT_EQ(read(sv[0], buf, 1), 1);
    EXPECT_EQ(write(sv[0], "c", 1), 1);
    EXPECT_EQ(read(sv[1], buf, 1), 1);
    EXPECT_EQ(buf[0], 'c');
    close(sv[0]);
    close(sv[1]);
}

TEST(FdLine, CarrierDropsWhenThePeerCloses) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = open_ok("fd:" + std::to_string(sv[1]));
    EXPECT_TRUE(line->dcd());
    close(sv[0]);
    EXPECT_TRUE(eventually([&] { return !line->dcd(); }));
    // Without carrier there is no descriptor to wait on: a closed peer keeps a socket readable,
    // and a caller polling it would never sleep.
    EXPECT_EQ(line->poll_fd(), -1);
    close(sv[1]);
}

TEST(FdLine, ADescriptorThatIsNotOpenGivesNoLineAndSaysWhy) {
    std::string error;
    EXPECT_EQ(open_line("fd:987", error, 1), nullptr);
    EXPECT_EQ(error, "descriptor 987 is not open");
}

TEST(FdLine, AnInheritedTerminalIsRawWhileOpenAndPutBackAfter) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int flags_before = fcntl(slave, F_GETFL);
    auto line = open_ok("fd:" + std::to_string(slave));
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);   // O_NONBLOCK stays off the BBS's copy
    EXPECT_TRUE(line->dcd());                         // no modem lines on a pty: a live call
    // Control characters pass untouched both ways.
    const std::vector<uint8_t> out = {3, 4, '\r', '\n', 0x7F, 0x11, 0x13, 0x1A, 0xFF, 0};
    // In the terminal's usual mode 3 and 0x1C would raise signals, '\r' would turn into '\n', and
    // 0x11 and 0x13 would be taken as flow control; none of them would reach the line.
    const std::vector<uint8_t> in = {3, 4, '\r', 0x7F, 0x1C, 0x11, 0x13, 0x15, 0x80, 0};
    FdPeer peer(master);
    Received got = exchange(*line, peer, out, in);
    EXPECT_EQ(got.at_peer, out);
    EXPECT_EQ(got.at_line, in);
    line.reset();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_TRUE(fd_is_open(slave));
    close(master);
    close(slave);
}

// Runs a child whose fd 0 and 1 are in_fd and out_fd: it opens "stdio" and
// echoes every byte back until its input ends, then exits 0 (2 when the line
// left O_NONBLOCK on its standard handles, 3 when it had no carrier at first).
pid_t start_stdio_echo(int in_fd, int out_fd, std::vector<int> close_in_child) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    // Must follow the dup2 calls, which need the originals. A child that kept the write end of its
    // own input pipe would wait for ever for the end of input.
    for (int fd : close_in_child) close(fd);
    std::string error;
    auto line = open_line("stdio", error, 1);
    if (!line) _exit(4);
    // O_NONBLOCK belongs to the open file, not to the descriptor, so setting it here would also
    // change the handles of the process that passed them on.
    if ((fcntl(0, F_GETFL) & O_NONBLOCK) || (fcntl(1, F_GETFL) & O_NONBLOCK)) _exit(2);
    if (!line->dcd()) _exit(3);
    std::vector<uint8_t> buf(8192), pending;
    for (;;) {
        std::size_t r = line->read(buf.data(), buf.size());
        pending.insert(pending.end(), buf.data(), buf.data() + r);
        std::size_t w = line->write(pending.data(), pending.size());
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(w));
        // Lost carrier alone is not enough to leave: bytes that came before the hang-up may still
        // be unread or waiting in pending.
        if (!line->dcd() && pending.empty() && r == 0) break;
        if (r == 0 && w == 0) {
            pollfd q{line->poll_fd(), POLLIN, 0};
            // With poll_fd() at -1 the count is 0 and poll is just a 1 ms pause. The short limit
            // also serves refused output, which POLLIN does not announce.
            poll(&q, q.fd >= 0 ? 1 : 0, 1);
        }
    }
    line->drain(5000);
    // _exit runs no destructors, so the line is released by hand, after the drain has given
    // accepted bytes time to leave.
    line.reset();
    _exit(0);
}

// Sends payload to the child, half-closes, and collects the echo.
std::vector<uint8_t> echo_through(int to_child, int from_child, const std::vector<uint8_t>& payload,
                                  bool half_close_socket) {
    std::vector<uint8_t> back;
    std::size_t sent = 0;
    std::vector<uint8_t> buf(65536);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent == payload.size() && !closed) {
            if (half_close_socket) shutdown(to_child, SHUT_WR);
            else close(to_child);
            closed = true;
        }
        pollfd q[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
        // Once closed, the second entry is left out, since for a pipe its number no longer belongs
        // to this function.
        poll(q, closed ? 1 : 2, 100);
        if (!closed && (q[1].revents & POLLOUT)) {
            // At most 4096 bytes, which a pipe reported as writable takes without blocking. A
            // blocked write would stop the reading of the echo, and both processes would then wait
            // on full buffers.
            ssize_t w = write(to_child, payload.data() + sent, std::min<std::size_t>(4096, payload.size() - sent));
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        // A pipe whose writers are gone and which is empty reports POLLHUP without POLLIN; the
        // read then returns 0 and ends the loop.
        if (q[0].revents & (POLLIN | POLLHUP)) {
            ssize_t r = read(from_child, buf.data(), buf.size());
            if (r <= 0) break;
            back.insert(back.end(), buf.data(), buf.data() + r);
        }
    }
    return back;
}

// The child's exit code; a child still running after 10 s is killed (a hang).
int wait_exit(pid_t pid) {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // A killed child is told apart from one that exited: SIGKILL is 9 and gives 109, while exit
    // code 2 stays 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(StdioLine, ACallerOnASocketGetsAMebibyteEchoedIntact) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = start_stdio_echo(sv[1], sv[1], {sv[0], sv[1]});
    // With this copy gone the child holds the only one, so its exit ends the input that
    // echo_through() reads.
    close(sv[1]);
    auto payload = random_bytes(MIB, 30);
    auto back = echo_through(sv[0], sv[0], payload, true);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_TRUE(back == payload) << "echoed " << back.size() << " bytes";
    close(sv[0]);
}

TEST(StdioLine, PipesCarryAMebibyteAndTheirEndDropsCarrier) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = start_stdio_echo(to_child[0], from_child[1], {to_child[0], to_child[1], from_child[0], from_child[1]});
    close(to_child[0]);
    close(from_child[1]);
    auto payload = random_bytes(MIB, 31);
    auto back = echo_through(to_child[1], from_child[0], payload, false);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_TRUE(back == payload) << "echoed " << back.size() << " bytes";
    close(from_child[0]);
}

TEST(StdioLine, AReaderThatWentAwayDoesNotKillTheDoor) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    close(from_child[0]);   // nobody will read what the door writes
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored SIGPIPE is inherited through fork and would hide the very thing under test,
        // so the default is put back first.
        signal(SIGPIPE, SIG_DFL);
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        for (int fd : {to_child[0], to_child[1], from_child[1]}) close(fd);
        std::string error;
        auto line = open_line("stdio", error, 1);
        std::vector<uint8_t> data(4096, 'x');
        line->write(data.data(), data.size());
        // The parent keeps to_child[1] open until the child has ended, so the input has not ended
        // and lost carrier can only come from the failed write.
        _exit(line->dcd() ? 1 : 0);
    }
    close(to_child[0]);
    close(from_child[1]);
    EXPECT_EQ(wait_exit(pid), 0);   // 100 + SIGPIPE if the signal had killed it
    close(to_child[1]);
}

}  // namespace
