#include "serial/kit_state.h"

#include <vector>

namespace {

// Made on first use: registrations run before main, in any order.
std::vector<void (*)()>& resets() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

KitReset::KitReset(void (*reset)()) { resets().push_back(reset); }

void reset_kit_state() {
    for (void (*reset)() : resets()) reset();
}
