// The FOSSIL driver against a scripted INT 14h driver that records every
// call: the registers the driver passes and what it makes of the answers.
#include "serial/fossil_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "support/machine_fixture.h"

namespace {

// Tests set the fields of a fake INT 14h service, call the driver through port_driver() or the
// free functions, then check port_status, the port record and the recorded registers. A driver
// call reaches serve() through the interrupt vector, which stores the registers as they came in
// and then answers from the fields as they stand at that moment. That is why a test can change a
// field between two calls to script the next answer. The fixture installs the drivers before it
// points the vector at the fake, and closes ports left open while the machine still exists.
// Recorded calls pile up until a test clears them, so the expected counts run from the last clear.
struct FakeFossil {
    std::vector<Regs> calls;
    uint16_t status = 0x6080;         // 03h: room, empty; carrier
    bool echo_line_setting = false;   // 00h gives AX back unchanged (refused)
    uint16_t transmit_now = 1;        // 0Bh result
    uint16_t peek = 0xFFFF;           // 0Ch result
    uint16_t receive = 0x6041;        // 02h result
    uint16_t in_size = 1024, in_free = 1024, out_size = 1000, out_free = 1000;
    uint8_t line_byte = 0xA3;         // offset 18: 2400 bit/s 8N1
    bool knows_write_block = true;    // 19h: served, or left as an unknown function
    uint16_t block_room = 0xFFFF;     // 19h takes at most this many bytes a call
    std::string block_bytes;          // what 19h took

    void serve(Regs& r) {
        // The copy is taken before the answer overwrites AX, so calls holds what the driver asked
        // and never what it got back.
        calls.push_back(r);
        switch (r.ah()) {
            // A refused line setting is shown by AX coming back exactly as it was passed; an
            // accepted one returns the status word, line status in AH and modem status in AL.
            case 0x00: if (!echo_line_setting) r.ax = status; break;
            case 0x01: r.ax = status; break;
            case 0x02: r.ax = receive; break;
            case 0x03: r.ax = status; break;
            // Activation is answered with the FOSSIL signature 1954h, and only when BX is 0; with
            // another BX the registers stay as they are.
            case 0x04: if (r.bx == 0) r.ax = 0x1954; break;
            case 0x0B: r.ax = transmit_now; break;
            case 0x0C: r.ax = peek; break;
            case 0x19: {
                // An unknown function leaves AX untouched, so AH is still 19h on return and the
                // driver has to tell that from a byte count.
                if (!knows_write_block) break;
                // The limit holds for one call, not for the whole test: with block_room at 100 a
                // second call would take another 100 bytes.
                const uint16_t n = std::min(r.cx, block_room);
                for (uint16_t i = 0; i < n; ++i) block_bytes += static_cast<char>(peek_byte(r.es, r.di + i));
                r.ax = n;
                break;
            }
            case 0x1B: {
                // The first word is the size of the block, 19, low byte first. The entries not
                // listed are zero until the lines below fill offsets 8 to 15 and 18.
                uint8_t b[19] = {19, 0, 5, 0, 0, 0, 0, 0};
                // Stores a word low byte first, as the x86 reads it: 1024 (0400h) becomes 00h,
                // 04h.
                auto word = [&](int at, uint16_t v) {
                    b[at] = static_cast<uint8_t>(v);
                    b[at + 1] = static_cast<uint8_t>(v >> 8);
                };
                word(8, in_size);
                word(10, in_free);
                word(12, out_size);
                word(14, out_free);
                b[18] = line_byte;
                // No more than the caller's CX is written, and AX tells how much that was. The
                // driver asks for 21 bytes and gets 19.
                const uint16_t n = std::min<uint16_t>(r.cx, 19);
                for (uint16_t i = 0; i < n; ++i) poke(r.es, static_cast<uint16_t>(r.di + i), b[i]);
                r.ax = n;
                break;
            }
            default: break;
        }
    }
    // The field named peek hides the global function inside this struct, hence the :: and this
    // helper. The cast wraps the offset within the segment when DI plus the index passes FFFFh.
    static uint8_t peek_byte(uint16_t seg, unsigned off) { return ::peek(seg, static_cast<uint16_t>(off)); }
    // The calls of function ah since the last clear.
    std::vector<Regs> of(uint8_t ah) const {
        // The result is a copy in call order, so index 0 is the oldest call and the list stays
        // valid after calls is cleared.
        std::vector<Regs> v;
        for (const Regs& r : calls)
            if (r.ah() == ah) v.push_back(r);
        return v;
    }
};

// Gives each test a fresh kit with the FOSSIL driver on top of the default driver. The handler
// captures this, so it answers from the fixture's own fossil member.
class FossilDriverTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        // The default driver goes in first because the FOSSIL driver leaves slot 10,
        // start_transmitter, to whatever was installed before it.
        install_default_driver();
        install_fossil_driver();
        set_vector(0x14, register_handler([this](Regs& r) { fossil.serve(r); }));
    }
    void TearDown() override {
        // Closing a port calls INT 14h function 05h and gives back DOS memory, so it must happen
        // before the base class takes the machine down. Each non-null entry is followed, so a test
        // must not leave pointers to its own locals in the table.
        for (PortRecord*& entry : port_table)
            if (entry && entry->close_proc) entry->close_proc(entry);
        MachineTest::TearDown();
    }
    PortRecord* open(uint8_t com_index = 1) {
        PortRecord* p = nullptr;
        port_driver().open_port(p, com_index, 5000, 5000);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a pointer.
        EXPECT_EQ(port_status, 0);
        EXPECT_NE(p, nullptr);
        // Drops the calls made by opening, so that a test counts only its own.
        fossil.calls.clear();
        return p;
    }

    FakeFossil fossil;
};

