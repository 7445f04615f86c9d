/*
 * Keeps the chain of memory control blocks in the emulated address space itself, so the calls read
 * it afresh and see what a program wrote there. Only the started program's PSP and the running one
 * are held outside it, in Arena, whose constructor lays out the first chain. Allocating and
 * growing share two steps: the free blocks that follow are joined into one, then the surplus is
 * cut off as a new free block. Freeing only changes the owner; the joining waits for a later
 * allocation or resize.
 */
#include "machine/dos/arena.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"

namespace dos {

namespace {

constexpr uint16_t SYSTEM_BLOCK_PARAS = 0x003F;

// Rounds up: 100 bytes give (100 + 15) / 16 = 7 paragraphs.
uint16_t paragraphs_for(std::size_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

std::vector<uint8_t> environment_bytes() {
    std::vector<uint8_t> env = dos_environment_block();
    if (env.size() > ENVIRONMENT_LIMIT) env.resize(ENVIRONMENT_LIMIT);
    return env;
}

void put_environment(uint16_t segment, uint16_t paras, const std::vector<uint8_t>& env) {
    const std::size_t room = static_cast<std::size_t>(paras) * 16;
    uint8_t* p = mem_ptr(segment, 0);
    std::memset(p, 0, room);
    std::memcpy(p, env.data(), std::min(env.size(), room));
    // A block too small for all of it still ends its list.
    if (env.size() > room && room >= 2) p[room - 1] = p[room - 2] = 0;
}

// The program's name as DOS 4 and later keep it in its control block.
void name_block(uint16_t mcb) {
    // "C:\DOOR\GAME.EXE" gives "GAME". A shorter name is padded with zeros; one of eight
    // characters or more fills the field with no zero after it.
    std::string path = program_path();
    std::size_t cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    name = name.substr(0, name.find('.'));
    uint8_t* p = mem_ptr(mcb, MCB_NAME);
    std::memset(p, 0, 8);
    std::memcpy(p, name.data(), std::min<std::size_t>(name.size(), 8));
}

// The constructor must use only helpers that work on memory directly: first_block, current_psp and
// whatever calls them go through arena(), which is still being built here.
struct Arena {
    explicit Arena(Machine&) {
        pokew(LIST_OF_LISTS_SEGMENT, LIST_OF_LISTS_OFFSET - 2, ARENA_FIRST_BLOCK);
        write_block(MemoryBlock{ARENA_FIRST_BLOCK, MCB_MORE, OWNER_SYSTEM, SYSTEM_BLOCK_PARAS});
        std::memcpy(mem_ptr(ARENA_FIRST_BLOCK, MCB_NAME), "SC", 2);
        const std::vector<uint8_t> env = environment_bytes();
        const uint16_t env_mcb = ARENA_FIRST_BLOCK + SYSTEM_BLOCK_PARAS + 1;
        const uint16_t env_paras = paragraphs_for(env.size());
        // With 7 paragraphs of environment: env_mcb is 0240h, program_mcb 0248h, the PSP 0249h,
        // free_mcb 6249h, and the free block has A000h - 6249h - 1 = 3DB6h paragraphs.
        const uint16_t program_mcb = static_cast<uint16_t>(env_mcb + env_paras + 1);
        program = static_cast<uint16_t>(program_mcb + 1);
        // The program owns its environment block too, so free_memory_of releases both at its end.
        write_block(MemoryBlock{env_mcb, MCB_MORE, program, env_paras});
        put_environment(env_mcb + 1, env_paras, env);
        write_block(MemoryBlock{program_mcb, MCB_MORE, program, PROGRAM_BLOCK_PARAS});
        name_block(program_mcb);
        const uint16_t free_mcb = static_cast<uint16_t>(program + PROGRAM_BLOCK_PARAS);
        write_block(MemoryBlock{free_mcb, MCB_LAST, OWNER_FREE, static_cast<uint16_t>(ARENA_END - free_mcb - 1)});
        build_psp(program, ARENA_FIRST_BLOCK + 1, env_mcb + 1);
        // Handles 0 to 4 are the standard ones DOS gives a program. This has to follow build_psp,
        // which marks the whole table unused.
        for (int h = 0; h < 5; ++h) poke(program, static_cast<uint16_t>(PSP_HANDLES + h), static_cast<uint8_t>(h));
        current = program;
    }
    uint16_t program = 0;
    uint16_t current = 0;
};

Arena& arena() { return machine_part<Arena>(); }

// The next block after b, or false when b is the last or the chain breaks.
bool next_block(const MemoryBlock& b, MemoryBlock& next) {
    if (b.signature != MCB_MORE) return false;
    // Computed in 32 bits, so a huge size in a damaged block cannot wrap round to a low segment
    // and pass the check below.
    const uint32_t seg = static_cast<uint32_t>(b.mcb) + b.size + 1;
    if (seg >= ARENA_END) return false;
    next = read_block(static_cast<uint16_t>(seg));
    return next.signature == MCB_MORE || next.signature == MCB_LAST;
}

bool valid_signature(const MemoryBlock& b) { return b.signature == MCB_MORE || b.signature == MCB_LAST; }

// Joins the free blocks that follow the free block b into it.
void merge_following_free(MemoryBlock& b) {
    MemoryBlock n;
    while (next_block(b, n) && n.owner == OWNER_FREE) {
        // The extra 1 is the swallowed control block, which becomes data. Taking over the
        // signature as well makes b the last block when n was.
        b.size = static_cast<uint16_t>(b.size + n.size + 1);
        b.signature = n.signature;
    }
    write_block(b);
}

// Cuts b to paragraphs; what is left over becomes a free block after it.
void split_block(MemoryBlock& b, uint16_t paragraphs) {
    if (b.size <= paragraphs) return;
    // The new control block costs one paragraph: cutting 3DB6h to 100h leaves 3CB5h. With just one
    // paragraph over, the rest is a free block of size 0.
    MemoryBlock rest{static_cast<uint16_t>(b.mcb + paragraphs + 1), b.signature, OWNER_FREE,
                     static_cast<uint16_t>(b.size - paragraphs - 1)};
    b.signature = MCB_MORE;
    b.size = paragraphs;
    write_block(b);
    // This also writes the control block of the rest, even when nothing free follows it.
    merge_following_free(rest);
}

// The block whose data starts at segment; false when no block of the chain does.
bool find_block(uint16_t segment, MemoryBlock& found, bool& damaged) {
    std::vector<MemoryBlock> blocks;
    // A break further along does not hide blocks before it: callers look at damaged only when the
    // search fails.
    damaged = !walk_blocks(blocks);
    for (const MemoryBlock& b : blocks)
        if (b.mcb + 1 == segment) {
            found = b;
            return true;
        }
    return false;
}

}  // namespace

MemoryBlock read_block(uint16_t mcb) {
    return MemoryBlock{mcb, peek(mcb, MCB_SIGNATURE), peekw(mcb, MCB_OWNER), peekw(mcb, MCB_SIZE)};
}

// The other bytes of the paragraph stay as they are, so a block keeps its name when its size or
// owner changes.
void write_block(const MemoryBlock& b) {
    poke(b.mcb, MCB_SIGNATURE, b.signature);
    pokew(b.mcb, MCB_OWNER, b.owner);
    pokew(b.mcb, MCB_SIZE, b.size);
}

uint16_t first_block() {
    // Called for its effect: the word read next is set when the arena is laid out.
    arena();
    return peekw(LIST_OF_LISTS_SEGMENT, LIST_OF_LISTS_OFFSET - 2);
}

bool walk_blocks(std::vector<MemoryBlock>& blocks) {
    blocks.clear();
    MemoryBlock b = read_block(first_block());
    if (!valid_signature(b)) return false;
    for (;;) {
        blocks.push_back(b);
        if (b.signature == MCB_LAST) return true;
        MemoryBlock n;
        if (!next_block(b, n)) return false;
        b = n;
    }
}

uint16_t allocate_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    largest = 0;
    MemoryBlock b = read_block(first_block());
    if (!valid_signature(b)) return ERR_ARENA_DAMAGED;
    for (;;) {
        if (b.owner == OWNER_FREE) {
            // First fit, joining as it goes. The joined blocks stay joined even if the request
            // fails, so largest reports what a second, smaller request can really get.
            merge_following_free(b);
            if (b.size >= paragraphs) {
                split_block(b, paragraphs);
                // split_block wrote the block still marked free, hence the second write with its
                // owner.
                b.owner = current_psp();
                write_block(b);
                segment = static_cast<uint16_t>(b.mcb + 1);
                return ERR_NONE;
            }
            largest = std::max(largest, b.size);
        }
        if (b.signature == MCB_LAST) return ERR_NOT_ENOUGH_MEMORY;
        MemoryBlock n;
        if (!next_block(b, n)) return ERR_ARENA_DAMAGED;
        b = n;
    }
}

uint16_t free_memory(uint16_t segment) {
    MemoryBlock b;
    bool damaged = false;
    if (!find_block(segment, b, damaged)) return damaged ? ERR_ARENA_DAMAGED : ERR_INVALID_BLOCK;
    b.owner = OWNER_FREE;
    write_block(b);
    return ERR_NONE;
}

uint16_t resize_memory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    MemoryBlock b;
    bool damaged = false;
    largest = 0;
    if (!find_block(segment, b, damaged)) return damaged ? ERR_ARENA_DAMAGED : ERR_INVALID_BLOCK;
    if (paragraphs <= b.size) {
        split_block(b, paragraphs);
        return ERR_NONE;
    }
    // Growing: the free blocks that follow count, up to the first one in use.
    uint32_t room = b.size;
    MemoryBlock probe = b, n;
    // Only counts, so a failed request leaves the chain unchanged. A block of 10h with 20h free
    // after it has room for 10h + 20h + 1 = 31h.
    while (next_block(probe, n) && n.owner == OWNER_FREE) {
        room += n.size + 1u;
        probe = n;
    }
    if (room < paragraphs) {
        largest = static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF));
        return ERR_NOT_ENOUGH_MEMORY;
    }
    // Takes in all the free space, then gives back what was not asked for.
    merge_following_free(b);
    split_block(b, paragraphs);
    return ERR_NONE;
}

