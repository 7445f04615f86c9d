// The telnet layer of a line: IAC escaping out, commands stripped in, option
// negotiation (we will ECHO, SGA and BINARY and ask the peer for SGA and
// BINARY; anything else is refused, once an option however often it is
// asked for; subnegotiations are skipped), and CR NUL for a bare CR outside
// binary mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t TELNET_IAC = 255;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_BRK = 243;
constexpr uint8_t TELNET_SE = 240;
constexpr uint8_t TELNET_OPT_BINARY = 0;
constexpr uint8_t TELNET_OPT_ECHO = 1;
constexpr uint8_t TELNET_OPT_SGA = 3;

class TelnetCodec {
public:
    // What we send when the connection starts.
    void start(std::vector<uint8_t>& reply);
    // Raw bytes from the peer: data to data, answers to reply.
    void decode(const uint8_t* raw, std::size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);
    // Our data for the wire, appended to out while out.size() < limit (one
    // escaped byte may pass it by one); returns how many data bytes it took.
    std::size_t encode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out, std::size_t limit) const;
    void encode_break(std::vector<uint8_t>& out) const;
    bool take_break();

    bool binary_in() const { return him_[TELNET_OPT_BINARY] == YES; }    // the peer sends binary
    bool binary_out() const { return us_[TELNET_OPT_BINARY] == YES; }    // we send binary
    bool will_echo() const { return us_[TELNET_OPT_ECHO] == YES; }
    bool sga_in() const { return him_[TELNET_OPT_SGA] == YES; }
    bool sga_out() const { return us_[TELNET_OPT_SGA] == YES; }

private:
    enum OptionState : uint8_t { NO, YES, WANT_YES };
    enum Phase { DATA, COMMAND, OPTION, SUB, SUB_IAC };
    void negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
    void emit(uint8_t b, std::vector<uint8_t>& data);

    Phase phase_ = DATA;
    uint8_t verb_ = 0;
    bool cr_pending_ = false;
    int breaks_ = 0;
    OptionState us_[256] = {};
    OptionState him_[256] = {};
    // Refused already: a request repeated is not answered again.
    bool refused_us_[256] = {};
    bool refused_him_[256] = {};
};
