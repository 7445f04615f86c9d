// The telnet lines against the system's telnet client on a terminal of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <sys/wait.h>

#include "line_test_util.h"
#include "machine/lines/line_socket.h"
#include "machine/lines/line_telnet.h"

namespace {

constexpr const char* TELNET_CLIENT = "/usr/bin/telnet";

// Owns a telnet process and the master side of the terminal it runs on: what the client prints is
// read from master_, and what is written there reaches it as typed keys. The object cannot be
// shared by copying, since each copy would kill and close the same things.
class TelnetClient {
public:
    explicit TelnetClient(uint16_t port) {
        std::string p = std::to_string(port);
        // The call returns in both processes: 0 in the child, whose standard streams are now the
        // new terminal, and the child's process number in the parent.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // -8: 8-bit data; -E: no escape character.
            execl(TELNET_CLIENT, "telnet", "-8", "-E", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. Leaving with _exit keeps the child from running the
            // test program's exit handlers and flushing its buffers a second time.
            _exit(127);
        }
        // Non-blocking reads let screen() stop when there is nothing more to show instead of
        // hanging.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TelnetClient() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // What the client showed on its terminal so far.
    const std::vector<uint8_t>& screen() {
        uint8_t buf[4096];
        ssize_t r;
        while ((r = read(master_, buf, sizeof buf)) > 0) screen_.insert(screen_.end(), buf, buf + r);
        return screen_;
    }
    void type(const std::vector<uint8_t>& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    void quit() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Once collected, the number may be given to another process, so the destructor must not
        // signal it.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::vector<uint8_t> screen_;
};

bool ends_with(const std::vector<uint8_t>& v, const std::vector<uint8_t>& tail) {
    // The size test comes first; without it, the subtraction could point before the start of v.
    return v.size() >= tail.size() && std::equal(tail.begin(), tail.end(), v.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

TEST(TelnetClientPeer, NegotiatesBinaryAndPassesEightBitDataBothWays) {
    if (access(TELNET_CLIENT, X_OK) != 0) GTEST_SKIP() << "no telnet client";
    std::string why;
    uint16_t port = 0;
    int listener = listen_socket("127.0.0.1", 0, port, why);
    ASSERT_GE(listener, 0) << why;
    TelnetClient client(port);
    int bbs_fd = accept(listener, nullptr, nullptr);   // as a BBS would, handing it to the door
    close(listener);
    ASSERT_GE(bbs_fd, 0);
    std::string error;
    auto line = open_line("telnet-fd:" + std::to_string(bbs_fd), error);
    ASSERT_NE(line, nullptr) << error;
    auto* telnet = dynamic_cast<TelnetLine*>(line.get());
    ASSERT_NE(telnet, nullptr);
    ASSERT_TRUE(eventually([&] {
        // Gives the line a turn in each round, so that the client's answers are taken in and the
        // codec's state can move.
        line->available();
        return telnet->codec().binary_in() && telnet->codec().binary_out() && telnet->codec().will_echo();
    }));
    // Every byte but LF (the client's terminal turns LF into CR LF).
    std::vector<uint8_t> shown;
    // Three rounds of 255 values make 765 bytes.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            if (b != '\n') shown.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(line->write(shown.data(), shown.size()), shown.size());
    // Only the tail is compared, because the client prints its own connection messages before the
    // data.
    EXPECT_TRUE(eventually([&] { return ends_with(client.screen(), shown); })) << client.screen().size();
    // Keys a terminal passes as they are: printable, and every 8-bit byte with 0xFF.
    std::vector<uint8_t> keys;
    // This gives 95 printable keys, and the next loop adds 128 more, 223 in all. Control keys are
    // left out because the terminal can act on them instead of passing them on.
    for (int b = 0x20; b < 0x7F; ++b) keys.push_back(static_cast<uint8_t>(b));
    for (int b = 0x80; b < 0x100; ++b) keys.push_back(static_cast<uint8_t>(b));
    client.type(keys);
    std::vector<uint8_t> got;
    EXPECT_TRUE(eventually([&] {
        uint8_t buf[1024];
        // A read may return part of the keys or none, so the pieces are gathered until the count
        // is reached.
        std::size_t r = line->read(buf, sizeof buf);
        got.insert(got.end(), buf, buf + r);
        return got.size() >= keys.size();
    }));
    EXPECT_EQ(got, keys);
    client.quit();
    EXPECT_TRUE(eventually([&] { return !line->dcd(); }));
    // The line goes before its descriptor is closed, so it does not outlive the socket it was
    // given.
    line.reset();
    close(bbs_fd);
}

}  // namespace
