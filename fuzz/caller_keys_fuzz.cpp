// libFuzzer target: the caller's keys. The input's first byte picks the
// caller's character set (bit 0: UTF-8, else CP437); the rest is on the
// caller's line at once, and get_key reads keys until the line is gone (its
// carrier drops a while after the last byte was read, past any Esc window).
// Whatever the caller sends, every byte is read and the call ends as a lost
// carrier (99). The bytes make a stream of characters (CP437 as they came,
// UTF-8 as the caller's decoder reads them; NULs give none); get_key never
// gives 0 nor more keys than that stream holds, the keys other than the
// folded cursor and editing keys come from it in order, and a stream
// without an Esc is given as it is. The UTF-8 decoder itself gives each
// ASCII byte as its key, above 7Fh only CP437 letters, and at most one key
// a sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "basics/time_slice.h"
#include "call/caller_line.h"
#include "console/keys.h"
#include "console/utf8_keys.h"
#include "machine/core/clock.h"
#include "support/fuzz_machine.h"
#include "terminal/caller_charset.h"

namespace {

// Moves of the stepped clock at each idle call: an Esc window is a few time
// slices (the line has no rate: the shortest window).
constexpr int IDLE_STEP_MS = ESC_WINDOW_MIN_MS / 2;
// How long the carrier stays after the last byte was read.
constexpr int64_t LINGER_MS = 4 * ESC_WINDOW_MIN_MS;

// The caller's line, hung up once it has been read dry for a while.
class EndingLine : public CallerLine {
public:
    void receive_byte(PortRecord* p, uint8_t& b) override {
        CallerLine::receive_byte(p, b);
        if (incoming.empty()) emptied_at_ms = monotonic_ms();
    }
    uint8_t read_modem_status(PortRecord*) override {
        const bool alive = !incoming.empty() || monotonic_ms() < emptied_at_ms + LINGER_MS;
        return alive ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR;
    }
    int64_t emptied_at_ms = 0;
};

bool folded_key(uint8_t k) {
    switch (k) {
        case KEY_UP: case KEY_DOWN: case KEY_LEFT: case KEY_RIGHT: case KEY_HOME: case KEY_END:
        case KEY_INSERT: case KEY_DELETE: case KEY_PGUP: case KEY_PGDN:
            return true;
        default:
            return false;
    }
}

bool is_lead(uint8_t b) { return b >= 0xC2 && b <= 0xF4; }

// The characters the caller's bytes make, checking the UTF-8 decoder on the way.
std::vector<uint8_t> character_stream(const std::string& bytes, bool utf8) {
    std::vector<uint8_t> stream;
    Utf8KeyDecoder decoder;
    std::size_t leads = 0, letters = 0;
    for (unsigned char b : bytes) {
        uint8_t key = 0;
        if (!utf8) {
            key = b;
        } else if (decoder.take(b, key)) {
            if (b < 0x80) {
                fuzz_check(key == b, "an ASCII byte is its own key");
            } else {
                fuzz_check(key >= 0x80, "a UTF-8 character gives a CP437 letter");
                ++letters;
            }
        } else {
            fuzz_check(b >= 0x80, "an ASCII byte always gives a key");
        }
        if (is_lead(b)) ++leads;
        fuzz_check(letters <= leads, "at most one key a UTF-8 sequence");
        if (key != 0) stream.push_back(key);
    }
    return stream;
}

// The keys other than the folded ones appear in the stream in this order.
bool in_order(const std::vector<uint8_t>& keys, const std::vector<uint8_t>& stream) {
    std::size_t at = 0;
    for (uint8_t k : keys) {
        if (folded_key(k)) continue;
        while (at < stream.size() && stream[at] != k) ++at;
        if (at == stream.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool utf8 = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<uint8_t> stream = character_stream(bytes, utf8);

    FuzzRun run(IDLE_STEP_MS);
    time_limit_on = false;
    caller_charset = utf8 ? CallerCharset::UTF8 : CallerCharset::CP437;
    discard_input();   // still local: forgets keys read ahead and a UTF-8 sequence begun
    std::vector<uint8_t> keys;
    int code = -1;
    {
        EndingLine line;
        line.type(bytes);
        code = fuzz_halt_code([&] {
            for (;;) {
                const uint8_t k = get_key();
                fuzz_check(k != 0, "get_key never gives 0");
                keys.push_back(k);
                fuzz_check(keys.size() <= stream.size(), "no more keys than characters");
            }
        });
        fuzz_check(line.incoming.empty(), "every byte the caller sent is read");
    }
    caller_charset = CallerCharset::CP437;
    fuzz_check(code == CARRIER_LOST_EXIT, "the call ends as a lost carrier");

    bool esc = false;
    for (uint8_t c : stream) esc = esc || c == KEY_ESC;
    if (!esc) fuzz_check(keys == stream, "a stream without an Esc is given as it is");
    fuzz_check(in_order(keys, stream), "the keys come from the stream in order");
    return 0;
}