TEST_F(FossilDriverTest, OpenActivatesTheFossilPortAndTakesEntryNine) {
    PortRecord* p = nullptr;
    port_driver().open_port(p, 1, 5000, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(port_status, 0);
    ASSERT_FALSE(fossil.calls.empty());
    // Activation must be the very first call, with BX 0 and the port number unchanged in DX.
    EXPECT_EQ(fossil.calls[0].ah(), 0x04);
    EXPECT_EQ(fossil.calls[0].bx, 0);
    EXPECT_EQ(fossil.calls[0].dx, 1);
    EXPECT_EQ(p->table_index, 9);
    EXPECT_EQ(port_table[9], p);
    EXPECT_EQ(p->com_index, 1);
    EXPECT_EQ(p->options, 0xA077);
    EXPECT_FALSE(p->direct_buffers);
    EXPECT_FALSE(p->buffered_output);
    // The sizes are 65535 although 5000 was asked for, as the buffers belong to the FOSSIL.
    EXPECT_EQ(p->in_size, 65535);
    EXPECT_EQ(p->out_size, 65535);
    EXPECT_EQ(p->out_count, 0);
    EXPECT_EQ(p->baud, 2400) << "the rate the FOSSIL reports";
    EXPECT_EQ(p->parity, 0);
    EXPECT_EQ(p->data_bits, 8);
    EXPECT_EQ(p->stop_bits, 1);
    EXPECT_TRUE(fossil.of(0x00).empty()) << "the line settings stay as they are";
    EXPECT_TRUE(fossil.of(0x06).empty()) << "DTR stays as it is";

    // This port is not closed here; TearDown does it.
    PortRecord* second = nullptr;
    port_driver().open_port(second, 2, 5000, 5000);
    EXPECT_EQ(second->table_index, 10);

    fossil.calls.clear();
    port_driver().close_port(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(port_table[9], nullptr);
    ASSERT_EQ(fossil.of(0x05).size(), 1u);
    EXPECT_EQ(fossil.of(0x05)[0].dx, 1);
    EXPECT_TRUE(fossil.of(0x06).empty()) << "closing leaves DTR up";

    port_driver().close_port(p);   // a null port
    EXPECT_EQ(port_status, 0);
}

TEST_F(FossilDriverTest, OpenFailures) {
    PortRecord* p = nullptr;
    set_vector(0x14, FarPtr{});   // nothing answers
    port_driver().open_port(p, 0, 5000, 5000);
    EXPECT_EQ(port_status, 2950);
    EXPECT_EQ(p, nullptr);

    set_vector(0x14, register_handler([this](Regs& r) { fossil.serve(r); }));
    PortRecord dummy;
    // Fills entries 9 to 36, so that the open finds no free place after the FOSSIL has already
    // been activated.
    for (std::size_t i = 9; i <= 36; ++i) port_table[i] = &dummy;
    port_driver().open_port(p, 0, 5000, 5000);
    EXPECT_EQ(port_status, 2900);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(fossil.of(0x05).size(), 1u) << "the port activated for nothing is given back";
    // The dummy record is a local, so its address has to leave the table before TearDown walks it.
    for (std::size_t i = 9; i <= 36; ++i) port_table[i] = nullptr;
}

TEST_F(FossilDriverTest, SetLineCodesAndRefusals) {
    PortRecord* p = open(3);
    const struct {
        int32_t baud;
        uint8_t parity, data, stop;
        uint16_t status;
        int al;   // -1: no call
    } cases[] = {
        {2400, 2, 7, 1, 0, 0xBA},
        {2405, 0, 8, 1, 0, 0xA3},          // divided by 10: 2400
        {14400, 0, 8, 1, 8903, -1},
        {300, 1, 8, 2, 0, 0x4F},
        {38400, 0, 8, 1, 0, 0x23},
        {19200, 0, 5, 1, 0, 0x00},
        {9600, 3, 8, 1, 8907, -1},         // Mark
        {9600, 4, 8, 1, 8907, -1},         // Space
        {0, 0, 8, 1, 0, 0xE3},             // 0 keeps the stored rate, 9600 (set just before)
    };
    // The AL values pack rate, parity, stop bits and data bits from the top: 2400 (101), even
    // (11), one stop bit (0) and 7 bits (10) give 10111010, BAh. In the same way 300, odd, two
    // stop bits and 8 bits give 010 01 1 11, 4Fh.
    for (const auto& c : cases) {
        if (c.baud == 0) {
            // The last accepted rate at this point is 19200, so 9600 has to be set first for E3h
            // to come out. Its own call is cleared to keep the count at one.
            port_driver().set_line(p, 9600, 0, 8, 1);
            fossil.calls.clear();
        }
        port_driver().set_line(p, c.baud, c.parity, c.data, c.stop);
        EXPECT_EQ(port_status, c.status) << c.baud;
        auto calls = fossil.of(0x00);
        if (c.al < 0) {
            EXPECT_TRUE(calls.empty()) << c.baud;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.baud;
            // The whole of AX is compared; AH is 0 for this function, so AX equals the AL code.
            EXPECT_EQ(calls[0].ax, c.al) << c.baud;
            EXPECT_EQ(calls[0].dx, 3);
            if (c.baud != 0) {
                // The record keeps the rate as asked, 2405 and not the 2400 that was sent.
                EXPECT_EQ(p->baud, c.baud);
            }
            EXPECT_EQ(p->parity, c.parity);
            EXPECT_EQ(p->data_bits, c.data);
        }
        fossil.calls.clear();
    }

    // Settings the FOSSIL does not take leave the record as it was.
    const int32_t before = p->baud;
    // From here 00h returns AX unchanged. The request for 1200, odd, 7 bits fails with 8900, and
    // the record still holds 9600 without parity.
    fossil.echo_line_setting = true;
    port_driver().set_line(p, 1200, 1, 7, 1);
    EXPECT_EQ(port_status, 8900);
    EXPECT_EQ(p->baud, before);
    EXPECT_EQ(p->parity, 0);
}

TEST_F(FossilDriverTest, GetLineReadsTheRateFromTheInformationBlock) {
    PortRecord* p = open();
    const struct {
        uint8_t byte18;
        int32_t baud;
    } cases[] = {{0x03, 19200}, {0x23, 38400}, {0x43, 300}, {0xBA, 2400}, {0xE3, 9600}, {0x83, 1200}};
    for (const auto& c : cases) {
        fossil.line_byte = c.byte18;
        int32_t baud = 0;
        // The 9s are values no answer gives, so an output the driver forgot to set would show.
        uint8_t parity = 9, data = 9, stop = 9;
        port_driver().get_line(p, baud, parity, data, stop, true);
        EXPECT_EQ(baud, c.baud) << int(c.byte18);
        // Only the rate comes from byte 18. BAh also carries even parity and 7 bits, yet the
        // answer stays at no parity and 8 bits.
        EXPECT_EQ(parity, 0);
        EXPECT_EQ(data, 8);
        EXPECT_EQ(stop, 1);
        auto info = fossil.of(0x1B);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info.back().cx, 21) << "a 21-byte block";
    }
    // Not from the device: the record's own values.
    p->baud = 1234;
    p->parity = 2;
    p->data_bits = 7;
    int32_t baud = 0;
    uint8_t parity = 0, data = 0, stop = 0;
    fossil.calls.clear();
    port_driver().get_line(p, baud, parity, data, stop, false);
    EXPECT_EQ(baud, 1234);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(data, 7);
    EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(FossilDriverTest, BufferCountsByTheOptions) {
    PortRecord* p = open();
    const struct {
        uint16_t options;
        uint16_t out_size, out_free;
        uint16_t want_free, want_used;
    } cases[] = {
        // Default options: all or nothing, by more than 90 % free.
        {0xA077, 1000, 1000, 65535, 0},
        {0xA077, 1000, 910, 65535, 90},
        {0xA077, 1000, 909, 0, 91},
        {0xA077, 1000, 999, 65535, 0},      // one byte used counts as none
        {0xA077, 0, 0, 0, 0},
        // Trusting the FOSSIL's free count.
        {0xE077, 1000, 500, 500, 500},
        {0xE077, 1000, 999, 1000, 0},       // one less than the buffer when empty
        {0x6077, 1000, 999, 999, 1},        // without the adjustment
        {0x6077, 1000, 1000, 1000, 0},
    };
    fossil.in_size = 1024;
    fossil.in_free = 1000;
    // Against the default options, E077h adds bit 4000h, which reports the FOSSIL's own count, and
    // 6077h then lacks 8000h, which treats one used byte as an empty buffer. For the
    // all-or-nothing answer, 910 of 1000 is 91 whole per cent and passes the limit of 90, while
    // 909 is cut to 90 and does not. A size of 0 must give 0 free.
    for (const auto& c : cases) {
        p->options = c.options;
        fossil.out_size = c.out_size;
        fossil.out_free = c.out_free;
        uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
        port_driver().buffer_counts(p, in_free, out_free, in_used, out_used);
        EXPECT_EQ(port_status, 0);
        EXPECT_EQ(in_free, 1000);
        // 1024 less 1000 free; the input side is the same under each set of options.
        EXPECT_EQ(in_used, 24);
        EXPECT_EQ(out_free, c.want_free) << std::hex << c.options << " " << std::dec << c.out_free;
        EXPECT_EQ(out_used, c.want_used) << std::hex << c.options << " " << std::dec << c.out_free;
    }
    // A FOSSIL whose block is bigger than 65535/100 still divides right.
    p->options = 0xA077;
    // 59000 times 100 does not fit in 16 bits. Worked out in full it is 98 per cent of 60000,
    // which is above 90, so the buffer counts as free.
    fossil.out_size = 60000;
    fossil.out_free = 59000;
    EXPECT_EQ(output_free(p), 65535);
}

TEST_F(FossilDriverTest, ReceiveAndPeek) {
    PortRecord* p = open();
    uint8_t b = 0;
    // Bit 0 of AH (60h) is clear, so no byte is waiting. The driver must see this from the status
    // and not call 02h, which would wait for one.
    fossil.status = 0x6080;   // nothing waiting
    port_driver().receive_byte(p, b);
    EXPECT_EQ(port_status, 12922);
    EXPECT_EQ(b, 255);
    EXPECT_TRUE(fossil.of(0x02).empty());

    // 61h has bit 0 set, so the receive goes on to 02h, whose answer carries the line status in AH
    // and the byte in AL.
    fossil.status = 0x6180;
    fossil.receive = 0x0141;
    port_driver().receive_byte(p, b);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 0x41);
    EXPECT_EQ(p->line_status, 0x01);

    // Bit 7 of AH marks the failure; the caller gets 255 and not the 0 in AL.
    fossil.receive = 0x8700;   // the FOSSIL failed
    port_driver().receive_byte(p, b);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(b, 255);

    fossil.calls.clear();
    // Only the next byte can be looked at, so position 2 is refused before the FOSSIL is called.
    port_driver().peek_input(p, b, 2);
    EXPECT_EQ(port_status, 18904);
    EXPECT_EQ(b, 255);
    EXPECT_TRUE(fossil.calls.empty());

    fossil.peek = 0xFFFF;
    port_driver().peek_input(p, b, 1);
    EXPECT_EQ(port_status, 12922);
    fossil.peek = 0x0058;
    port_driver().peek_input(p, b, 1);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 0x58);
    EXPECT_EQ(p->line_status, 0);
}

