/*
 * Translates between a line's data and the telnet byte stream. decode() runs a state machine whose
 * phase, pending CR and last verb live in members, so a command or a CR NUL pair may be split
 * across calls; it passes option requests to negotiate() and data bytes to emit(). encode() keeps
 * no state of its own but depends on the option states that start() and negotiate() set, since
 * binary mode decides whether a CR needs a NUL.
 */
#include "machine/lines/line_telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// The first byte from p that needs care (IAC, or CR outside binary), or end.
const uint8_t* next_special(const uint8_t* p, const uint8_t* end, bool binary) {
    // Binary mode leaves IAC as the one special byte, so memchr can do the search.
    if (binary) {
        const void* f = std::memchr(p, TELNET_IAC, static_cast<std::size_t>(end - p));
        return f ? static_cast<const uint8_t*>(f) : end;
    }
    while (p < end && *p != TELNET_IAC && *p != '\r') ++p;
    return p;
}

bool we_support(uint8_t option) {
    return option == TELNET_OPT_ECHO || option == TELNET_OPT_SGA || option == TELNET_OPT_BINARY;
}

bool peer_may(uint8_t option) { return option == TELNET_OPT_SGA || option == TELNET_OPT_BINARY; }

void send(std::vector<uint8_t>& reply, uint8_t verb, uint8_t option) {
    reply.push_back(TELNET_IAC);
    reply.push_back(verb);
    reply.push_back(option);
}

}  // namespace

void TelnetCodec::start(std::vector<uint8_t>& reply) {
    for (uint8_t option : {TELNET_OPT_ECHO, TELNET_OPT_SGA, TELNET_OPT_BINARY}) {
        // WANT_YES marks an offer not yet answered, so the peer's DO settles it without a second
        // WILL, which could start an endless exchange.
        us_[option] = WANT_YES;
        send(reply, TELNET_WILL, option);
    }
    for (uint8_t option : {TELNET_OPT_SGA, TELNET_OPT_BINARY}) {
        him_[option] = WANT_YES;
        send(reply, TELNET_DO, option);
    }
}

void TelnetCodec::negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
    switch (verb) {
    case TELNET_DO:
        if (!we_support(option)) {
            if (!refused_us_[option]) send(reply, TELNET_WONT, option);
            refused_us_[option] = true;
        } else if (us_[option] == NO) {
            us_[option] = YES;
            send(reply, TELNET_WILL, option);
        } else {
            us_[option] = YES;   // the answer to our offer
        }
        break;
    case TELNET_DONT:
        // A reply goes out only when the option was on; a DONT to a pending offer is its answer,
        // and one for an option already off changes nothing.
        if (us_[option] == YES) send(reply, TELNET_WONT, option);
        us_[option] = NO;
        break;
    case TELNET_WILL:
        if (!peer_may(option)) {
            if (!refused_him_[option]) send(reply, TELNET_DONT, option);
            refused_him_[option] = true;
        } else if (him_[option] == NO) {
            him_[option] = YES;
            send(reply, TELNET_DO, option);
        } else {
            him_[option] = YES;
        }
        break;
    case TELNET_WONT:
        if (him_[option] == YES) send(reply, TELNET_DONT, option);
        him_[option] = NO;
        break;
    }
}

void TelnetCodec::emit(uint8_t b, std::vector<uint8_t>& data) {
    // The CR itself was already delivered, so only the NUL is swallowed; CR LF yields both bytes.
    if (cr_pending_) {
        cr_pending_ = false;
        if (b == 0 && !binary_in()) return;   // CR NUL is a CR
    }
    data.push_back(b);
    if (b == '\r' && !binary_in()) cr_pending_ = true;
}

void TelnetCodec::decode(const uint8_t* raw, std::size_t n, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& reply) {
    for (std::size_t i = 0; i < n; ++i) {
        // While a CR is pending the next byte has to go through emit(), since a bulk copy would
        // let the NUL of a CR NUL pair through.
        if (phase_ == DATA && !cr_pending_) {
            // A run of plain data goes over at once.
            const uint8_t* run_end = next_special(raw + i, raw + n, binary_in());
            data.insert(data.end(), raw + i, run_end);
            i = static_cast<std::size_t>(run_end - raw);
            if (i == n) break;
        }
        uint8_t b = raw[i];
        switch (phase_) {
        case DATA:
            if (b == TELNET_IAC) phase_ = COMMAND;
            else emit(b, data);
            break;
        case COMMAND:
            phase_ = DATA;
            if (b == TELNET_IAC) {
                emit(b, data);
            } else if (b >= TELNET_WILL) {
                // IAC was ruled out above, so this is WILL, WONT, DO or DONT, and the option byte
                // follows.
                verb_ = b;
                phase_ = OPTION;
            } else if (b == TELNET_SB) {
                phase_ = SUB;
            } else if (b == TELNET_BRK) {
                ++breaks_;
            }
            break;   // other commands (NOP, GA, AYT, ...) carry nothing for us
        case OPTION:
            negotiate(verb_, b, reply);
            phase_ = DATA;
            break;
        case SUB:
            if (b == TELNET_IAC) phase_ = SUB_IAC;
            break;
        case SUB_IAC:
            // Only IAC SE ends a subnegotiation; an escaped IAC IAC inside it returns to skipping.
            phase_ = b == TELNET_SE ? DATA : SUB;
            break;
        }
    }
}

std::size_t TelnetCodec::encode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out,
                                std::size_t limit) const {
    bool binary = binary_out();
    const uint8_t* p = data;
    const uint8_t* end = data + n;
    while (p < end && out.size() < limit) {
        // The search window is capped to the room left, so a plain run never passes limit. With
        // limit 10 and 9 bytes in out, a plain byte fills it, while an IAC at p is written as two
        // bytes, leaving 11.
        const uint8_t* run_end = next_special(p, std::min(end, p + (limit - out.size())), binary);
        out.insert(out.end(), p, run_end);
        p = run_end;
        if (p == end || out.size() >= limit || (*p != TELNET_IAC && *p != '\r')) continue;
        out.push_back(*p);
        out.push_back(*p == TELNET_IAC ? TELNET_IAC : 0);
        ++p;
    }
    return static_cast<std::size_t>(p - data);
}

void TelnetCodec::encode_break(std::vector<uint8_t>& out) const {
    out.push_back(TELNET_IAC);
    out.push_back(TELNET_BRK);
}

bool TelnetCodec::take_break() {
    if (breaks_ == 0) return false;
    --breaks_;
    return true;
}
