/*
 * Checks how the text of a line setting becomes a line, first through the parser alone and then
 * through the VEXLOR_COMn variables that com_line reads. The parser tests are tables of accepted
 * and rejected texts. The ComLineTest cases set a variable, make a Machine and ask for the port's
 * line, in that order, because a machine reads a port's setting once and keeps the line. Socket
 * pairs stand for an inherited connection, whose descriptor has to stay open when the machine
 * goes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "line_test_util.h"
#include "machine/com/ports.h"
#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/lines/line_loopback.h"
#include "machine/lines/line_setting.h"
#include "machine/core/settings.h"

namespace {

struct GoodSpec {
    const char* text;
    LineKind kind;
    bool telnet;
    int fd;
    const char* host;
    int port;
    const char* path;
    // Rows that end before these members get 0 for both, the value the parser leaves when an
    // option is not given.
    int irq = 0, base = 0;   // the port options after the line
};

TEST(LineSetting, ParsesEveryKind) {
    // A descriptor of -1 marks the kinds that carry none, which keeps fd:0 distinct from them.
    // Brackets around an IPv6 address are removed, so [::1]:23 gives host ::1 and port 23. A base
    // may be hexadecimal or decimal: 744 is 0x2E8. The two options come in either order, and a
    // colon inside a tty path stays part of the path.
    const GoodSpec cases[] = {
        {"stdio", LINE_STDIO, false, -1, "", 0, ""},
        {"fd:5", LINE_FD, false, 5, "", 0, ""},
        {"fd:0", LINE_FD, false, 0, "", 0, ""},
        {"telnet-fd:12", LINE_FD, true, 12, "", 0, ""},
        {"listen:127.0.0.1:2323", LINE_LISTEN, false, -1, "127.0.0.1", 2323, ""},
        {"listen:0.0.0.0:0", LINE_LISTEN, false, -1, "0.0.0.0", 0, ""},
        {"listen:[::1]:23", LINE_LISTEN, false, -1, "::1", 23, ""},
        {"telnet-listen:*:65535", LINE_LISTEN, true, -1, "*", 65535, ""},
        {"tcp:bbs.example:23", LINE_TCP, false, -1, "bbs.example", 23, ""},
        {"telnet:localhost:2323", LINE_TCP, true, -1, "localhost", 2323, ""},
        {"tty:/dev/ttyS0", LINE_TTY, false, -1, "", 0, "/dev/ttyS0"},
        {"tty:/dev/serial/by-id/usb-x:y", LINE_TTY, false, -1, "", 0, "/dev/serial/by-id/usb-x:y"},
        {"pty", LINE_PTY, false, -1, "", 0, ""},
        {"listen:127.0.0.1:2323,irq=5,base=0x2e8", LINE_LISTEN, false, -1, "127.0.0.1", 2323, "", 5, 0x2E8},
        {"fd:5,base=0x2F8", LINE_FD, false, 5, "", 0, "", 0, 0x2F8},
        {"telnet-fd:5,irq=10", LINE_FD, true, 5, "", 0, "", 10, 0},
        {"tty:/dev/ttyS1,base=744,irq=3", LINE_TTY, false, -1, "", 0, "/dev/ttyS1", 3, 744},
        {"stdio,irq=15", LINE_STDIO, false, -1, "", 0, "", 15, 0},
        {"telnet:[::1]:23,irq=2,base=0xFFF8", LINE_TCP, true, -1, "::1", 23, "", 2, 0xFFF8},
    };
    for (const auto& c : cases) {
        LineSetting s;
        ASSERT_TRUE(parse_line_setting(c.text, s)) << c.text;
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.telnet, c.telnet) << c.text;
        EXPECT_EQ(s.fd, c.fd) << c.text;
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.path, c.path) << c.text;
        EXPECT_EQ(s.irq, c.irq) << c.text;
        EXPECT_EQ(s.base, c.base) << c.text;
    }
}

TEST(LineSetting, RejectsBadPortOptions) {
    // The numbers sit just past the accepted ones: irq 1 and 16 surround the range 2 to 15, 0x2e9
    // is one above a valid base, and 0x10000 no longer fits in 16 bits. An explicit irq=0 is
    // refused too, as 0 is what the parser stores for an absent option. A repeated option, an
    // upper-case name and a trailing comma are also errors.
    const char* bad[] = {
        "fd:5,",          "fd:5,irq=",       "fd:5,irq=1",       "fd:5,irq=16",      "fd:5,irq=0",
        "fd:5,irq=x",     "fd:5,base=0x2e9", "fd:5,base=0xF8",   "fd:5,base=0x10000", "fd:5,base=0x",
        "fd:5,irq=5,irq=4", "fd:5,speed=9600", "fd:5,IRQ=5",     "fd:5,irq=5,",      "bogus,irq=5",
    };
    for (const char* text : bad) {
        LineSetting s;
        EXPECT_FALSE(parse_line_setting(text, s)) << "'" << text << "'";
        std::string error;
        // The same text goes through open_line as well, which must report the error to its caller
        // and return null without opening anything.
        EXPECT_EQ(open_line(text, error, 1), nullptr) << text;
        EXPECT_NE(error.find("irq=N (2-15)"), std::string::npos) << text << ": " << error;
    }
}

TEST(LineSetting, RejectsBadValues) {
    // Port 0 is refused for tcp although listen accepts it, since a connection needs a real port
    // while a listener can be given a free one. The telnet- prefix belongs to fd and listen;
    // telnet over tcp is spelled telnet:HOST:PORT, so telnet-tcp is unknown.
    const char* bad[] = {
        "",          "std",        "stdio ",          "STDIO",           "fd:",          "fd:-1",
        "fd:x",      "fd:3x",      "fd:99999999999",  "listen:",         "listen:2323",  "listen:host:",
        "listen::23", "listen:h:65536", "listen:h:-1", "tcp:h:0",         "tcp:h",        "tcp::23",
        "telnet:h",  "telnet-stdio", "telnet-pty",    "telnet-tty:/dev/x", "telnet-tcp:h:1", "tty:",
        "pty:1",     "com1",       "listen:[::1:23",
    };
    for (const char* text : bad) {
        LineSetting s;
        EXPECT_FALSE(parse_line_setting(text, s)) << "'" << text << "'";
        std::string error;
        EXPECT_EQ(open_line(text, error, 1), nullptr) << text;
        // Without port options the message is exactly the list of accepted forms; in the option
        // test above it is only searched for the irq text.
        EXPECT_EQ(error, LINE_SETTING_ACCEPTS) << text;
    }
}

class ComLineTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The environment belongs to the whole process, so a variable left set would reach the
        // machines of later tests.
        for (int n = 1; n <= 8; ++n) unsetenv(("VEXLOR_COM" + std::to_string(n)).c_str());
    }
};

TEST_F(ComLineTest, ABadSettingStopsStartUpNamingTheVariableAndWhatItAccepts) {
    setenv("VEXLOR_COM3", "serial:9600", 1);
    // The statement runs in a child process, so its exit does not end the test program. The
    // machine is made inside it for the same reason: nothing of it is left in the parent.
    EXPECT_EXIT(
        {
            Machine m;
            com_line(3);
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE),
        "^korven: VEXLOR_COM3=serial:9600: accepts stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT, "
        "telnet-fd:N, telnet-listen:ADDR:PORT, telnet:HOST:PORT, tty:/dev/\\.\\.\\., pty\n$");
}

TEST_F(ComLineTest, UnsetPortsHaveNoLineAndOutOfRangeNumbersNone) {
    Machine m;
    EXPECT_EQ(com_line(1), nullptr);
    // 0 and 9 are the numbers next to the valid range 1 to 8 and give null instead of an exit.
    EXPECT_EQ(com_line(0), nullptr);
    EXPECT_EQ(com_line(9), nullptr);
}

TEST_F(ComLineTest, OpensTheSettingOnceAndEachMachineHasItsOwn) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The variable must be in place before the first com_line(2), which is when it is read.
    setenv("VEXLOR_COM2", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    Line* first = nullptr;
    {
        Machine m;
        first = com_line(2);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(com_line(2), first);
        EXPECT_EQ(first->describe(), "fd:" + std::to_string(sv[1]));
        const uint8_t hello[] = {'h', 'i'};
        EXPECT_EQ(first->write(hello, 2), 2u);
        uint8_t got[2] = {};
        EXPECT_EQ(read(sv[0], got, 2), 2);
        EXPECT_EQ(got[1], 'i');
        setenv("VEXLOR_COM2", "bogus", 1);   // read once: a later change is not seen
        EXPECT_EQ(com_line(2), first);
    }
    {
        // The second machine has no line yet and reads the variable afresh, so it meets the value
        // the first one ignored. That shows the line is kept per machine and not per process.
        Machine m;
        EXPECT_EXIT(com_line(2), ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_COM2=bogus");
    }
    EXPECT_TRUE(fd_is_open(sv[1]));   // inherited: the machine never closed it
    close(sv[0]);
    close(sv[1]);
}

TEST_F(ComLineTest, AnIdleSleepEndsWhenTheCallerTypesToTheChipOfTheLine) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("VEXLOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    SteppedClock clock;
    clock.set_idle_to_deadline(true);   // how far it moves is how long an idle call slept
    {
        Machine m;
        set_clock_source(&clock);
        // The UART of COM1 opens the line at its first access; its receiver on.
        outb(0x21, inb(0x21) & ~0x10);
        // On a PC UART this enables the received-data interrupt; the line before unmasked IRQ 4 at
        // the interrupt controller.
        outb(0x3F9, 0x01);
        // Sets DTR, RTS and OUT2; on a PC, OUT2 lets the UART's interrupt through to the
        // controller.
        outb(0x3FC, 0x0B);
        ASSERT_NE(com_line(1), nullptr);
        machine_idle(0);
        // The key is in the socket before the long idle call begins, so a clock that moved would
        // mean the sleep missed it.
        ASSERT_EQ(write(sv[0], "k", 1), 1);
        const int64_t start = clock.monotonic_ms();
        machine_idle(20000);
        EXPECT_EQ(clock.monotonic_ms(), start) << "the waiting key ends the sleep at once";
        // Bit 0 of the line status register says a received byte is waiting, and the next read
        // takes it.
        EXPECT_EQ(inb(0x3FD) & 0x01, 0x01);
        EXPECT_EQ(inb(0x3F8), 'k');
        // The clock is a local of this test, so its pointer is taken back before it goes out of
        // scope.
        set_clock_source(nullptr);
    }
    close(sv[0]);
    close(sv[1]);
}

TEST_F(ComLineTest, ATestLineTakesThePlaceOfTheSetting) {
    // Reading this value would end the process, so reaching the end of the test proves that it was
    // not read.
    setenv("VEXLOR_COM1", "bogus", 1);
    Machine m;
    auto [a, b] = loopback_pair();
    // The address is noted first because the move below hands the ownership over.
    Line* raw = a.get();
    set_com_line(1, std::move(a));
    EXPECT_EQ(com_line(1), raw);
    set_com_line(1, nullptr);
    // Null is a setting of its own here: the port is left without a line and does not fall back to
    // the variable.
    EXPECT_EQ(com_line(1), nullptr);
}

TEST_F(ComLineTest, ClosingAtExitLetsOutputLeaveAndClosesWhatTheLineOwns) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("VEXLOR_COM4", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    Machine m;
    Line* line = com_line(4);
    ASSERT_NE(line, nullptr);
    close_com_lines();
    // The pointer from before the close is still used, so closing must leave the Line object
    // itself alive until the machine goes.
    EXPECT_FALSE(line->dcd());
    const uint8_t x = 'x';
    EXPECT_EQ(line->write(&x, 1), 1u);   // goes nowhere, harms nothing
    EXPECT_TRUE(fd_is_open(sv[1]));
    // An open descriptor alone would not reveal a socket that had been shut down; a send from the
    // other end does.
    EXPECT_EQ(send(sv[0], &x, 1, MSG_DONTWAIT), 1);   // the BBS's connection is still there
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
