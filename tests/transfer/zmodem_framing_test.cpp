// Escaping, headers and subpackets as they go on the line, and the header
// search over what the receiver sends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "serial/port_ops.h"
#include "transfer/transfer_fixture.h"
#include "transfer/zmodem_framing.h"

namespace {

// Calls the framing functions one at a time with no batch running. A test sets the sender's fields
// by hand, then checks the raw bytes in line->sent, the frames the decoder made of them, or the
// status of one header search.
class ZmodemFramingTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        make_sender("C:\\X");
    }
    // Whether a carriage return is escaped depends on the byte before it, so last_sent is set
    // first. An escaped byte takes two places, which is the most out has to hold.
    std::string encoded(uint8_t b, uint8_t before) {
        sender->last_sent = before;
        uint8_t out[2];
        const uint8_t n = zdle_encode(*sender, b, out);
        return std::string(reinterpret_cast<char*>(out), n);
    }
    std::string sent_by(const std::function<void()>& f) {
        // Only the raw bytes are cleared. The decoder keeps its earlier frames, so tests look at
        // the last ones.
        line->sent.clear();
        f();
        return line->sent;
    }
    // The receiver's bytes arrive; one search.
    uint16_t search(const std::string& bytes) {
        line->reply(bytes);
        return receive_header(*sender);
    }
};

// Takes ints so that CRC halves such as c >> 8 fit in the list without a cast, and builds byte by
// byte so that a zero does not end the string.
std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

TEST_F(ZmodemFramingTest, EscapeTable) {
    struct Case {
        uint8_t byte, before;
        std::string out;
    };
    // An escaped byte goes out as 0x18 and the byte with bit 6 flipped: 0x0D becomes 0x4D. The
    // carriage return is escaped only after "@", and bit 7 is ignored on both sides, so 0x8D after
    // 0xC0 is escaped too while 0x0D after "A" goes as it is.
    for (const Case& c : {Case{0x18, 0, b({0x18, 0x58})}, Case{0x91, 0, b({0x18, 0xD1})}, Case{0x10, 0, b({0x18, 0x50})},
                          Case{0x11, 0, b({0x18, 0x51})}, Case{0x13, 0, b({0x18, 0x53})}, Case{0x90, 0, b({0x18, 0xD0})},
                          Case{0x93, 0, b({0x18, 0xD3})}, Case{0x0D, '@', b({0x18, 0x4D})}, Case{0x0D, 'A', b({0x0D})},
                          Case{0x8D, 0xC0, b({0x18, 0xCD})}, Case{0x7F, 0, b({0x7F})}, Case{0xFF, 0, b({0xFF})},
                          Case{0x01, 0, b({0x01})}, Case{0x41, 0, b({0x41})}}) {
        EXPECT_EQ(encoded(c.byte, c.before), c.out) << std::hex << int(c.byte) << " after " << int(c.before);
    }
    // last_sent is the byte that went out last, in its escaped form.
    encoded(0x18, 0);
    EXPECT_EQ(sender->last_sent, 0x58);
    // Control characters are judged without bit 7: 0x9F counts as 0x1F and is escaped, while 0xA0
    // counts as 0x20, the first value that is not.
    sender->escape_controls = true;
    EXPECT_EQ(encoded(0x01, 0), b({0x18, 0x41}));
    EXPECT_EQ(encoded(0x9F, 0), b({0x18, 0xDF}));
    EXPECT_EQ(encoded(0x7F, 0), b({0x7F}));
    EXPECT_EQ(encoded(0xA0, 0), b({0xA0}));
}

