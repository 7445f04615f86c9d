// The DOS memory arena: conventional memory as a chain of memory control
// blocks in the address space ("M" or "Z", owner PSP, size in paragraphs),
// from the first block (named by the word below the list of lists) up to
// A000h. At its first use the machine lays out the program as DOS loads it:
// a block of the system, the program's environment block, its PSP with the
// program's own block, and the rest free. INT 21h 48h, 49h and 4Ah answer
// from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dos {

constexpr uint16_t LIST_OF_LISTS_SEGMENT = 0x0070;
constexpr uint16_t LIST_OF_LISTS_OFFSET = 0x0026;   // the first block's segment stands in the word below
constexpr uint16_t ARENA_FIRST_BLOCK = 0x0200;
constexpr uint16_t ARENA_END = 0xA000;              // the end of conventional memory
constexpr uint16_t PROGRAM_BLOCK_PARAS = 0x6000;    // the program's own block (PSP and image), 384 KiB
constexpr uint16_t OWNER_FREE = 0x0000;
constexpr uint16_t OWNER_SYSTEM = 0x0008;
constexpr std::size_t ENVIRONMENT_LIMIT = 32768;  // the most an environment block holds

// Memory control block fields (offsets in the block's paragraph).
enum : uint16_t { MCB_SIGNATURE = 0, MCB_OWNER = 1, MCB_SIZE = 3, MCB_NAME = 8 };
constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';

// PSP fields.
enum : uint16_t {
    PSP_TOP_OF_MEMORY = 0x02,
    PSP_PARENT = 0x16,
    PSP_HANDLES = 0x18,        // the job file table of 20 handles
    PSP_ENVIRONMENT = 0x2C,
    PSP_HANDLE_COUNT = 0x32,
    PSP_HANDLE_POINTER = 0x34, // far pointer to the job file table in use
    PSP_FCB1 = 0x5C,
    PSP_FCB2 = 0x6C,
    PSP_TAIL = 0x80,
};
constexpr int PSP_HANDLE_TABLE_SIZE = 20;
constexpr uint8_t HANDLE_UNUSED = 0xFF;

struct MemoryBlock {
    uint16_t mcb = 0;      // segment of the control block
    uint8_t signature = 0;
    uint16_t owner = 0;
    uint16_t size = 0;     // paragraphs, control block not counted
};

// Reads or writes the control block at segment mcb.
MemoryBlock read_block(uint16_t mcb);
void write_block(const MemoryBlock& b);

// The first control block of the chain (lays the arena out on first use).
uint16_t first_block();
// Every block from the first to the last; false when the chain is damaged.
bool walk_blocks(std::vector<MemoryBlock>& blocks);

// The DOS calls. Each returns a DOS error: 7 damaged chain, 8 not enough
// memory (largest: the largest block to be had), 9 not a block.
uint16_t allocate_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t free_memory(uint16_t segment);
uint16_t resize_memory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// Frees every block the PSP owns (a program's end).
void free_memory_of(uint16_t psp);

// The running program's PSP (INT 21h 50h/51h/62h) and the program the machine started.
uint16_t current_psp();
void set_current_psp(uint16_t psp);
uint16_t program_psp();

// Fills a fresh PSP at segment psp: its end of memory, parent, an unused
// handle table of 20 handles at 18h, environment segment and an empty tail.
void build_psp(uint16_t psp, uint16_t parent, uint16_t environment);

// Puts the machine's DOS environment into the program's environment block
// again (after the host environment was read again); the block grows or
// shrinks when it can.
void refresh_program_environment();

// The "NAME=value" strings of the environment block at segment, up to its
// empty string or ENVIRONMENT_LIMIT bytes; none for segment 0.
std::vector<std::string> environment_strings(uint16_t segment);
// The strings the program's environment block is made of (the machine's DOS
// environment as far as the block holds it), wherever the block is now.
std::vector<std::string> program_environment_strings();

}  // namespace dos
