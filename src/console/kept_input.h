// Bytes already taken from the caller's port that are still the program's
// (typed while the start-up read the caller's terminal): the key path reads
// them before the port. Fixed room; a byte that finds none is not taken.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t KEPT_INPUT_ROOM = 256;

// Room left for kept bytes.
std::size_t kept_input_room();
// Keeps a byte (the caller must have checked the room).
void keep_input_byte(uint8_t b);
bool kept_input_waiting();
// The oldest kept byte (kept_input_waiting must be true).
uint8_t take_kept_input();
// The oldest kept byte, left kept (kept_input_waiting must be true).
uint8_t next_kept_input();
void clear_kept_input();
