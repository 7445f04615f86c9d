#include "machine/dos/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"
#include "support/machine_fixture.h"

namespace {

using namespace dos;

class ArenaTest : public MachineTest {
protected:
    // Here bx is a size in paragraphs and es the segment of the block to free or resize; functions
    // that need neither take the zeros.
    static Regs call(uint16_t ax, uint16_t bx = 0, uint16_t es = 0) {
        Regs r;
        r.ax = ax;
        r.bx = bx;
        r.es = es;
        intr(0x21, r);
        return r;
    }
    static std::vector<MemoryBlock> blocks() {
        std::vector<MemoryBlock> b;
        // A fatal assertion cannot be used in a function that returns a value, so a chain that
        // fails the walk is recorded as a failure and the test goes on with whatever was
        // collected.
        EXPECT_TRUE(walk_blocks(b));
        return b;
    }
    // Gives 0 when no block is free.
    static uint16_t largest_free() {
        uint16_t largest = 0;
        for (const MemoryBlock& b : blocks())
            if (b.owner == OWNER_FREE) largest = std::max(largest, b.size);
        return largest;
    }
};

TEST_F(ArenaTest, ProgramIsLaidOutAsDosLoadsIt) {
    // The list of lists names the first block in the word below it.
    Regs r = call(0x5200);
    EXPECT_EQ(r.es, LIST_OF_LISTS_SEGMENT);
    EXPECT_EQ(peekw(r.es, static_cast<uint16_t>(r.bx - 2)), ARENA_FIRST_BLOCK);
    const std::vector<MemoryBlock> b = blocks();
    ASSERT_EQ(b.size(), 4u);
    const uint16_t psp = program_psp();
    EXPECT_EQ(b[0].owner, OWNER_SYSTEM);
    EXPECT_EQ(b[1].owner, psp);   // the environment
    EXPECT_EQ(b[1].mcb + 1, peekw(psp, PSP_ENVIRONMENT));
    EXPECT_EQ(b[2].mcb + 1, psp);  // the PSP and the program's own block
    EXPECT_EQ(b[2].size, PROGRAM_BLOCK_PARAS);
    EXPECT_EQ(b[3].owner, OWNER_FREE);
    EXPECT_EQ(b[3].signature, MCB_LAST);
    // The control paragraph plus the block's own paragraphs must end exactly at the arena's end,
    // so no memory is lost behind the last block.
    EXPECT_EQ(b[3].mcb + b[3].size + 1, ARENA_END);
    EXPECT_EQ(call(0x6200).bx, psp);
    EXPECT_EQ(current_psp(), psp);
    // The PSP: INT 20h, the handle table of 20 with the five standard handles, its pointer.
    EXPECT_EQ(peekw(psp, 0), 0x20CD);
    const uint8_t handles[20] = {0, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(mem_ptr(psp, PSP_HANDLES), handles, 20), 0);
    EXPECT_EQ(peekw(psp, PSP_HANDLE_COUNT), 20);
    EXPECT_EQ(peekw(psp, PSP_HANDLE_POINTER), PSP_HANDLES);
    // The handle pointer is a far pointer: the offset word comes first, the segment word two bytes
    // later.
    EXPECT_EQ(peekw(psp, PSP_HANDLE_POINTER + 2), psp);
}

TEST_F(ArenaTest, EnvironmentBlockHoldsTheDosEnvironment) {
    setenv("KORVEN_ARENA_TEST", "here", 1);
    set_program_path("C:\\DOOR\\KORVEN.EXE");
    reload_dos_environment();
    const std::vector<uint8_t> env = dos_environment_block();
    const uint16_t seg = peekw(program_psp(), PSP_ENVIRONMENT);
    EXPECT_EQ(std::memcmp(mem_ptr(seg, 0), env.data(), env.size()), 0);
    const std::string block(reinterpret_cast<const char*>(mem_ptr(seg, 0)), env.size());
    // The explicit length of 23 keeps the closing zero byte in the search string: 17 for the name,
    // 1 for the equals sign, 4 for the value and 1 for the zero. A match thus also proves that the
    // value ends there.
    EXPECT_NE(block.find(std::string("KORVEN_ARENA_TEST=here\0", 23)), std::string::npos);
    unsetenv("KORVEN_ARENA_TEST");
    reload_dos_environment();
    // The length is taken anew, since without the variable the environment is shorter; with the
    // old length, leftover bytes could be searched too.
    const std::string after(reinterpret_cast<const char*>(mem_ptr(seg, 0)), dos_environment_block().size());
    EXPECT_EQ(after.find("KORVEN_ARENA_TEST"), std::string::npos);
    // Grown past its block, with the program's block right behind it: it moves.
    setenv("KORVEN_ARENA_TEST", std::string(200, 'x').c_str(), 1);
    reload_dos_environment();
    const uint16_t moved = peekw(program_psp(), PSP_ENVIRONMENT);
    EXPECT_NE(moved, seg);
    EXPECT_EQ(read_block(static_cast<uint16_t>(moved - 1)).owner, program_psp());
    // The old block must be given back when the environment moves, or each move would leak memory.
    EXPECT_EQ(read_block(static_cast<uint16_t>(seg - 1)).owner, OWNER_FREE);
    const std::vector<uint8_t> grown = dos_environment_block();
    EXPECT_EQ(std::memcmp(mem_ptr(moved, 0), grown.data(), grown.size()), 0);
    unsetenv("KORVEN_ARENA_TEST");
    reload_dos_environment();
}

TEST_F(ArenaTest, AllocateFreeAndResizeThroughInt21) {
    const uint16_t free_before = largest_free();
    // Asking for everything fails with 8 and names the largest block.
    Regs r = call(0x4800, 0xFFFF);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_NOT_ENOUGH_MEMORY);
    // The failed request reports the largest block in bx, which is how a program asks how much
    // memory it can get.
    EXPECT_EQ(r.bx, free_before);