TEST_F(FossilDriverTest, TransmitWaitingOrNot) {
    PortRecord* p = open();
    // 2090h splits into line status 20h, room in the output buffer, and modem status 90h.
    fossil.status = 0x2090;
    port_driver().transmit_byte(p, 'q');
    EXPECT_EQ(port_status, 0);
    ASSERT_EQ(fossil.of(0x01).size(), 1u);
    EXPECT_EQ(fossil.of(0x01)[0].al(), 'q');
    EXPECT_EQ(p->line_status, 0x20);
    EXPECT_EQ(p->modem_status, 0x90);

    // With the option the driver sends by 01h, which waits for room. Without it 0Bh is used, which
    // returns at once, and an answer of 0 becomes status 12921.
    clear_port_options(p, OPT_FOSSIL_TX_WAIT);
    fossil.calls.clear();
    port_driver().transmit_byte(p, 'r');
    EXPECT_EQ(port_status, 0);
    ASSERT_EQ(fossil.of(0x0B).size(), 1u);
    EXPECT_EQ(fossil.of(0x0B)[0].al(), 'r');
    fossil.transmit_now = 0;
    port_driver().transmit_byte(p, 's');
    EXPECT_EQ(port_status, 12921);
}

// The DOS blocks of this size in the arena.
int blocks_of(uint16_t paragraphs) {
    // Counts blocks in use with exactly this size. 256 paragraphs of 16 bytes are the 4096-byte
    // area for block writes, and as other blocks may have that size too, callers compare with a
    // count taken earlier.
    std::vector<dos::MemoryBlock> blocks;
    EXPECT_TRUE(dos::walk_blocks(blocks));
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [&](const dos::MemoryBlock& b) {
        return b.owner != dos::OWNER_FREE && b.size == paragraphs;
    }));
}

