/*
 * Feeds the telnet codec bytes directly, without a socket, and looks at what it produces. Three
 * streams are kept apart: decode sends user data to one buffer and negotiation answers to another,
 * and encode builds what would go on the wire. A codec has to be started before it decodes,
 * because it treats an agreement differently depending on whether it made an offer first. Most
 * tests therefore begin with negotiated(), which plays the peer's answers to the opening offers.
 */
#include <gtest/gtest.h>

#include "machine/lines/line_telnet_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = TELNET_IAC, WILL = TELNET_WILL, WONT = TELNET_WONT, DO = TELNET_DO, DONT = TELNET_DONT;
constexpr uint8_t SB = TELNET_SB, SE = TELNET_SE, BINARY = TELNET_OPT_BINARY, ECHO_ = TELNET_OPT_ECHO,
                  SGA = TELNET_OPT_SGA;

// A codec after the peer answered our offers: binary both ways or not at all.
TelnetCodec negotiated(bool binary) {
    TelnetCodec c;
    Bytes reply, data;
    // The offers must be recorded first, so that what follows is read as answers to them and not
    // as new requests.
    c.start(reply);
    Bytes answers = {IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA};
    // DO and DONT decide what we send, WILL and WONT what the peer sends, so binary takes one
    // answer for each direction.
    Bytes bin = binary ? Bytes{IAC, DO, BINARY, IAC, WILL, BINARY} : Bytes{IAC, DONT, BINARY, IAC, WONT, BINARY};
    answers.insert(answers.end(), bin.begin(), bin.end());
    c.decode(answers.data(), answers.size(), data, reply);
    return c;
}

TEST(TelnetCodec, OffersEchoSgaAndBinaryAtTheStart) {
    TelnetCodec c;
    Bytes reply;
    c.start(reply);
    EXPECT_EQ(reply, (Bytes{IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, SGA, IAC, DO, BINARY}));
    // An offer alone changes nothing: binary counts from the moment the peer agrees.
    EXPECT_FALSE(c.binary_in());
    EXPECT_FALSE(c.binary_out());
}

TEST(TelnetCodec, AnswersToOurOffersAreNotAnsweredAgain) {
    for (bool binary : {true, false}) {
        TelnetCodec c;
        Bytes reply, data;
        c.start(reply);
        // start() left its 15 bytes of offers here; once they are cleared, anything found later is
        // an answer.
        reply.clear();
        Bytes answers = {IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA};
        Bytes bin = binary ? Bytes{IAC, DO, BINARY, IAC, WILL, BINARY} : Bytes{IAC, DONT, BINARY, IAC, WONT, BINARY};
        answers.insert(answers.end(), bin.begin(), bin.end());
        c.decode(answers.data(), answers.size(), data, reply);
        EXPECT_EQ(reply, Bytes{}) << binary;
        EXPECT_EQ(data, Bytes{}) << binary;
        EXPECT_EQ(c.binary_in(), binary);
        EXPECT_EQ(c.binary_out(), binary);
        EXPECT_TRUE(c.will_echo());
        EXPECT_TRUE(c.sga_in());
        EXPECT_TRUE(c.sga_out());
    }
}

struct NegotiationCase {
    const char* what;
    Bytes in;
    Bytes reply;
};

