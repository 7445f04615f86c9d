/*
 * Checks the I/O port bus from the program's side: accesses go through inb, outb, inw and outw,
 * and the tests look at what a mapped device, the interrupt controller or a COM chip made of them.
 * The first tests map a recording device by hand; the later ones give COM ports a line, through
 * set_com_line() or a VEXLOR_COM environment variable, and probe for the chip at its base address
 * plus 7. Environment settings are in place before the inner Machine that picks them up is built,
 * and that Machine is gone before the setting is removed and the descriptors are closed.
 */
#include "machine/com/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/com/pic.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/lines/line.h"
#include "support/machine_fixture.h"

namespace {

// Remembers every access with the full port number; reads give port's low byte + 1.
class RecordingDevice : public PortDevice {
public:
    std::vector<std::pair<uint16_t, int>> accesses;   // (port, value written or -1 for a read)
    uint8_t port_in(uint16_t port) override {
        accesses.emplace_back(port, -1);
        return static_cast<uint8_t>((port & 0xFF) + 1);
    }
    void port_out(uint16_t port, uint8_t value) override { accesses.emplace_back(port, value); }
};

using PortsTest = MachineTest;

TEST_F(PortsTest, UnmappedPortsReadFFAndIgnoreWrites) {
    // Some of these are COM addresses (0x3F8, 0x2F8, 0x4220): with no line configured, no chip
    // answers there either.
    for (uint16_t port : {0x3F8, 0x2F8, 0x3FF, 0x300, 0x4220, 0xFFFF}) {
        outb(port, 0x12);
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(inw(0x300), 0xFFFF);
}

TEST_F(PortsTest, MappedDeviceSeesFullPortNumbersOnlyInItsRange) {
    RecordingDevice dev;
    // Four ports from 0x310, so 0x313 is the last one inside and 0x30F and 0x314 are its outer
    // neighbours.
    map_ports(0x310, 4, &dev);
    EXPECT_EQ(inb(0x310), 0x11);
    outb(0x313, 0x5A);
    EXPECT_EQ(inb(0x314), 0xFF);   // one past the range
    EXPECT_EQ(inb(0x30F), 0xFF);
    outb(0x314, 1);
    // Two entries only: the accesses to 0x314 and 0x30F never reached the device.
    ASSERT_EQ(dev.accesses.size(), 2u);
    EXPECT_EQ(dev.accesses[0], std::make_pair(uint16_t{0x310}, -1));
    EXPECT_EQ(dev.accesses[1], std::make_pair(uint16_t{0x313}, 0x5A));
    // The bus holds a plain pointer to dev, a local that is destroyed before the fixture, so it
    // has to be unmapped first.
    unmap_ports(&dev);
    EXPECT_EQ(inb(0x310), 0xFF);
    EXPECT_EQ(port_device(0x311), nullptr);
}

TEST_F(PortsTest, WordAccessIsLowByteFirst) {
    RecordingDevice dev;
    map_ports(0x1F0, 2, &dev);
    // Port 0x1F0 reads F0h + 1 = F1h and becomes the low byte; port 0x1F1 reads F1h + 1 = F2h and
    // becomes the high byte.
    EXPECT_EQ(inw(0x1F0), 0xF2F1);
    outw(0x1F0, 0xBEEF);
    // The word read left entries 0 and 1, so the word write starts at entry 2.
    ASSERT_EQ(dev.accesses.size(), 4u);
    EXPECT_EQ(dev.accesses[2], std::make_pair(uint16_t{0x1F0}, 0xEF));
    EXPECT_EQ(dev.accesses[3], std::make_pair(uint16_t{0x1F1}, 0xBE));
    unmap_ports(&dev);
}

TEST_F(PortsTest, EveryAccessIsAMachineEntryThatTakesPendingInterruptsFirst) {
    RecordingDevice dev;
    map_ports(0x320, 1, &dev);
    int entries = 0;
    set_entry_hook([&] { ++entries; });
    inb(0x320);
    outb(0x320, 1);
    // Nothing is mapped at 0x999, yet the access counts as an entry too.
    inb(0x999);
    EXPECT_EQ(entries, 3);

    // A request raised before an access is served before the device sees it.
    std::vector<std::string> order;
    set_vector(0x0D, register_handler([&](Regs&) {
                   order.push_back("isr");
                   // Without this EOI level 5 would stay in service and hold back further requests
                   // at its level and below.
                   outb(0x20, 0x20);
               }));
    set_entry_hook(nullptr);
    outb(0x21, 0x00);   // unmask everything on the master
    machine_part<Pic>().set_irq_level(5, true);
    dev.accesses.clear();
    // Installed only after the setup, so that the unmasking write above leaves no entry in order.
    set_entry_hook([&] { order.push_back("entry"); });
    inb(0x320);
    // The hook refers to a local of this test and must not outlive it.
    set_entry_hook(nullptr);
    // At least two, not exactly two: the handler's own EOI write is a port access and may add
    // another entry.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "entry");
    EXPECT_EQ(order[1], "isr");
    EXPECT_EQ(dev.accesses.size(), 1u);
    machine_part<Pic>().set_irq_level(5, false);
    unmap_ports(&dev);
}

TEST_F(PortsTest, ComPortsAnswerOnlyWhereALineIsConfigured) {
    auto [com1, far1] = loopback_pair();
    auto [com3, far3] = loopback_pair();
    set_com_line(1, std::move(com1));
    set_com_line(3, std::move(com3));
    com_ports_refresh();
    // The scratch register holds what was written where a chip answers.
    const struct {
        uint16_t base;
        bool present;
    } cases[] = {{0x3F8, true}, {0x2F8, false}, {0x3E8, true}, {0x2E8, false},
                 {0x4220, false}, {0x3220, false}};
    for (auto& c : cases) {
        outb(c.base + 7, 0x5A);
        EXPECT_EQ(inb(c.base + 7), c.present ? 0x5A : 0xFF) << std::hex << c.base;
    }
    // The BIOS data area has one word for each port. A missing port leaves a zero in its own slot
    // and the later ones do not move up, so COM3 stays in the third word.
    EXPECT_EQ(peekw(0x40, 0x0000), 0x3F8);
    EXPECT_EQ(peekw(0x40, 0x0002), 0x0000);
    EXPECT_EQ(peekw(0x40, 0x0004), 0x3E8);
    EXPECT_EQ(peekw(0x40, 0x0006), 0x0000);
    ASSERT_NE(com_uart(1), nullptr);
    EXPECT_EQ(com_uart(1)->irq(), 4);
    EXPECT_EQ(com_uart(2), nullptr);
    EXPECT_EQ(com_uart(3)->irq(), 4);
}

TEST_F(PortsTest, HigherComPortsSitAtTheirTableAddresses) {
    // Keeps the far ends alive after the loop pass that made them.
    std::vector<std::unique_ptr<Line>> far;
    for (int n = 5; n <= 8; ++n) {
        auto [near_end, far_end] = loopback_pair();
        set_com_line(n, std::move(near_end));
        far.push_back(std::move(far_end));
    }
    com_ports_refresh();
    const uint16_t bases[] = {0x4220, 0x4228, 0x5220, 0x5228};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(com_uart(5 + i), nullptr);
        EXPECT_EQ(com_uart(5 + i)->base(), bases[i]);
        EXPECT_EQ(com_uart(5 + i)->irq(), 3);
        outb(bases[i] + 7, static_cast<uint8_t>(i + 1));
        EXPECT_EQ(inb(bases[i] + 7), i + 1);
    }
}

TEST_F(PortsTest, AConfiguredLineOpensWhenItsChipIsFirstUsed) {
    // A caller's line that connects out: whether it was opened shows at the listener.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    // The bind asked for port 0, which lets the kernel choose a free one; the setting needs the
    // number it chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv("VEXLOR_COM2", setting.c_str(), 1);
    auto connected = [&] {
        // A listener polls readable once a connection is queued, so no accept is needed. The zero
        // timeout means the connection must already be there when this is called.
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    {
        Machine m;
        inb(0x21);   // the bus and its COM ports
        ASSERT_NE(com_uart(2), nullptr);
        EXPECT_EQ(peekw(0x40, 0x0002), 0x2F8);
        EXPECT_FALSE(com_uart(2)->attached());
        // Neither an access to another COM port's address nor a bare machine entry may open COM2's
        // line.
        inb(0x3F8 + 7);
        machine_entry();
        EXPECT_FALSE(connected());   // nothing opened it yet
        outb(0x2F8 + 7, 0x5A);
        EXPECT_TRUE(com_uart(2)->attached());
        EXPECT_TRUE(connected());
        EXPECT_EQ(inb(0x2F8 + 7), 0x5A);
    }
    unsetenv("VEXLOR_COM2");
    close(listener);
}

TEST_F(PortsTest, TheLineSettingPutsTheChipAtItsAddressAndIrq) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A part left out of the setting keeps COM1's standard value: irq=10 alone stays at 0x3F8,
    // base=0x3e8 alone stays on IRQ 4.
    const struct {
        std::string setting;
        uint16_t base;
        uint8_t irq;
    } cases[] = {
        {"fd:" + std::to_string(sv[1]) + ",irq=5,base=0x2e8", 0x2E8, 5},
        {"fd:" + std::to_string(sv[1]) + ",irq=10", 0x3F8, 10},
        {"fd:" + std::to_string(sv[1]) + ",base=0x3e8", 0x3E8, 4},
        {"fd:" + std::to_string(sv[1]), 0x3F8, 4},
    };
    for (const auto& c : cases) {
        setenv("VEXLOR_COM1", c.setting.c_str(), 1);
        Machine m;
        ASSERT_NE(com_uart(1), nullptr) << c.setting;
        EXPECT_EQ(com_uart(1)->base(), c.base) << c.setting;
        EXPECT_EQ(com_uart(1)->irq(), c.irq) << c.setting;
        outb(c.base + 7, 0x5A);
        EXPECT_EQ(inb(c.base + 7), 0x5A) << c.setting;
        if (c.base != 0x3F8) {
            EXPECT_EQ(inb(0x3F8 + 7), 0xFF) << c.setting << ": nothing at the standard address";
        }
        EXPECT_EQ(peekw(0x40, 0), c.base) << "the BIOS lists COM1 where it is";
    }
    unsetenv("VEXLOR_COM1");
    close(sv[0]);
    close(sv[1]);
}

TEST_F(PortsTest, OpeningAnIrqNoDeviceRaisesIsSaidOnceNamingTheLineSetting) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string line = "fd:" + std::to_string(sv[1]);
    setenv("VEXLOR_COM1", line.c_str(), 1);
    {
        Machine m;
        testing::internal::CaptureStderr();
        // A clear mask bit opens its IRQ. From the start value B8h the master's mask goes to A8h
        // here, then to 88h, back to A8h and to 88h again, so IRQ 5 is opened twice.
        outb(0x21, inb(0x21) & ~0x10);   // IRQ 4: COM1's chip raises it
        outb(0x21, inb(0x21) & ~0x20);   // IRQ 5: nothing does
        outb(0x21, inb(0x21) | 0x20);
        outb(0x21, inb(0x21) & ~0x20);   // said once only
        // Bit 2 of the second controller is IRQ 8 + 2 = 10.
        outb(0xA1, inb(0xA1) & ~0x04);   // IRQ 10 on the second controller
        const std::string err = testing::internal::GetCapturedStderr();
        // Compares the whole output, so a message about IRQ 4 or a second one about IRQ 5 would
        // fail the test as well.
        EXPECT_EQ(err,
                  "korven: IRQ 5 has a handler but no device of the machine raises it; the line setting of the COM "
                  "port puts its chip there: VEXLOR_COM1=" + line + ",irq=5 (and ,base=ADDRESS for another address)\n"
                  "korven: IRQ 10 has a handler but no device of the machine raises it; the line setting of the COM "
                  "port puts its chip there: VEXLOR_COM1=" + line + ",irq=10 (and ,base=ADDRESS for another address)\n");
    }
    unsetenv("VEXLOR_COM1");
    close(sv[0]);
    close(sv[1]);
}

TEST_F(PortsTest, APortMovedLikeAJumperAnswersAtItsNewAddress) {
    auto [com2, far2] = loopback_pair();
    set_com_line(2, std::move(com2));
    place_com_port(2, 0x2E8, 10);
    // The move leaves nothing behind at COM2's standard address.
    EXPECT_EQ(inb(0x2F8 + 7), 0xFF);
    outb(0x2E8 + 7, 0x33);
    EXPECT_EQ(inb(0x2E8 + 7), 0x33);
    EXPECT_EQ(com_uart(2)->irq(), 10);
}

}  // namespace
