// libFuzzer target: the machine's terminal key decoder over whatever a local
// terminal or the automation source sends. The input is cut into pieces
// (each piece's length from one input byte) and the decoder is flushed after
// each, as the keyboard does when a pause decides a held sequence. Whatever
// arrives: no more keys than bytes, nothing held after a flush, every key a
// PC keyboard's (a character with its own key's scan code, a character above
// 7Fh with none, or an extended key's scan code; only Shift, Ctrl and Alt
// held), and bytes that start no sequence are each their own key. So no key
// reaches the door as a control code it was not (Alt+'+' as Enter, a typed
// note glyph as CR).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/keyboard/keyboard.h"
#include "machine/keyboard/term_input.h"
#include "support/fuzz_machine.h"

namespace {

// The scan codes of keys that give character 0.
bool extended_scan(uint8_t s) {
    return s == 0x03 || s == 0x0E || s == 0x0F || (s >= 0x10 && s <= 0x1C) || (s >= 0x1E && s <= 0x29) ||
           (s >= 0x2B && s <= 0x35) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) || s == 0x4B ||
           s == 0x4D || (s >= 0x4F && s <= 0x53) || (s >= 0x54 && s <= 0x71) || (s >= 0x73 && s <= 0x8D) ||
           (s >= 0x91 && s <= 0x93) || (s >= 0x97 && s <= 0x99) || s == 0x9B || s == 0x9D ||
           (s >= 0x9F && s <= 0xA3) || s == 0xA5;
}

void check_key(const PcKey& k) {
    constexpr uint8_t held = keyboard::LEFT_SHIFT | keyboard::CTRL | keyboard::ALT;
    fuzz_check((k.shift & ~held) == 0, "only Shift, Ctrl and Alt are held with a key");
    if (k.character >= 0x80) {
        fuzz_check(k.scan == 0 && k.shift == 0, "a character above 7Fh comes without a key");
    } else if (k.character != 0) {
        const PcKey own = KeyDecoder::plain_key(k.character);
        const bool keypad_enter = k.character == 13 && k.scan == 0x1C;
        fuzz_check(keypad_enter || k.scan == own.scan, "a character comes with its own key");
        fuzz_check(k.shift == 0 || keypad_enter || k.character == ' ', "a character comes without shift bits");
    } else {
        fuzz_check(extended_scan(k.scan), "an extended key has the scan code of a PC key");
    }
}

bool starts_sequence(uint8_t b) { return b == 0x1B || b >= 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    std::size_t fed = 0;
    bool plain = true;   // no byte so far could start a sequence
    std::size_t at = 0;
    while (at < size) {
        const std::size_t piece = 1 + data[at] % 16;
        ++at;
        for (std::size_t i = 0; i < piece && at < size; ++i, ++at) {
            const std::size_t before = keys.size();
            decoder.feed(data[at], keys);
            ++fed;
            if (starts_sequence(data[at])) plain = false;
            if (plain) {
                fuzz_check(keys.size() == before + 1 && keys.back() == KeyDecoder::plain_key(data[at]),
                           "a byte that starts no sequence is its own key");
            }
        }
        decoder.flush(keys);
        fuzz_check(!decoder.holding(), "nothing is held after a flush");
        fuzz_check(keys.size() <= fed, "no more keys than bytes");
    }
    for (const PcKey& k : keys) check_key(k);
    return 0;
}