void free_memory_of(uint16_t psp) {
    std::vector<MemoryBlock> blocks;
    // The list stays valid during the loop, since a change of owner moves no control block. In a
    // damaged chain the blocks before the break are still freed.
    walk_blocks(blocks);
    for (MemoryBlock& b : blocks)
        if (b.owner == psp) {
            b.owner = OWNER_FREE;
            write_block(b);
        }
}

uint16_t current_psp() { return arena().current; }
void set_current_psp(uint16_t psp) { arena().current = psp; }
uint16_t program_psp() { return arena().program; }

void build_psp(uint16_t psp, uint16_t parent, uint16_t environment) {
    std::memset(mem_ptr(psp, 0), 0, 0x100);
    poke(psp, 0x00, 0xCD);   // INT 20h
    poke(psp, 0x01, 0x20);
    pokew(psp, PSP_TOP_OF_MEMORY, ARENA_END);
    pokew(psp, PSP_PARENT, parent);
    std::memset(mem_ptr(psp, PSP_HANDLES), HANDLE_UNUSED, PSP_HANDLE_TABLE_SIZE);
    pokew(psp, PSP_ENVIRONMENT, environment);
    pokew(psp, PSP_HANDLE_COUNT, PSP_HANDLE_TABLE_SIZE);
    pokew(psp, PSP_HANDLE_POINTER, PSP_HANDLES);
    pokew(psp, PSP_HANDLE_POINTER + 2, psp);
    pokel(psp, 0x38, 0xFFFFFFFF);   // no previous PSP
    poke(psp, 0x50, 0xCD);   // INT 21h, RETF
    poke(psp, 0x51, 0x21);
    poke(psp, 0x52, 0xCB);
    // The drive byte before each name stays 0, the default drive.
    std::memset(mem_ptr(psp, PSP_FCB1 + 1), ' ', 11);
    std::memset(mem_ptr(psp, PSP_FCB2 + 1), ' ', 11);
    // An empty tail: length 0, then the carriage return that ends it.
    poke(psp, PSP_TAIL, 0);
    poke(psp, PSP_TAIL + 1, 0x0D);
}