// Every byte value after a plain byte, after "@" and after "@" with bit 7,
// in one subpacket, with and without the escaping of control characters:
// on the line by the escaping rules, and the CRC of the bytes themselves.
TEST_F(ZmodemFramingTest, SubpacketEscapesEveryByteByTheRulesAndKeepsItsCrc) {
    // The rules written out a second time, apart from the encoder, so that the two check each
    // other. Here before is the byte as it went on the line, not as it was in the data.
    auto escaped = [](uint8_t b, uint8_t before, bool controls) {
        if (b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93) return true;
        if (controls && (b & 0x7F) < 0x20) return true;
        return (b & 0x7F) == 0x0D && (before & 0x7F) == '@';
    };
    for (uint8_t prefix : {uint8_t('A'), uint8_t('@'), uint8_t(0xC0)})
        for (bool controls : {false, true})
            for (bool crc32 : {true, false}) {
                sender->escape_controls = controls;
                sender->peer_crc32 = crc32;
                sender->last_sent = 0;
                std::string data, want;
                uint8_t before = 0;
                for (int v = 0; v < 256; ++v)
                    for (uint8_t x : {prefix, static_cast<uint8_t>(v)}) {
                        data += static_cast<char>(x);
                        if (escaped(x, before, controls)) {
                            want += static_cast<char>(0x18);
                            // The escaped form counts as the byte before: a 0x00 sent as 0x40 is
                            // an "@" to a carriage return after it.
                            before = static_cast<uint8_t>(x ^ 0x40);
                        } else {
                            before = x;
                        }
                        want += static_cast<char>(before);
                    }
                // The 512 bytes are cut into blocks, but the expected text runs on across the
                // cuts, so the encoder has to carry last_sent from one block to the next. Each
                // round takes its own part off the front of want, which must end up empty.
                for (std::size_t at = 0; at < data.size(); at += ZMODEM_BLOCK_MAX) {
                    const std::size_t n = std::min<std::size_t>(ZMODEM_BLOCK_MAX, data.size() - at);
                    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data()) + at;
                    encode_subpacket(*sender, bytes, static_cast<uint16_t>(n));
                    const std::string got(reinterpret_cast<char*>(sender->escaped_buffer), sender->escaped_length);
                    EXPECT_EQ(got, want.substr(0, got.size())) << "after " << int(prefix) << " controls " << controls;
                    want.erase(0, got.size());
                    // The register against a bitwise CRC of the same bytes.
                    uint32_t c = crc32 ? 0xFFFFFFFFu : 0u;
                    // CRC-32 takes each byte's lowest bit first, CRC-16 its highest. The CRC-16
                    // loop shifts message bits in at the bottom, so its register still lacks the
                    // two closing zero bytes; the CRC-32 one is not yet inverted. The encoder's
                    // register is compared in that unfinished state, before any end code is added.
                    for (std::size_t i = 0; i < n; ++i)
                        for (int bit = 7; bit >= 0; --bit) {
                            if (crc32) {
                                const uint32_t in = (bytes[i] >> (7 - bit)) & 1;
                                c = ((c ^ in) & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
                            } else {
                                const bool top = c & 0x8000;
                                c = ((c << 1) & 0xFFFF) | ((bytes[i] >> bit) & 1);
                                if (top) c ^= 0x1021;
                            }
                        }
                    EXPECT_EQ(sender->crc, c) << "crc32 " << crc32 << " at " << at;
                }
                EXPECT_TRUE(want.empty());
                EXPECT_EQ(sender->last_sent, 0xFF);
            }
}

TEST_F(ZmodemFramingTest, HexHeaderEndingsWithAndWithoutXon) {
    for (int i = 0; i < 4; ++i) sender->tx_header[i] = 0;
    const std::string rq = sent_by([&] { send_hex_header(*sender, ZRQINIT); });
    // The literal is split because \x18B would be read as one hex escape. After the four opening
    // bytes come 14 digits, for the type, four data bytes and two CRC bytes; CR, 0x8A and XON
    // bring it to 21.
    EXPECT_EQ(rq, std::string("**\x18" "B00000000000000\r\x8a\x11"));
    EXPECT_EQ(rq.size(), 21u);
    // The line ending starts at 18, after 4 opening bytes and 14 digits.
    for (uint8_t type : {ZNAK, ZCRC}) EXPECT_EQ(sent_by([&] { send_hex_header(*sender, type); }).substr(18), "\r\x8a\x11");
    // These two types go without the XON, so they are one byte shorter.
    for (uint8_t type : {ZFIN, ZACK}) {
        const std::string s = sent_by([&] { send_hex_header(*sender, type); });
        EXPECT_EQ(s.substr(s.size() - 2), "\r\x8a") << int(type);
        EXPECT_EQ(s.size(), 20u);
    }
    // The receiver's side reads them back.
    EXPECT_EQ(line->decoder.frames.back().type, ZACK);
    EXPECT_TRUE(line->decoder.frames.back().crc_ok);
}

