// Line noise for the caller: 8 to 22 random characters from 33 to 254.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

constexpr int GARBAGE_MIN_COUNT = 8, GARBAGE_MAX_COUNT = 22;
constexpr uint8_t GARBAGE_LOWEST = 33, GARBAGE_HIGHEST = 254;

// A random number 0..bound-1 (anything larger is taken modulo bound).
using GarbageRandom = uint32_t (*)(uint32_t bound);
// The generator behind the garbage; nullptr puts the door's own back.
void set_garbage_random(GarbageRandom random);

PString garbage_text();
// Prints garbage_text() to both sides.
void send_garbage();
