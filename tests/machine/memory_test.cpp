#include "machine/core/memory.h"

#include <gtest/gtest.h>

#include "machine/core/clock.h"
#include "support/machine_fixture.h"

namespace {

class MemoryTest : public MachineTest {};

TEST_F(MemoryTest, WordsAndDoublesAreLittleEndianAndSegmentsAlias) {
    pokew(0x0040, 0x0010, 0xBEEF);
    EXPECT_EQ(peek(0x0000, 0x0410), 0xEF);
    EXPECT_EQ(peek(0x0041, 0x0001), 0xBE);
    pokel(0x1234, 0x0008, 0x11223344);
    EXPECT_EQ(peekl(0x1234, 0x0008), 0x11223344u);
    EXPECT_EQ(peekw(0x1233, 0x0018), 0x3344);  // the same byte as 1234:0008
    EXPECT_EQ(peekw(0x1234, 0x000A), 0x1122);
    EXPECT_EQ(mem_ptr(0xB800, 0), mem_ptr(0xB000, 0x8000));
}

TEST_F(MemoryTest, HighMemoryAreaDoesNotWrapToZero) {
    poke(0xFFFF, 0x0010, 0x5A);   // linear 100000h
    EXPECT_EQ(peek(0xFFFF, 0x0010), 0x5A);
    EXPECT_EQ(peek(0x0000, 0x0000), 0x00);
    poke(0xFFFF, 0xFFFF, 0xA5);   // the last byte of the address space
    EXPECT_EQ(*mem_ptr(0xFFFF, 0xFFFF), 0xA5);
}

TEST_F(MemoryTest, EachMachineHasItsOwnMemory) {
    poke(0x2000, 0x0000, 0x77);
    {
        Machine other;
        EXPECT_EQ(peek(0x2000, 0x0000), 0x00);
        poke(0x2000, 0x0000, 0x11);
    }
    EXPECT_EQ(peek(0x2000, 0x0000), 0x77);
}

TEST_F(MemoryTest, TickCountIsRefreshedFromTheClockOnRead) {
    // 10:00:00 is 36 000 000 ms after midnight: floor(36e6 * 1675 / 92 / 1000).
    EXPECT_EQ(peekl(0x40, BDA_TICKS), 655434u);
    clock().advance_ms(1000);
    EXPECT_EQ(peekl(0x40, BDA_TICKS), 655452u);
    clock().advance_ms(60);
    // A byte or word read of the counter refreshes it too.
    EXPECT_EQ(peek(0x40, BDA_TICKS), 655454u & 0xFF);
    EXPECT_EQ(peekw(0x40, BDA_TICKS + 2), 655454u >> 16);
    // A plain read elsewhere leaves the stored count as it was.
    clock().advance_ms(5000);
    EXPECT_EQ(*mem_ptr(0x40, BDA_TICKS), 655454u & 0xFF);
}

TEST_F(MemoryTest, RomHoldsTheModelByte) { EXPECT_EQ(peek(0xF000, 0xFFFE), 0xFC); }

}  // namespace