TEST(TelnetCodec, AnswersRequestsAndRefusesOtherOptions) {
    // The starting state has binary, SGA and our echo on and the other options off. A request that
    // changes a state is confirmed, one for an unknown option is refused, and one that asks for
    // the present state gets silence. Without that silence two ends could go on confirming each
    // other without end. For example, DO BINARY gets no reply while DONT BINARY gets WONT BINARY.
    const NegotiationCase cases[] = {
        {"terminal type asked of us", {IAC, DO, 24}, {IAC, WONT, 24}},
        {"window size offered", {IAC, WILL, 31}, {IAC, DONT, 31}},
        {"peer offers to echo", {IAC, WILL, ECHO_}, {IAC, DONT, ECHO_}},
        {"linemode asked", {IAC, DO, 34}, {IAC, WONT, 34}},
        {"binary turned off after on", {IAC, DONT, BINARY}, {IAC, WONT, BINARY}},
        {"peer stops binary", {IAC, WONT, BINARY}, {IAC, DONT, BINARY}},
        {"a second yes is not answered", {IAC, DO, BINARY}, {}},
        {"dont for something off", {IAC, DONT, 24}, {}},
        {"wont for something off", {IAC, WONT, 31}, {}},
    };
    for (const auto& c : cases) {
        // A new codec for each row, because a row such as DONT BINARY changes the state the next
        // one relies on.
        TelnetCodec codec = negotiated(true);
        Bytes reply, data;
        codec.decode(c.in.data(), c.in.size(), data, reply);
        EXPECT_EQ(reply, c.reply) << c.what;
        EXPECT_EQ(data, Bytes{}) << c.what;
    }
}

TEST(TelnetCodec, ARefusalIsNotRepeatedWhenTheRequestIs) {
    TelnetCodec c = negotiated(true);
    Bytes reply, data;
    // The reply buffer is not cleared between rounds, so twelve requests must leave just four
    // refusals in it. The codec has to remember which requests it has refused.
    for (int round = 0; round < 3; ++round) {
        const Bytes in = {IAC, DO, 24, IAC, WILL, 31, IAC, WILL, ECHO_, IAC, DO, 200};
        c.decode(in.data(), in.size(), data, reply);
    }
    EXPECT_EQ(reply, (Bytes{IAC, WONT, 24, IAC, DONT, 31, IAC, DONT, ECHO_, IAC, WONT, 200}));
    EXPECT_EQ(data, Bytes{});
}

TEST(TelnetCodec, OptionsTurnedOffCanBeTurnedOnAgain) {
    TelnetCodec c = negotiated(false);
    // The same bytes went unanswered in the test of our offers. Here the peer had refused, so they
    // are new requests and need a confirmation.
    Bytes reply, data, in = {IAC, DO, BINARY, IAC, WILL, BINARY};
    c.decode(in.data(), in.size(), data, reply);
    EXPECT_EQ(reply, (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY}));
    EXPECT_TRUE(c.binary_in());
    EXPECT_TRUE(c.binary_out());
}

struct DecodeCase {
    const char* what;
    bool binary;
    std::vector<Bytes> chunks;   // as they arrive
    Bytes data;
};

TEST(TelnetCodec, StripsCommandsAndKeepsData) {
    // The chunks cut sequences in the middle, so a lone IAC, a half-read option and a CR seen last
    // must all be remembered between calls. The pair IAC IAC means one data byte 0xFF, but inside
    // a subnegotiation it belongs to the skipped text and does not end it. Outside binary the NUL
    // after a CR is dropped: CR NUL b becomes CR b, while a NUL elsewhere stays.
    const DecodeCase cases[] = {
        {"doubled IAC is one 0xFF", true, {{'a', IAC, IAC, 'b'}}, {'a', 0xFF, 'b'}},
        {"IAC IAC split over reads", true, {{'a', IAC}, {IAC, 'b'}}, {'a', 0xFF, 'b'}},
        {"option split over reads", true, {{IAC}, {DO}, {SGA, 'x'}}, {'x'}},
        {"NOP, GA, AYT and DM vanish", true, {{'a', IAC, 241, IAC, 249, 'b', IAC, 246, IAC, 242}}, {'a', 'b'}},
        {"subnegotiation skipped", true, {{'a', IAC, SB, 24, 0, 'x', 't', IAC, SE, 'b'}}, {'a', 'b'}},
        {"IAC IAC inside a subnegotiation", true, {{IAC, SB, 31, IAC, IAC, 0, IAC}, {SE, 'z'}}, {'z'}},
        {"CR NUL is kept in binary", true, {{'\r', 0, 'a'}}, {'\r', 0, 'a'}},
        {"CR NUL is CR outside binary", false, {{'a', '\r', 0, 'b'}}, {'a', '\r', 'b'}},
        {"CR NUL split over reads", false, {{'a', '\r'}, {0, 'b'}}, {'a', '\r', 'b'}},
        {"CR LF stays", false, {{'\r', '\n', '\r', 0, '\r', '\n'}}, {'\r', '\n', '\r', '\r', '\n'}},
        {"NUL alone stays", false, {{0, 'a', 0}}, {0, 'a', 0}},
        {"8-bit data passes outside binary", false, {{0x80, 0xFE, 0xFD, '\r', 0, 0xFB}}, {0x80, 0xFE, 0xFD, '\r', 0xFB}},
    };
    for (const auto& c : cases) {
        TelnetCodec codec = negotiated(c.binary);
        Bytes reply, data;
        // Decoded data is appended, so the result covers all chunks however they were cut.
        for (const Bytes& chunk : c.chunks) codec.decode(chunk.data(), chunk.size(), data, reply);
        EXPECT_EQ(data, c.data) << c.what;
    }
}

