#include "machine/com/pic.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "support/machine_fixture.h"

namespace {

class PicTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        inb(0x21);   // the bus and its controllers
        pic = &machine_part<Pic>();
        outb(0x21, 0x00);
        outb(0xA1, 0x00);
        cli();   // requests stay pending unless a test lets the CPU take them
    }
    // A handler on vector v that records its vector and sends the EOIs.
    void serve(uint8_t v, bool slave) {
        set_vector(v, register_handler([this, v, slave](Regs&) {
                       served.push_back(v);
                       flag_in_handler.push_back(interrupts_enabled());
                       if (slave) outb(0xA0, 0x20);
                       outb(0x20, 0x20);
                   }));
    }
    Pic* pic = nullptr;
    std::vector<int> served;
    std::vector<bool> flag_in_handler;
};

TEST_F(PicTest, StartsAsTheBiosLeftIt) {
    Machine fresh;
    EXPECT_EQ(inb(0x21), 0xB8);
    EXPECT_EQ(inb(0xA1), 0xFF);
}

TEST_F(PicTest, VectorsOfBothControllers) {
    const struct {
        int irq;
        int vector;
    } cases[] = {{0, 0x08}, {2, 0x0A}, {3, 0x0B}, {4, 0x0C}, {7, 0x0F}, {8, 0x70}, {10, 0x72}, {15, 0x77}};
    for (auto& c : cases) {
        pic->set_irq_level(c.irq, true);
        EXPECT_EQ(pic->pending_vector(), c.vector) << "IRQ " << c.irq;
        pic->set_irq_level(c.irq, false);
        EXPECT_EQ(pic->pending_vector(), -1);
    }
}

TEST_F(PicTest, MaskRegistersHoldRequestsBack) {
    outb(0x21, 0x10);
    pic->set_irq_level(4, true);
    EXPECT_EQ(pic->pending_vector(), -1);
    EXPECT_EQ(inb(0x20) & 0x10, 0x10);   // requested all the same
    outb(0x21, 0x00);
    EXPECT_EQ(pic->pending_vector(), 0x0C);
    pic->set_irq_level(4, false);

    // The slave reaches the CPU only through the cascade input of the master.
    pic->set_irq_level(10, true);
    outb(0x21, 0x04);
    EXPECT_EQ(pic->pending_vector(), -1);
    outb(0x21, 0x00);
    outb(0xA1, 0x04);
    EXPECT_EQ(pic->pending_vector(), -1);
    outb(0xA1, 0x00);
    EXPECT_EQ(pic->pending_vector(), 0x72);
}

TEST_F(PicTest, FixedPriorityAndNesting) {
    pic->set_irq_level(4, true);
    pic->set_irq_level(3, true);
    pic->set_irq_level(10, true);   // ranks at IRQ 2
    EXPECT_EQ(pic->pending_vector(), 0x72);
    pic->acknowledge(0x72);
    EXPECT_EQ(pic->isr(0), 0x04);
    EXPECT_EQ(pic->isr(1), 0x04);
    EXPECT_EQ(pic->pending_vector(), -1);   // lower levels wait for the EOI
    pic->set_irq_level(1, true);
    EXPECT_EQ(pic->pending_vector(), 0x09);   // a higher one interrupts it
    pic->set_irq_level(1, false);
    outb(0xA0, 0x20);
    outb(0x20, 0x20);
    EXPECT_EQ(pic->pending_vector(), 0x0B);
    pic->acknowledge(0x0B);
    outb(0x20, 0x20);
    EXPECT_EQ(pic->pending_vector(), 0x0C);
}

TEST_F(PicTest, RequestsLatchOnRisingEdges) {
    pic->set_irq_level(4, true);
    pic->acknowledge(0x0C);
    outb(0x20, 0x20);
    EXPECT_EQ(pic->pending_vector(), -1);   // still high, but no new edge
    pic->set_irq_level(4, true);
    EXPECT_EQ(pic->pending_vector(), -1);
    pic->set_irq_level(4, false);
    pic->set_irq_level(4, true);
    EXPECT_EQ(pic->pending_vector(), 0x0C);
    // A request withdrawn before it is taken is not delivered.
    pic->set_irq_level(4, false);
    EXPECT_EQ(pic->pending_vector(), -1);
}

TEST_F(PicTest, SpecificEoiAndIsrRead) {
    pic->set_irq_level(3, true);
    pic->acknowledge(0x0B);
    outb(0x20, 0x0B);   // OCW3: read ISR
    EXPECT_EQ(inb(0x20), 0x08);
    outb(0x20, 0x64);   // specific EOI for level 4: nothing there
    EXPECT_EQ(inb(0x20), 0x08);
    outb(0x20, 0x63);   // specific EOI for level 3
    EXPECT_EQ(inb(0x20), 0x00);
    outb(0x20, 0x0A);   // OCW3: read IRR
    EXPECT_EQ(inb(0x20), 0x00);
}

TEST_F(PicTest, InitialisationWordsMoveTheVectors) {
    outb(0x20, 0x11);   // ICW1, ICW4 needed
    outb(0x21, 0x50);   // ICW2
    outb(0x21, 0x04);   // ICW3
    outb(0x21, 0x01);   // ICW4
    EXPECT_EQ(inb(0x21), 0x00);   // mask cleared by ICW1
    pic->set_irq_level(4, true);
    EXPECT_EQ(pic->pending_vector(), 0x54);
    outb(0x21, 0xFF);   // back to the mask register
    EXPECT_EQ(inb(0x21), 0xFF);
}

TEST_F(PicTest, DeliveryAtMachineEntriesWithTheFlagClearInTheHandler) {
    serve(0x0C, false);
    serve(0x72, true);
    cli();
    pic->set_irq_level(4, true);
    pic->set_irq_level(10, true);
    inb(0x80);
    EXPECT_TRUE(served.empty());   // the flag is clear
    sti();
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0], 0x72);
    EXPECT_EQ(served[1], 0x0C);
    EXPECT_FALSE(flag_in_handler[0]);
    EXPECT_FALSE(flag_in_handler[1]);
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(pic->isr(0), 0);
    EXPECT_EQ(pic->isr(1), 0);
}

TEST_F(PicTest, AHandlerWithoutEoiBlocksItsLevel) {
    int calls = 0;
    set_vector(0x0B, register_handler([&](Regs&) { ++calls; }));
    sti();
    pic->set_irq_level(3, true);
    inb(0x80);
    EXPECT_EQ(calls, 1);
    pic->set_irq_level(3, false);
    pic->set_irq_level(3, true);
    inb(0x80);
    EXPECT_EQ(calls, 1);
    outb(0x20, 0x20);
    inb(0x80);
    EXPECT_EQ(calls, 2);
}

}  // namespace
