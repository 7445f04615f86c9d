#include "console/kept_input.h"

#include <array>

namespace {

struct KeptInput {
    std::array<uint8_t, KEPT_INPUT_ROOM> bytes{};
    std::size_t head = 0, count = 0;
} kept;

}  // namespace

std::size_t kept_input_room() { return KEPT_INPUT_ROOM - kept.count; }

void keep_input_byte(uint8_t b) {
    if (kept.count == KEPT_INPUT_ROOM) return;
    // With head 250 and count 10 the byte lands at 260 % 256 = 4.
    kept.bytes[(kept.head + kept.count) % KEPT_INPUT_ROOM] = b;
    ++kept.count;
}

bool kept_input_waiting() { return kept.count != 0; }

uint8_t take_kept_input() {
    if (kept.count == 0) return 0;
    const uint8_t b = kept.bytes[kept.head];
    kept.head = (kept.head + 1) % KEPT_INPUT_ROOM;
    --kept.count;
    return b;
}

uint8_t next_kept_input() { return kept.count == 0 ? 0 : kept.bytes[kept.head]; }

void clear_kept_input() { kept.head = kept.count = 0; }