TEST_F(ZmodemFramingTest, BinaryHeaderEscapesItsDataAndCoversTheRawBytes) {
    sender->peer_crc32 = false;
    const uint8_t data[4] = {0x10, 1, 2, 3};
    for (int i = 0; i < 4; ++i) sender->tx_header[i] = data[i];
    const std::string s = sent_by([&] { send_bin_header(*sender, ZDATA); });
    EXPECT_EQ(s.substr(0, 5), b({'*', 0x18, 'A', ZDATA, 0x18}));
    EXPECT_EQ(s.substr(5, 1), b({0x50}));
    uint16_t c = 0;
    for (uint8_t x : {ZDATA, uint8_t(0x10), uint8_t(1), uint8_t(2), uint8_t(3)}) c = crc16_update(x, c);
    // Two zero bytes push the last message bits through the 16-bit register. The sum is over the
    // raw 0x10, not the pair 0x18 0x50 that went on the line.
    c = crc16_update(0, crc16_update(0, c));
    // The CRC starts at 9: four opening bytes, two for the escaped 0x10, and three plain ones.
    // Comparing exactly two bytes works only while neither half of this CRC needs escaping.
    EXPECT_EQ(s.substr(9), b({c >> 8, c & 0xFF}));
    // With CRC-32 the format byte is C and the receiver's decoder accepts it.
    sender->peer_crc32 = true;
    line->decoder.resync();   // no data followed the ZDATA header
    sent_by([&] { send_bin_header(*sender, ZEOF); });
    ASSERT_EQ(line->decoder.frames.back().kind, Frame::HEADER);
    EXPECT_EQ(line->decoder.frames.back().format, 'C');
    EXPECT_TRUE(line->decoder.frames.back().crc_ok);
    // tx_header still holds the bytes set above, and its first byte is the lowest of the position.
    EXPECT_EQ(line->decoder.frames.back().position(), 0x03020110u);
}

TEST_F(ZmodemFramingTest, EmptySubpacketIsTheEndCodeAndItsCrc) {
    sender->peer_crc32 = false;
    encode_subpacket(*sender, nullptr, 0);
    sender->frame_end = ZCRCE;
    const std::string s = sent_by([&] { send_subpacket(*sender); });
    // The end code is part of the CRC, but the 0x18 in front of it is not.
    uint16_t c = crc16_update(ZCRCE, 0);
    c = crc16_update(0, crc16_update(0, c));
    EXPECT_EQ(s, b({0x18, ZCRCE, c >> 8, c & 0xFF}));
    // A ZCRCW subpacket is followed by XON.
    sender->peer_crc32 = true;
    const uint8_t data[3] = {'a', 0x18, 'c'};
    encode_subpacket(*sender, data, 3);
    // Three bytes of data, of which the 0x18 takes two places.
    EXPECT_EQ(sender->escaped_length, 4);
    sender->frame_end = ZCRCW;
    const std::string w = sent_by([&] { send_subpacket(*sender); });
    EXPECT_EQ(w.substr(0, 6), b({'a', 0x18, 0x58, 'c', 0x18, ZCRCW}));
    EXPECT_EQ(w.back(), XON);
}

TEST_F(ZmodemFramingTest, HeadersBetweenASubpacketsEncodingAndItsSendingLeaveItsCrc) {
    // Headers go out while an encoded block waits for room (a ZNAK in the
    // sender's state 7): hex and binary, with either CRC.
    for (bool crc32 : {true, false}) {
        SCOPED_TRACE(crc32);
        sender->peer_crc32 = crc32;
        for (int i = 0; i < 4; ++i) sender->tx_header[i] = 0;
        line->decoder.resync();
        const uint8_t data[5] = {'d', 'a', 't', 'a', 0x18};
        encode_subpacket(*sender, data, 5);
        send_hex_header(*sender, ZNAK);
        send_bin_header(*sender, ZDATA);
        send_bin_header(*sender, ZNAK);   // inside the frame
        sender->frame_end = ZCRCW;
        // The CRC begun by encode_subpacket is finished here with the end code. A header that
        // worked out its own CRC in the same register would spoil it, and crc_ok below would be
        // false.
        send_subpacket(*sender);
        const Frame& f = line->decoder.frames.back();
        ASSERT_EQ(f.kind, Frame::DATA);
        EXPECT_EQ(f.data, std::string("data\x18"));
        EXPECT_TRUE(f.crc_ok);
        EXPECT_EQ(line->decoder.frames.end()[-2].type, ZNAK);
    }
}

