// libFuzzer target: the telnet codec over whatever a peer sends.
// The input (after its first byte, which sets the encoder's output limit) is
// decoded whole by one codec and in pieces by another: both give the same
// data, replies and options. Decoding never gives more data or more reply
// bytes than it was given, and a reply only ever refuses, or agrees to the
// options we take. Then the same bytes are our data: encoded by the first
// codec (in the options the peer left it in) a limit at a time and decoded by
// a peer in the same binary mode, they come back as they were.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/lines/line_telnet_codec.h"
#include "support/fuzz_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    Bytes data, reply;
};

// A codec that has sent its offers (they are not part of what is checked).
TelnetCodec started() {
    TelnetCodec c;
    Bytes offers;
    c.start(offers);
    return c;
}

// raw fed to codec in pieces whose lengths come from the bytes themselves.
Decoded decode_in_pieces(TelnetCodec& codec, const uint8_t* raw, std::size_t n) {
    Decoded d;
    std::size_t at = 0;
    while (at < n) {
        const std::size_t piece = std::min<std::size_t>(1 + raw[at] % 17, n - at);
        codec.decode(raw + at, piece, d.data, d.reply);
        at += piece;
    }
    return d;
}

bool same_options(const TelnetCodec& a, const TelnetCodec& b) {
    return a.binary_in() == b.binary_in() && a.binary_out() == b.binary_out() && a.will_echo() == b.will_echo() &&
           a.sga_in() == b.sga_in() && a.sga_out() == b.sga_out();
}

void check_replies(const Bytes& reply) {
    fuzz_check(reply.size() % 3 == 0, "a reply is three bytes");
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        const uint8_t verb = reply[i + 1], option = reply[i + 2];
        fuzz_check(reply[i] == TELNET_IAC && verb >= TELNET_WILL, "a reply is IAC and a negotiation verb");
        if (verb == TELNET_WILL)
            fuzz_check(option == TELNET_OPT_ECHO || option == TELNET_OPT_SGA || option == TELNET_OPT_BINARY,
                       "we agree to send only ECHO, SGA and BINARY");
        if (verb == TELNET_DO)
            fuzz_check(option == TELNET_OPT_SGA || option == TELNET_OPT_BINARY, "we ask the peer only for SGA and BINARY");
    }
}

void check_round_trip(const TelnetCodec& encoder, const uint8_t* data, std::size_t n, std::size_t limit) {
    TelnetCodec peer = started();
    if (encoder.binary_out()) {
        const Bytes will_binary = {TELNET_IAC, TELNET_WILL, TELNET_OPT_BINARY};
        Bytes ignored, answer;
        peer.decode(will_binary.data(), will_binary.size(), ignored, answer);
    }
    fuzz_check(peer.binary_in() == encoder.binary_out(), "the peer reads in the encoder's binary mode");
    Decoded back;
    Bytes wire;
    std::size_t taken = 0;
    while (taken < n) {
        wire.clear();
        const std::size_t took = encoder.encode(data + taken, n - taken, wire, limit);
        fuzz_check(took > 0, "an encode with room takes at least one byte");
        fuzz_check(took <= n - taken, "an encode takes no more than it was given");
        fuzz_check(wire.size() <= limit + 1, "an encode passes its limit by one escaped byte at most");
        taken += took;
        peer.decode(wire.data(), wire.size(), back.data, back.reply);
    }
    fuzz_check(back.data == Bytes(data, data + n), "encoded data decodes to itself");
    fuzz_check(back.reply.empty(), "encoded data holds no negotiation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = 1 + input[0] % 64;
    const uint8_t* raw = input + 1;
    const std::size_t n = size - 1;

    TelnetCodec whole = started();
    Decoded all;
    whole.decode(raw, n, all.data, all.reply);
    TelnetCodec pieces = started();
    const Decoded cut = decode_in_pieces(pieces, raw, n);

    fuzz_check(all.data == cut.data, "data decoded in pieces is the data decoded whole");
    fuzz_check(all.reply == cut.reply, "replies decoded in pieces are the replies decoded whole");
    fuzz_check(same_options(whole, pieces), "options decoded in pieces are the options decoded whole");
    fuzz_check(all.data.size() <= n, "decoding gives no more data than it was given");
    fuzz_check(all.reply.size() <= n, "decoding gives no more reply bytes than it was given");
    check_replies(all.reply);
    std::size_t breaks = 0;
    while (whole.take_break()) {
        fuzz_check(pieces.take_break(), "breaks decoded in pieces are the breaks decoded whole");
        ++breaks;
    }
    fuzz_check(!pieces.take_break(), "breaks decoded in pieces are the breaks decoded whole");
    fuzz_check(breaks <= n / 2, "a break takes two bytes");

    check_round_trip(whole, raw, n, limit);
    return 0;
}