TEST_F(FossilDriverTest, TransmitBlockWritesThroughFunction19InPieces) {
    const int areas_before = blocks_of(256);
    PortRecord* p = open();
    std::string data(5000, ' ');
    // 7 is odd, so each run of 256 bytes holds every byte value once, zero and those above 7Fh
    // included.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    uint16_t sent = 0;
    transmit_block(p, bytes, 5000, sent);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(sent, 5000);
    EXPECT_EQ(fossil.block_bytes, data);
    const std::vector<Regs> writes = fossil.of(0x19);
    ASSERT_EQ(writes.size(), 2u) << "a 4 KiB area in DOS memory, then the rest";
    // 5000 bytes through a 4096-byte area leave 904 for the second call. Both calls use the same
    // segment, so the area is filled again and not allocated anew.
    EXPECT_EQ(writes[0].cx, 4096);
    EXPECT_EQ(writes[1].cx, 904);
    EXPECT_EQ(writes[0].dx, 1);
    EXPECT_EQ(writes[0].di, 0);
    EXPECT_EQ(writes[0].es, writes[1].es);
    EXPECT_TRUE(fossil.of(0x01).empty() && fossil.of(0x0B).empty()) << "no call a byte";
    EXPECT_EQ(blocks_of(256), areas_before + 1);

    // What the FOSSIL does not take has no room: with OPT_NO_ROOM_CHECK (a
    // FOSSIL port's default) the block comes back short, else also 12921.
    struct Case {
        bool room_check;
        uint16_t status;
    } cases[] = {{false, 0}, {true, 12921}};
    for (const Case& c : cases) {
        if (c.room_check) clear_port_options(p, OPT_NO_ROOM_CHECK);
        // The fake would take another 100 bytes if asked again, so a count of 100 shows that a
        // short answer ends the send.
        fossil.block_room = 100;
        fossil.block_bytes.clear();
        transmit_block(p, bytes, 300, sent);
        EXPECT_EQ(sent, 100) << c.room_check;
        EXPECT_EQ(port_status, c.status) << c.room_check;
        EXPECT_EQ(fossil.block_bytes, data.substr(0, 100)) << c.room_check;
    }

    // A FOSSIL that does not know the function gets the bytes one by one.
    set_port_options(p, OPT_NO_ROOM_CHECK);
    // AX now comes back as passed, which must not be read as a number of bytes written. The
    // fallback goes by 01h because the wait option is still set.
    fossil.knows_write_block = false;
    fossil.calls.clear();
    transmit_block(p, bytes, 3, sent);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(port_status, 0);
    ASSERT_EQ(fossil.of(0x01).size(), 3u);
    EXPECT_EQ(fossil.of(0x01)[2].al(), bytes[2]);

    port_driver().close_port(p);
    EXPECT_EQ(blocks_of(256), areas_before) << "the area goes with the last port";
}

