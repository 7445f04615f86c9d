#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include "line_test_util.h"
#include "machine/com/com_ports.h"
#include "machine/com/ports.h"
#include "machine/core/machine.h"
#include "machine/lines/line_tty.h"

namespace {

// A pseudo-terminal standing in for a serial device: the line opens the
// slave by path, the test is the far end on the master.
struct FakeSerial {
    FakeSerial() {
        char name[128];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~FakeSerial() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    termios mode() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    int master = -1, slave = -1;
    std::string path;
};

std::unique_ptr<Line> open_ok(const std::string& setting) {
    std::string error;
    auto line = open_line(setting, error, 1);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

TEST(TtyLine, IsRawWithCarrierCountingAndMovesAMebibyteBothWays) {
    FakeSerial dev;
    termios before = dev.mode();
    auto line = open_ok("tty:" + dev.path);
    termios t = dev.mode();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_cflag & (CLOCAL | HUPCL | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(line->dcd());   // a pty has no modem lines: carrier is assumed
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dsr());
    EXPECT_FALSE(line->ri());
    line->set_dtr(false);       // unsupported on a pty: no harm, and no hang-up
    line->set_rts(false);
    line->send_break(100);
    EXPECT_TRUE(line->dcd());
    FdPeer peer(dev.master);
    auto out = random_bytes(MIB, 50), in = random_bytes(MIB, 51);
    Received got = exchange(*line, peer, out, in);
    EXPECT_TRUE(got.at_peer == out);
    EXPECT_TRUE(got.at_line == in);
    line.reset();
    termios after = dev.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

struct FramingCase {
    uint32_t bps;
    char parity;
    int data_bits, stop_bits;
    speed_t speed;
    tcflag_t cflag;   // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB bits expected
};

TEST(TtyLine, FramingPicksTheNearestStandardRateParityDataAndStopBits) {
    const FramingCase cases[] = {
        {2400, 'E', 7, 1, B2400, CS7 | PARENB},
        {9600, 'N', 8, 1, B9600, CS8},
        {19200, 'O', 8, 2, B19200, CS8 | PARENB | PARODD | CSTOPB},
        {33600, 'N', 8, 1, B38400, CS8},
        {115201, 'N', 8, 1, B115200, CS8},
        {14400, 'M', 7, 1, B9600, CS7 | PARENB | PARODD | CMSPAR},   // a tie goes down
        {300, 'S', 5, 1, B300, CS5 | PARENB | CMSPAR},
        {1, 'N', 6, 1, B50, CS6},
    };
    for (const auto& c : cases) {
        termios t{};
        t.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CREAD;   // all must be replaced
        apply_framing(t, c.bps, c.parity, c.data_bits, c.stop_bits);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.bps;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.bps;
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << c.bps << c.parity;
        EXPECT_TRUE(t.c_cflag & CREAD);
    }
}

TEST(TtyLine, SetSpeedReachesTheDevice) {
    FakeSerial dev;
    auto line = open_ok("tty:" + dev.path);
    line->set_speed(2400, 'N', 8, 2);
    termios t = dev.mode();
    EXPECT_EQ(cfgetospeed(&t), B2400);   // (a pty keeps 8 bits without parity itself)
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    line->set_speed(0, 'N', 8, 1);       // no rate: the speed stays
    t = dev.mode();
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST(TtyLine, TheChipsFirstProgrammingReachesTheDevice) {
    // The device was left at 9600 bit/s with two stop bits; the door programs
    // the chip for 115200 8N1, the chip's own start values, and then 8N2.
    FakeSerial dev;
    termios t = dev.mode();
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CSTOPB;
    ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &t), 0);
    Machine m;
    set_com_line(1, open_ok("tty:" + dev.path));
    com_ports_refresh();
    outb(0x3FB, 0x80);
    outb(0x3F8, 1);
    outb(0x3F9, 0);
    outb(0x3FB, 0x03);
    t = dev.mode();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    outb(0x3FB, 0x07);
    EXPECT_TRUE(dev.mode().c_cflag & CSTOPB);
    set_com_line(1, nullptr);
}

// The chip starts with the rate and framing the host left the device at
// (divisor 115200 / rate, at least 1): a driver that reads and writes back
// the divisor and line control changes nothing, a value it programs
// differently reaches the device, and at the end the device is as found.
TEST(TtyLine, TheChipShowsTheDevicesRateAndFramingUntilTheDoorProgramsIt) {
    const struct {
        speed_t speed;
        bool two_stop_bits;
        uint16_t divisor;
        uint8_t lcr;
    } cases[] = {{B1200, true, 96, 0x07}, {B38400, false, 3, 0x03}, {B230400, false, 1, 0x03}};
    for (const auto& c : cases) {
        FakeSerial dev;
        termios t = dev.mode();
        cfsetispeed(&t, c.speed);
        cfsetospeed(&t, c.speed);
        if (c.two_stop_bits) t.c_cflag |= CSTOPB;
        ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &t), 0);
        const termios before = dev.mode();
        {
            Machine m;
            set_com_line(1, open_ok("tty:" + dev.path));
            com_ports_refresh();
            const uint8_t lcr = inb(0x3FB);
            EXPECT_EQ(lcr, c.lcr) << c.divisor;
            outb(0x3FB, lcr | 0x80);
            const uint16_t divisor = static_cast<uint16_t>(inb(0x3F8) | inb(0x3F9) << 8);
            EXPECT_EQ(divisor, c.divisor);
            outb(0x3F8, static_cast<uint8_t>(divisor & 0xFF));
            outb(0x3F9, static_cast<uint8_t>(divisor >> 8));
            outb(0x3FB, lcr);
            EXPECT_EQ(cfgetospeed(&(t = dev.mode())), c.speed) << c.divisor << ": written back unchanged";
            EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits) << c.divisor;
            outb(0x3FB, 0x80);
            outb(0x3F8, 12);
            outb(0x3F9, 0);
            outb(0x3FB, 0x03);
            EXPECT_EQ(cfgetospeed(&(t = dev.mode())), B9600) << c.divisor << ": the door's own programming";
            set_com_line(1, nullptr);
        }
        t = dev.mode();
        EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before)) << c.divisor << ": as found at the end";
        EXPECT_EQ(t.c_cflag & ~HUPCL, before.c_cflag & ~HUPCL) << c.divisor;
    }
}