    r = call(0x4800, 0x100);
    ASSERT_FALSE(r.carry());
    const uint16_t a = r.ax;
    MemoryBlock b = read_block(static_cast<uint16_t>(a - 1));
    EXPECT_EQ(b.owner, program_psp());
    EXPECT_EQ(b.size, 0x100);
    EXPECT_EQ(b.signature, MCB_MORE);
    r = call(0x4800, 0x200);
    ASSERT_FALSE(r.carry());
    const uint16_t c = r.ax;
    // With the first block at a, its 0x100 paragraphs end at a + 0x100; that paragraph controls
    // the second block, whose memory starts one higher.
    EXPECT_EQ(c, a + 0x101);   // first fit, right behind

    // Growing into a block in use fails with the size it could have.
    r = call(0x4A00, 0x180, a);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_NOT_ENOUGH_MEMORY);
    // The second allocation follows directly, so the size it already has is the most it could
    // have.
    EXPECT_EQ(r.bx, 0x100);
    // Shrinking leaves a free block behind it, which growing takes again.
    EXPECT_FALSE(call(0x4A00, 0x80, a).carry());
    EXPECT_EQ(read_block(static_cast<uint16_t>(a - 1)).size, 0x80);
    // Of the 0x80 paragraphs given up, one becomes the control paragraph and 0x7F are free.
    // Growing back to 0x100 needs all of them, including the control paragraph.
    EXPECT_EQ(read_block(static_cast<uint16_t>(a + 0x80)).owner, OWNER_FREE);
    EXPECT_FALSE(call(0x4A00, 0x100, a).carry());
    EXPECT_EQ(read_block(static_cast<uint16_t>(a - 1)).size, 0x100);

    // Freed neighbours are joined when memory is looked for.
    EXPECT_FALSE(call(0x4900, 0, a).carry());
    EXPECT_FALSE(call(0x4900, 0, c).carry());
    r = call(0x4800, 0xFFFF);
    // The old figure returns only if both freed blocks and the free tail are one block again, with
    // the two control paragraphs between them taken back.
    EXPECT_EQ(r.bx, free_before);

    // Not a block: 9; a damaged chain: 7.
    r = call(0x4900, 0, 0x5000);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_INVALID_BLOCK);
    r = call(0x4A00, 0x10, 0x5000);
    EXPECT_EQ(r.ax, ERR_INVALID_BLOCK);
    // This comes last because the chain stays broken for the rest of the test.
    poke(program_psp() - 1, MCB_SIGNATURE, 'X');
    r = call(0x4800, 0x10);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_ARENA_DAMAGED);
    // The segment names a real block, yet the damage to the chain is what gets reported.
    r = call(0x4900, 0, program_psp());
    EXPECT_EQ(r.ax, ERR_ARENA_DAMAGED);
}

TEST_F(ArenaTest, BlocksOfAProgramAreFreedTogether) {
    uint16_t seg, largest;
    ASSERT_EQ(allocate_memory(0x40, seg, largest), ERR_NONE);
    // An allocation is owned by whichever PSP is current, so switching it is enough to play a
    // second program.
    set_current_psp(0x1234);   // another program allocates
    uint16_t other;
    ASSERT_EQ(allocate_memory(0x40, other, largest), ERR_NONE);
    EXPECT_EQ(read_block(static_cast<uint16_t>(other - 1)).owner, 0x1234);
    free_memory_of(0x1234);
    set_current_psp(program_psp());
    EXPECT_EQ(read_block(static_cast<uint16_t>(other - 1)).owner, OWNER_FREE);
    // Freeing goes by owner, so the first program's block must survive.
    EXPECT_EQ(read_block(static_cast<uint16_t>(seg - 1)).owner, program_psp());
}

}  // namespace