TEST_F(FossilDriverTest, StatusReadsAskTheFossilEachTime) {
    PortRecord* p = open();
    fossil.status = 0x0100;   // data, no room, no carrier
    EXPECT_TRUE(port_driver().input_ready(p));
    EXPECT_FALSE(port_driver().output_ready(p));
    EXPECT_FALSE(carrier_present(p));
    fossil.status = 0x6080;
    EXPECT_FALSE(port_driver().input_ready(p));
    EXPECT_TRUE(port_driver().output_ready(p));
    EXPECT_TRUE(carrier_present(p));
    EXPECT_EQ(port_driver().read_line_status(p), 0x60);
    EXPECT_EQ(port_driver().read_modem_status(p), 0x80);
    // Three checks under each of the two statuses and two raw reads make eight calls, so none is
    // answered from a stored value.
    EXPECT_EQ(fossil.of(0x03).size(), 8u);
}

TEST_F(FossilDriverTest, FlowControlValues) {
    PortRecord* p = open();
    // 0Ah is the one set of hardware flags accepted here; the loop at the end shows that neither
    // 02h nor 08h alone will do.
    port_driver().set_hw_flow(p, true, 4000, 500, 0x0A);
    EXPECT_EQ(port_status, 0);
    ASSERT_EQ(fossil.of(0x0F).size(), 1u);
    EXPECT_EQ(fossil.of(0x0F)[0].al(), 2);
    EXPECT_EQ(port_driver().hw_flow_state(p), 1);

    port_driver().set_sw_flow(p, true, 100, 10, 3);
    ASSERT_EQ(fossil.of(0x0F).size(), 2u);
    // The mask holds both kinds of flow control: software flags 3 give 09h, and the hardware bit
    // 02h set earlier stays, making 0Bh.
    EXPECT_EQ(fossil.of(0x0F)[1].al(), 0x0B);
    EXPECT_EQ(port_driver().sw_flow_state(p), 1);

    port_driver().set_hw_flow(p, false, 0, 0, 0);
    EXPECT_EQ(fossil.of(0x0F)[2].al(), 0x09) << "the software bits stay";
    EXPECT_EQ(port_driver().hw_flow_state(p), 0);
    port_driver().set_sw_flow(p, false, 0, 0, 0);
    EXPECT_EQ(fossil.of(0x0F)[3].al(), 0);
    EXPECT_EQ(port_driver().sw_flow_state(p), 0);

    port_driver().set_sw_flow(p, true, 0, 0, 1);
    // Flag 1 alone maps to 08h, so the 01h in the earlier 09h came from flag 2.
    EXPECT_EQ(fossil.of(0x0F)[4].al(), 0x08);

    fossil.calls.clear();
    for (uint8_t flags : {0x02, 0x08, 0x05, 0x00}) {
        port_driver().set_hw_flow(p, true, 4000, 500, flags);
        EXPECT_EQ(port_status, 8904) << int(flags);
    }
    EXPECT_TRUE(fossil.of(0x0F).empty());
    EXPECT_EQ(port_driver().hw_flow_state(p), 0);
}

