/*
 * Builds a string of random length and content from a replaceable generator and prints it.
 * garbage_text draws the length first, then one number per character.
 */
#include "sysop/garbage.h"

#include <random>

#include "terminal/output.h"

namespace {

// bound must be at least 1, since bound - 1 is the inclusive upper end.
uint32_t door_random(uint32_t bound) {
    static std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

GarbageRandom random_below = door_random;

uint32_t below(uint32_t bound) { return random_below(bound) % bound; }

}  // namespace

void set_garbage_random(GarbageRandom random) { random_below = random != nullptr ? random : door_random; }

PString garbage_text() {
    // 22 - 8 + 1 = 15 gives draws of 0 to 14, so both 8 and 22 can come up.
    const uint32_t count = GARBAGE_MIN_COUNT + below(GARBAGE_MAX_COUNT - GARBAGE_MIN_COUNT + 1);
    PString text;
    for (uint32_t i = 0; i < count; ++i)
        text.push_back(static_cast<uint8_t>(GARBAGE_LOWEST + below(GARBAGE_HIGHEST - GARBAGE_LOWEST + 1)));
    return text;
}

void send_garbage() { print(garbage_text()); }
