#include "machine/core/bios.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/core/settings.h"
#include "support/machine_fixture.h"

namespace {

class BiosTest : public MachineTest {
protected:
    // Environment variables belong to the whole process, so they are removed here, where a failed
    // assertion cannot skip it and leave them to the next test.
    void TearDown() override {
        unsetenv("VEXLOR_PS2");
        unsetenv("VEXLOR_ANSI_SYS");
        MachineTest::TearDown();
    }
};

// The PS/2 test of the door's serial code, run against the machine's ROM.
bool ps2_by_the_rom() {
    if (peek(0xF000, 0xFFFE) > 0xFC) return false;
    Regs r;
    r.ax = 0xC000;
    // Zeroed so that a call which returns no table is recognised by a null pointer.
    r.es = 0;
    r.bx = 0;
    intr(0x15, r);
    if ((r.es == 0 && r.bx == 0) || r.carry()) return false;
    // The table opens with a length word, so the model is at offset 2 and the submodel at 3.
    uint8_t model = peek(r.es, r.bx + 2);
    uint8_t submodel = peek(r.es, r.bx + 3);
    if (submodel & 0x80) return false;
    // Model 0xFC with submodel 4 passes and with submodel 3 does not; lower model values pass with
    // any submodel below 0x80.
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

TEST_F(BiosTest, AnAtByDefault) {
    EXPECT_EQ(peek(0xF000, 0xFFFE), 0xFC);
    EXPECT_FALSE(bios_is_ps2());
    EXPECT_FALSE(ps2_by_the_rom());
    Regs r;
    r.ax = 0xC000;
    intr(0x15, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(peekw(r.es, r.bx), 8);   // the table's length word
}

TEST_F(BiosTest, Ps2BySetting) {
    setenv("VEXLOR_PS2", "1", 1);
    Machine ps2;
    EXPECT_TRUE(bios_is_ps2());
    EXPECT_TRUE(ps2_by_the_rom());
}

TEST_F(BiosTest, MultitaskerIdleCallsIdleTheMachine) {
    clock().set_idle_step_ms(55);
    int64_t t0 = monotonic_ms();
    Regs r;
    r.ax = 0x1000;
    intr(0x15, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(monotonic_ms(), t0 + 55);
    r = Regs{};
    r.ax = 0x1680;
    intr(0x2F, r);
    EXPECT_EQ(r.al(), 0x00);   // the slice was released
    // Both idle calls count: 55 ms for the first and 55 for this one.
    EXPECT_EQ(monotonic_ms(), t0 + 110);
}

TEST_F(BiosTest, UnknownInt15FunctionSetsCarry) {
    Regs r;
    r.ax = 0x8600;
    intr(0x15, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ah(), 0x86);
}

TEST_F(BiosTest, AnsiSysPresenceBySetting) {
    Regs r;
    r.ax = 0x1A00;
    intr(0x2F, r);
    EXPECT_EQ(r.al(), 0x00);
    EXPECT_FALSE(bios_ansi_sys());
    setenv("VEXLOR_ANSI_SYS", "on", 1);
    Machine with_ansi;
    r.ax = 0x1A00;
    intr(0x2F, r);
    EXPECT_EQ(r.al(), 0xFF);
    EXPECT_TRUE(bios_ansi_sys());
}

TEST_F(BiosTest, OtherMultiplexChecksAnswerNotInstalled) {
    Regs r;
    r.ax = 0x1100;   // the network redirector's check
    intr(0x2F, r);
    EXPECT_EQ(r.al(), 0x00);
    r.ax = 0x4300;   // the XMS driver answers for itself (memory/xms)
    intr(0x2F, r);
    EXPECT_EQ(r.al(), 0x80);
}

TEST_F(BiosTest, BadPs2SettingStopsStartUp) {
    // The statement runs in a child process, so neither the exit nor the bad setting touches the
    // other tests.
    EXPECT_EXIT(
        {
            setenv("VEXLOR_PS2", "maybe", 1);
            Machine m;
            peek(0, 0);
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "^korven: VEXLOR_PS2=maybe: accepts 1/0, yes/no, on/off, true/false\n$");
}

TEST_F(BiosTest, ConventionalMemorySizeIs640K) { EXPECT_EQ(peekw(0x40, 0x13), 640); }

// INT 2Fh's quick form (int2f_quick, in registers) and its full form (int2f,
// through a register set) give the same AX and the same time slice.
TEST_F(BiosTest, Int2fQuickFormDoesWhatTheFullFormDoes) {
    const struct {
        uint16_t ax;
        bool ansi_sys;
    } cases[] = {{0x1A00, false}, {0x1A00, true}, {0x1680, false}, {0x4300, false}};
    clock().set_idle_step_ms(10);   // a released time slice moves the clock
    for (const auto& c : cases) {
        if (c.ansi_sys) setenv("VEXLOR_ANSI_SYS", "1", 1);
        else unsetenv("VEXLOR_ANSI_SYS");
        uint16_t ax[2];
        int64_t spent[2];
        for (int quick = 0; quick < 2; ++quick) {
            Machine m;
            set_clock_source(&clock());   // the same stepped clock
            Regs warm;
            warm.ax = 0x1A00;
            intr(0x2F, warm);   // a first call through the vector lets the register form reach its handler
            const int64_t start = clock().monotonic_ms();
            if (quick) {
                ax[quick] = intr_ax(0x2F, c.ax);
            } else {
                Regs r;
                r.ax = c.ax;
                intr(0x2F, r);
                ax[quick] = r.ax;
            }
            spent[quick] = clock().monotonic_ms() - start;
        }
        EXPECT_EQ(ax[1], ax[0]) << std::hex << c.ax << " ANSI.SYS " << c.ansi_sys;
        EXPECT_EQ(spent[1], spent[0]) << std::hex << c.ax << ": the idle call's time";
    }
}

}  // namespace