TEST_F(ZmodemFramingTest, CancelSequenceAndAttention) {
    const std::string c = sent_by([&] { send_cancel(*sender); });
    EXPECT_EQ(c, std::string(8, '\x18') + std::string(10, '\x08'));
    EXPECT_EQ(port_status, PST_TRANSFER_CANCELLED);
    // 0xDD asks for a break on the line and the zero ends the string, so neither shows up among
    // the bytes sent.
    const uint8_t att[] = {'r', 0xDD, 'z', 0};
    std::memcpy(sender->attention, att, sizeof att);
    EXPECT_EQ(sent_by([&] { send_attention(*sender); }), "rz");
    EXPECT_EQ(line->breaks, 1);
}

TEST_F(ZmodemFramingTest, ReadsHexAndBinaryHeaders) {
    EXPECT_EQ(search("noise\r\n" + hex_header(ZRPOS, 0x12345678u)), PST_HEADER_RECEIVED);
    EXPECT_EQ(sender->rx_type, ZRPOS);
    // Positions travel lowest byte first.
    EXPECT_EQ(sender->rx_header[0], 0x78);
    EXPECT_EQ(sender->rx_header[3], 0x12);
    EXPECT_EQ(sender->hunt_state, HUNT_DONE);
    // A found header leaves the search in HUNT_DONE; it is set back by hand before looking for the
    // next one.
    sender->hunt_state = HUNT_PAD;
    // The rest of the hex header and a binary CRC-32 header with escaped bytes.
    EXPECT_EQ(search("\x11" + bin32_header(ZACK, 0x11181310u)), PST_HEADER_RECEIVED);
    EXPECT_EQ(sender->rx_type, ZACK);
    EXPECT_EQ(sender->rx_header[0], 0x10);
    EXPECT_EQ(sender->rx_header[1], 0x13);
    EXPECT_EQ(sender->rx_header[2], 0x18);
    EXPECT_EQ(sender->rx_header[3], 0x11);
}

TEST_F(ZmodemFramingTest, HeaderSplitAcrossCallsCompletesOnItsLastByte) {
    // Fed one byte per call, so the search must keep its place, including halfway through an
    // escape pair, in the sender between calls.
    for (const std::string& header : {hex_header(ZRPOS, 4096u), bin32_header(ZRPOS, 0x18101811u)}) {
        sender->hunt_state = HUNT_PAD;
        for (std::size_t i = 0; i < header.size(); ++i) {
            const uint16_t status = search(header.substr(i, 1));
            // The header is complete at its last byte other than CR or LF; the search does not
            // wait for the line ending, and the loop stops before feeding it.
            const bool last = header[i] != '\r' && header[i] != '\n' && i + 1 >= header.find_last_not_of("\r\n") + 1;
            if (last) {
                EXPECT_EQ(status, PST_HEADER_RECEIVED) << i;
                break;
            }
            EXPECT_EQ(status, PST_NO_HEADER_YET) << "byte " << i << " of " << header.size();
        }
        EXPECT_EQ(sender->rx_type, ZRPOS);
    }
    // These bytes are from the second header, the binary one, whose position has only bytes that
    // need escaping.
    EXPECT_EQ(sender->rx_header[0], 0x11);
    EXPECT_EQ(sender->rx_header[3], 0x18);
}

TEST_F(ZmodemFramingTest, UpperCaseHexFailsItsCrc) {
    // The position is chosen for its letters, since digits alone would look the same in either
    // case.
    std::string h = hex_header(ZRPOS, 0xABCDEFu);
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const uint16_t errors = sender->transfer.total_errors;
    EXPECT_EQ(search(h), PST_BAD_CRC);
    EXPECT_EQ(sender->transfer.total_errors, errors + 1);
    // After a bad header the search starts over by itself, unlike after a good one.
    EXPECT_EQ(sender->hunt_state, HUNT_PAD);
}

TEST_F(ZmodemFramingTest, FourCansDoNotCancelFiveDo) {
    // The "x" breaks the run, so the next four count from zero. The single one after them makes
    // five in a row, which shows that the count lasts across calls.
    EXPECT_EQ(search(std::string(4, '\x18') + "x"), PST_NO_HEADER_YET);
    EXPECT_EQ(search(std::string(4, '\x18')), PST_NO_HEADER_YET);
    EXPECT_EQ(search("\x18"), PST_TRANSFER_CANCELLED);
    // port_status may carry an error class on top of the status, so the class is taken off before
    // comparing.
    EXPECT_EQ(port_status % PST_CLASS_ERROR, PST_TRANSFER_CANCELLED);
}

}  // namespace