// A device faster than the chip can show (divisor 1) keeps its rate when the
// door programs only the framing: two stop bits reach it, 115200 does not.
TEST(TtyLine, FramingProgrammedAloneLeavesAFasterDevicesRate) {
    FakeSerial dev;
    termios t = dev.mode();
    cfsetispeed(&t, B230400);
    cfsetospeed(&t, B230400);
    t.c_cflag &= ~CSTOPB;
    ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &t), 0);
    Machine m;
    set_com_line(1, open_ok("tty:" + dev.path));
    com_ports_refresh();
    outb(0x3FB, 0x07);   // 8N2, the divisor as the chip showed it
    t = dev.mode();
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), B230400);
    outb(0x3FB, 0x80);   // the divisor written back unchanged, then 8N1
    outb(0x3F8, 1);
    outb(0x3F9, 0);
    outb(0x3FB, 0x03);
    t = dev.mode();
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), B230400);
    outb(0x3FB, 0x80);   // another divisor is the door's own rate
    outb(0x3F8, 2);
    outb(0x3FB, 0x03);
    EXPECT_EQ(cfgetospeed(&(t = dev.mode())), B57600);
    outb(0x3FB, 0x80);   // and divisor 1 is then 115200
    outb(0x3F8, 1);
    outb(0x3FB, 0x03);
    EXPECT_EQ(cfgetospeed(&(t = dev.mode())), B115200);
    set_com_line(1, nullptr);
}

TEST(TtyLine, ClosingWithDtrUpDoesNotHangUp) {
    // HUPCL would drop DTR at the last close: it stays off while the door
    // leaves DTR up, and comes back as it was when the door hung up itself.
    for (bool door_hangs_up : {false, true}) {
        FakeSerial dev;
        termios before = dev.mode();
        before.c_cflag |= HUPCL;
        ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &before), 0);
        before = dev.mode();
        auto line = open_ok("tty:" + dev.path);
        EXPECT_FALSE(dev.mode().c_cflag & HUPCL);
        if (door_hangs_up) line->set_dtr(false);
        line.reset();
        termios after = dev.mode();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << door_hangs_up;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << door_hangs_up;
        EXPECT_EQ(after.c_cflag & ~HUPCL, before.c_cflag & ~HUPCL) << door_hangs_up;
        EXPECT_EQ((after.c_cflag & HUPCL) != 0, door_hangs_up) << door_hangs_up;
    }
}

TEST(TtyLine, NearestStandardRate) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 50},         {110, 110},         {1200, 1200},
                                                   {2000, 1800},    {3000, 2400},       {7200, 4800},
                                                   {28800, 19200},  {30000, 38400},     {100000, 115200},
                                                   {4000000, 4000000}, {9000000, 4000000}};
    for (auto [in, out] : cases) EXPECT_EQ(nearest_standard_rate(in), out) << in;
}

TEST(TtyLine, CarrierDropsWhenTheDeviceHangsUp) {
    FakeSerial dev;
    auto line = open_ok("tty:" + dev.path);
    EXPECT_TRUE(line->dcd());
    close(dev.master);
    dev.master = -1;
    EXPECT_TRUE(eventually([&] {
        uint8_t b;
        line->read(&b, 1);
        return !line->dcd();
    }));
    EXPECT_EQ(line->poll_fd(), -1);
}

TEST(TtyLine, AMissingDeviceOrANonTerminalGivesNoLineAndSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"tty:/dev/does-not-exist-korven", "cannot open /dev/does-not-exist-korven: No such file or directory"},
        {"tty:/dev/null", "/dev/null is not a terminal"},
    };
    for (const auto& [setting, why] : cases) {
        std::string error;
        EXPECT_EQ(open_line(setting, error, 1), nullptr) << setting;
        EXPECT_EQ(error, why) << setting;
    }
}

}  // namespace