TEST_F(FossilDriverTest, WhatTheFossilLacks) {
    PortRecord* p = open();
    port_driver().send_break(p);
    EXPECT_EQ(port_status, 18911);
    port_driver().set_flow_chars(p, 1, 2, true);
    EXPECT_EQ(port_status, 18911);
    bool dtr = false, rts = false;
    port_driver().get_dtr_rts(p, dtr, rts);
    EXPECT_EQ(port_status, 18911);
    // Both lines are reported as up even though the status says the question cannot be answered.
    EXPECT_TRUE(dtr);
    EXPECT_TRUE(rts);
    port_driver().set_port_resources(1, 0x2E8, 10, 0x72);
    EXPECT_EQ(port_status, 18911);
    port_driver().start_transmitter(p);
    EXPECT_EQ(port_status, 8905) << "slot 10 is left as it was";
    EXPECT_TRUE(fossil.calls.empty()) << "none of them calls the FOSSIL";

    // Saving and restoring the state and switching interrupts do nothing here but report success,
    // so code written for other drivers can call them.
    SavedUartState saved;
    port_driver().save_port_state(p, saved);
    EXPECT_EQ(port_status, 0);
    port_driver().restore_port_state(p, saved);
    port_driver().enable_port_interrupts(p, true);
    port_driver().disable_port_interrupts(p, true);
    EXPECT_EQ(port_status, 0);
    EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(FossilDriverTest, SlotTenStaysWithTheDriverInstalledBefore) {
    PortRecord* p = open();
    install_uart_driver();
    install_fossil_driver();
    // The second install finds the FOSSIL driver already in place and must still keep the UART's
    // start_transmitter.
    install_fossil_driver();   // again: still the UART's slot 10, not its own
    // Starts from an error value, so the 0 below has to be set by the call itself.
    port_status = PST_NO_DATA;
    port_driver().start_transmitter(p);
    EXPECT_EQ(port_status, 0) << "the UART's start_transmitter, with nothing to send";
    EXPECT_TRUE(fossil.calls.empty());
    port_driver().send_break(p);
    EXPECT_EQ(port_status, 18911) << "the other slots are the FOSSIL's";
}

TEST_F(FossilDriverTest, DtrOnlyAndFlushes) {
    PortRecord* p = open(2);
    port_driver().set_dtr_rts(p, true, false);
    ASSERT_EQ(fossil.of(0x06).size(), 1u);
    EXPECT_EQ(fossil.of(0x06)[0].al(), 1);
    EXPECT_EQ(fossil.of(0x06)[0].dx, 2);
    // Bit 0 is DTR and bit 1 is RTS. RTS is only noted in the record; AL for function 06h carries
    // DTR alone.
    EXPECT_EQ(p->modem_control & 3, 1);
    port_driver().set_dtr_rts(p, false, true);
    EXPECT_EQ(fossil.of(0x06)[1].al(), 0);
    EXPECT_EQ(p->modem_control & 3, 2);

    port_driver().flush_buffers(p, true, false);
    port_driver().flush_buffers(p, false, true);
    // One flag a call leads to one purge a call: 0Ah empties the input buffer and 09h the output
    // buffer.
    EXPECT_EQ(fossil.of(0x0A).size(), 1u);
    EXPECT_EQ(fossil.of(0x09).size(), 1u);
}

TEST_F(FossilDriverTest, OpenWithLineSetsOptionsOrUndoesTheOpen) {
    PortRecord* p = nullptr;
    port_driver().open_port_with_line(p, 0, 9600, 1, 7, 1, 100, 100, 0x1011);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(port_status, 0);
    // The options given replace the defaults instead of adding to them, so A077h leaves no bits
    // behind.
    EXPECT_EQ(p->options, 0x0011) << "0x1000 is the driver's own";
    // 9600 (111), odd (01), one stop bit (0) and 7 bits (10) make EAh.
    EXPECT_EQ(fossil.of(0x00).back().al(), 0xEA);
    EXPECT_TRUE(fossil.of(0x06).empty()) << "DTR and RTS untouched";
    port_driver().close_port(p);

    fossil.calls.clear();
    // The rate is refused only after the port is open, so the open must be undone: the port is
    // deactivated, entry 9 freed and the pointer set to null. The status must stay that of the
    // refusal and not become the 0 of the close.
    port_driver().open_port_with_line(p, 0, 14400, 0, 8, 1, 100, 100, 0x77);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(port_status, 8903);
    EXPECT_EQ(port_table[9], nullptr);
    EXPECT_EQ(fossil.of(0x05).size(), 1u);
}

}  // namespace