void refresh_program_environment() {
    // Without an arena there is nothing to update; its constructor will read the environment
    // itself.
    if (!machine().has_part<Arena>()) return;
    const uint16_t psp = arena().program;
    uint16_t segment = peekw(psp, PSP_ENVIRONMENT);
    if (segment == 0) return;
    const std::vector<uint8_t> env = environment_bytes();
    const uint16_t paras = paragraphs_for(env.size());
    uint16_t largest, moved;
    // As laid out, the program's own block comes right after the environment, so a larger one
    // usually cannot grow in place.
    if (resize_memory(segment, paras, largest) != ERR_NONE) {
        // No room where it is: a block of the right size elsewhere, or what there is.
        const uint16_t running = current_psp();
        // allocate_memory gives the block to the current PSP, so the program is made current for
        // the call and the running one restored after it.
        set_current_psp(psp);
        if (allocate_memory(paras, moved, largest) == ERR_NONE) {
            // Freed only once the new block exists; otherwise the old one stays in use.
            free_memory(segment);
            segment = moved;
            pokew(psp, PSP_ENVIRONMENT, segment);
        }
        set_current_psp(running);
    }
    // The size comes from the control block, as it may be less than paras when neither way
    // succeeded; the text is then cut to fit.
    put_environment(segment, read_block(static_cast<uint16_t>(segment - 1)).size, env);
}

namespace {

std::vector<std::string> strings_of(const uint8_t* p, std::size_t size) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // A zero where a string would start ends the list; a string that reaches size without its zero
    // is kept as far as it goes.
    while (i < size && p[i] != 0) {
        const std::size_t start = i;
        while (i < size && p[i] != 0) ++i;
        out.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
        ++i;
    }
    return out;
}

}  // namespace

std::vector<std::string> environment_strings(uint16_t segment) {
    if (segment == 0) return {};
    return strings_of(mem_ptr(segment, 0), ENVIRONMENT_LIMIT);
}

// Built from the source bytes and not from memory, so a program's own changes to its block do not
// show here.
std::vector<std::string> program_environment_strings() {
    const std::vector<uint8_t> env = environment_bytes();
    return strings_of(env.data(), env.size());
}

}  // namespace dos