TEST(TelnetCodec, ABreakFromThePeerIsTakenOnce) {
    TelnetCodec c = negotiated(true);
    Bytes reply, data, in = {'a', IAC, TELNET_BRK, 'b'};
    EXPECT_FALSE(c.take_break());
    c.decode(in.data(), in.size(), data, reply);
    EXPECT_EQ(data, (Bytes{'a', 'b'}));
    // Taking the break clears it, so the second call finds none.
    EXPECT_TRUE(c.take_break());
    EXPECT_FALSE(c.take_break());
    Bytes out;
    c.encode_break(out);
    EXPECT_EQ(out, (Bytes{IAC, TELNET_BRK}));
}

TEST(TelnetCodec, EncodingDoublesIacAndSendsABareCrAsCrNulOutsideBinary) {
    const Bytes data = {'a', 0xFF, '\r', '\n', '\r', 0, 0xFF, 0xFF};
    Bytes out;
    // The result counts input bytes, not bytes written: 8 go in, and the three 0xFF make the
    // output 11.
    EXPECT_EQ(negotiated(true).encode(data.data(), data.size(), out, 1000), data.size());
    EXPECT_EQ(out, (Bytes{'a', IAC, IAC, '\r', '\n', '\r', 0, IAC, IAC, IAC, IAC}));
    out.clear();
    // Outside binary, each CR gains a NUL as well, even before LF, since the codec does not look
    // ahead: 8 bytes become 13.
    EXPECT_EQ(negotiated(false).encode(data.data(), data.size(), out, 1000), data.size());
    EXPECT_EQ(out, (Bytes{'a', IAC, IAC, '\r', 0, '\n', '\r', 0, 0, IAC, IAC, IAC, IAC}));
}

TEST(TelnetCodec, EncodingStopsAtTheLimitWithoutSplittingAnEscape) {
    const Bytes data = {'a', 0xFF, 'b', 'c'};
    Bytes out;
    TelnetCodec c = negotiated(true);
    // The limit is checked before an input byte is taken. After 'a' the output holds 1 byte, below
    // 2, so 0xFF is still taken and its pair brings the output to 3. The output can thus pass the
    // limit by one byte.
    EXPECT_EQ(c.encode(data.data(), data.size(), out, 2), 2u);   // 'a' then the whole IAC IAC
    EXPECT_EQ(out, (Bytes{'a', IAC, IAC}));
    // The limit applies to the whole buffer and not to what one call adds: it already holds 3
    // bytes, so nothing is taken.
    EXPECT_EQ(c.encode(data.data() + 2, 2, out, 3), 0u);   // already at the limit
}

}  // namespace
