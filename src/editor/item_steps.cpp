#include "editor/item_steps.h"

#include "call/door_state.h"
#include "console/keys.h"
#include "editor/editor_look.h"
#include "editor/settings_items.h"

namespace {

constexpr int SCREEN_LENGTH_MAX = 50;

bool forward(uint8_t key) { return key == KEY_ENTER || key == KEY_RIGHT; }

// Names from the first, without a gap, up to last_allowed.
template <class Name>
int last_named(int first, int last_allowed, Name name) {
    int last = first;
    while (last < last_allowed && !name(last + 1).empty()) ++last;
    return last;
}

}  // namespace

uint16_t next_screen_length(uint16_t value, uint8_t key) {
    if (forward(key)) {
        if (value == SCREEN_LENGTH_MAX) return 1;
        return value < SCREEN_LENGTH_MAX ? static_cast<uint16_t>(value + 1) : value;
    }
    if (value == 1) return SCREEN_LENGTH_MAX;
    return value > 1 ? static_cast<uint16_t>(value - 1) : value;
}

int next_computer_type(int value, uint8_t key, int last) {
    if (value > COMPUTER_TYPE_LAST) return forward(key) ? 0 : last;
    const int now = forward(key) ? value + 1 : value - 1;
    if (now > last) return 0;
    if (now < 0) return last;
    return now;
}

int next_choice(int value, uint8_t key, int last) {
    // Outside the table (0, or above its ten entries): the first or the last named.
    if (value < 1 || value > CHOICE_LAST) return forward(key) ? 1 : last;
    // Enter and Right wrap from the last named to 1; Left wraps from 1 to the
    // last named and otherwise counts down, also from above the named ones.
    if (forward(key)) return value + 1 > last ? 1 : value + 1;
    return value == 1 ? last : value - 1;
}

int computer_type_last() {
    return last_named(0, COMPUTER_TYPE_LAST, [](int k) { return host.computer_type_name(k); });
}

int language_last() {
    return last_named(1, CHOICE_LAST, [](int k) { return host.language_name(k); });
}

int protocol_last() {
    return last_named(1, CHOICE_LAST, [](int k) { return editor_look.protocol_names[static_cast<std::size_t>(k)]; });
}
