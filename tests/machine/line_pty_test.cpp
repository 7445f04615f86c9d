/*
 * Tests a pseudo-terminal line from the terminal's side. Each test opens the line without waiting
 * for a terminal program, takes the slave's path from the message printed on stderr, and opens
 * that path itself to play the terminal. Carrier follows whether the slave is open, so the tests
 * open and close it and retry until dcd() agrees. The blocking wait is called separately, on a
 * second thread and with SIGTERM arriving.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <termios.h>

#include <atomic>
#include <thread>

#include "line_test_util.h"
#include "machine/lines/line_pty.h"

namespace {

// A pty line opened without waiting for a terminal program.
struct PtyUnderTest {
    PtyUnderTest() {
        // The slave's path is known only from what opening the line prints, so the capture has to
        // begin before open_pty_line.
        testing::internal::CaptureStderr();
        std::string why;
        line = open_pty_line(2, "pty", why, false);
        message = testing::internal::GetCapturedStderr();
        EXPECT_NE(line, nullptr);
        std::smatch m;
        // The whole message must match, so extra output or another port than COM2 leaves path
        // empty; each test asserts on that first and shows the message.
        if (std::regex_match(message, m, std::regex("korven: COM2 is on (/dev/pts/[0-9]+)\n"))) path = m[1];
    }
    // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
    int open_slave() const { return ::open(path.c_str(), O_RDWR | O_NOCTTY); }
    std::unique_ptr<Line> line;
    std::string message, path;
};

TEST(PtyLine, SaysWhereItIsAndHasCarrierOnlyWhileATerminalIsOpen) {
    PtyUnderTest p;
    ASSERT_FALSE(p.path.empty()) << p.message;
    EXPECT_FALSE(p.line->dcd());
    EXPECT_EQ(p.line->poll_fd(), -1);
    uint8_t x = 'x';
    EXPECT_EQ(p.line->write(&x, 1), 1u);   // nobody there: gone
    int slave = p.open_slave();
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(eventually([&] { return p.line->dcd(); }));
    EXPECT_GE(p.line->poll_fd(), 0);
    close(slave);
    EXPECT_TRUE(eventually([&] { return !p.line->dcd(); }));
    EXPECT_EQ(p.line->poll_fd(), -1);
    // A terminal program may come back.
    slave = p.open_slave();
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(eventually([&] { return p.line->dcd(); }));
    uint8_t b = 0;
    pollfd q{slave, POLLIN, 0};
    EXPECT_EQ(poll(&q, 1, 0), 0);   // the byte written while nobody was there did not wait for it
    EXPECT_EQ(p.line->write(&x, 1), 1u);
    EXPECT_EQ(read(slave, &b, 1), 1);
    EXPECT_EQ(b, 'x');
    close(slave);
}

TEST(PtyLine, ATerminalProgramMovesAMebibyteBothWaysRaw) {
    PtyUnderTest p;
    ASSERT_FALSE(p.path.empty()) << p.message;
    int slave = p.open_slave();
    ASSERT_GE(slave, 0);
    termios t{};
    // The test sets no modes of its own: the slave must already be raw, or echo and newline
    // translation would alter the random bytes.
    tcgetattr(slave, &t);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(eventually([&] { return p.line->dcd(); }));
    FdPeer peer(slave);
    auto out = random_bytes(MIB, 60), in = random_bytes(MIB, 61);
    Received got = exchange(*p.line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out);
    EXPECT_TRUE(got.at_line == in);
    close(slave);
}

TEST(PtyLine, TheWaitForATerminalProgramEndsWhenOneOpensTheSlave) {
    PtyUnderTest p;
    ASSERT_FALSE(p.path.empty()) << p.message;
    auto* pty = static_cast<PtyLine*>(p.line.get());
    std::atomic<int> result{-1};
    // The slave may be opened before or after this thread starts to wait; the result must be true
    // either way.
    std::thread waiter([&] { result = pty->wait_for_terminal() ? 1 : 0; });
    int slave = p.open_slave();
    ASSERT_GE(slave, 0);
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(p.line->dcd());
    // One already there: no wait at all.
    EXPECT_TRUE(pty->wait_for_terminal());
    close(slave);
}

TEST(PtyLine, SigtermEndsTheWaitForATerminalProgram) {
    PtyUnderTest p;
    ASSERT_FALSE(p.path.empty()) << p.message;
    // Starts as true, so only a wait that returned false can pass the check below.
    bool there = true;
    while_sigterm_arrives([&] { there = static_cast<PtyLine*>(p.line.get())->wait_for_terminal(); });
    EXPECT_FALSE(there);
    EXPECT_FALSE(p.line->dcd());
}

}  // namespace
