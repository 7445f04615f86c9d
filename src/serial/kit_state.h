// The kit's door-wide variables are globals, each beside the code of its
// floor. Each floor puts its own back to their start values with resets it
// registers here, as KitReset objects at namespace scope beside the
// variables; reset_kit_state runs every one: at program start, and in every
// test fixture.
#pragma once

class KitReset {
public:
    explicit KitReset(void (*reset)());
};

// Runs every registered reset, in the order they were registered. Each sets
// its own variables only, so the order does not matter.
void reset_kit_state();
