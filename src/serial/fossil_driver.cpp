/*
 * Runs serial ports through a resident FOSSIL driver, turning port operations into INT 14h calls
 * made with the record's com_index. Opening activates the driver, checks its signature, then
 * builds a PortRecord and enters it in port_table; closing undoes this in reverse and gives up the
 * shared block area once the scanned table entries are empty. Status words go into the record, and
 * results are left in port_status or passed to report_port_error. Flow control is kept in the
 * record as well, because function 0Fh takes the hardware and software bits together.
 */
#include "serial/fossil_driver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "machine/com/fossil.h"
#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "serial/dos_memory.h"

namespace {

constexpr uint8_t FOSSIL_INT = 0x14;

enum : uint8_t {
    FN_SET_LINE = 0x00,
    FN_TRANSMIT_WAIT = 0x01,
    FN_RECEIVE_WAIT = 0x02,
    FN_STATUS = 0x03,
    FN_ACTIVATE = 0x04,
    FN_DEACTIVATE = 0x05,
    FN_DTR = 0x06,
    FN_PURGE_OUTPUT = 0x09,
    FN_PURGE_INPUT = 0x0A,
    FN_TRANSMIT_NOW = 0x0B,
    FN_PEEK = 0x0C,
    FN_FLOW = 0x0F,
    FN_WRITE_BLOCK = 0x19,
    FN_INFORMATION = 0x1B,
};

// Flow-control bits of function 0Fh.
constexpr uint8_t FLOW_OBEY_XON = 0x01;
constexpr uint8_t FLOW_CTS_RTS = 0x02;
constexpr uint8_t FLOW_SEND_XON = 0x08;

// The information block the driver is asked to fill: 21 bytes in the door's
// transfer area of low memory.
constexpr uint16_t INFO_SEGMENT = 0x0050;
constexpr uint16_t INFO_OFFSET = 0x00E0;
constexpr uint16_t INFO_BLOCK_SIZE = 21;

constexpr uint8_t LSR_DATA_READY = 0x01;

// Blocks go to the FOSSIL from an area of DOS memory the driver takes while
// it has ports open, in pieces of at most its size.
constexpr uint16_t BLOCK_AREA_PARAGRAPHS = 256;   // 4 KiB
constexpr uint16_t BLOCK_AREA_SIZE = BLOCK_AREA_PARAGRAPHS * 16;

// Buffer sizes and free space in bytes, and the three-bit rate code, as read from the information
// block.
struct FossilInfo {
    uint16_t in_size = 0, in_free = 0, out_size = 0, out_free = 0;
    uint8_t rate_code = 0;
};

// One call of the resident driver for the port, in registers (inline: a
// sending door makes three for every byte).
[[gnu::always_inline]] inline uint16_t fossil_call(uint8_t function, uint16_t port_number, uint8_t al = 0) {
    // AH carries the function and AL its argument, so sending 'A' with function 0Bh passes AX =
    // 0x0B41.
    return intr_ax(FOSSIL_INT, static_cast<uint16_t>((function << 8) | al), port_number);
}

uint16_t call(PortRecord* port, uint8_t function, uint8_t al = 0) {
    return fossil_call(function, port->com_index, al);
}

FossilInfo read_information(PortRecord* port) {
    // The block is filled with FFh first, so that a field the driver leaves alone reads as 0xFFFF
    // and not as bytes from an earlier use of this area.
    for (uint16_t i = 0; i < INFO_BLOCK_SIZE; ++i) poke(INFO_SEGMENT, static_cast<uint16_t>(INFO_OFFSET + i), 0xFF);
    Regs r;
    r.ax = static_cast<uint16_t>(FN_INFORMATION << 8);
    r.dx = port->com_index;
    r.cx = INFO_BLOCK_SIZE;
    r.es = INFO_SEGMENT;
    r.di = INFO_OFFSET;
    intr(FOSSIL_INT, r);
    FossilInfo info;
    info.in_size = peekw(INFO_SEGMENT, INFO_OFFSET + 8);
    info.in_free = peekw(INFO_SEGMENT, INFO_OFFSET + 10);
    info.out_size = peekw(INFO_SEGMENT, INFO_OFFSET + 12);
    info.out_free = peekw(INFO_SEGMENT, INFO_OFFSET + 14);
    // The rate code is the top three bits of the byte at offset 18: 0xE3 >> 5 gives 7.
    info.rate_code = static_cast<uint8_t>(peek(INFO_SEGMENT, INFO_OFFSET + 18) >> 5);
    return info;
}

// Latches the status of function 03h into the record.
void latch_status(PortRecord* port) {
    // Function 03h answers with the line status in AH and the modem status in AL.
    const uint16_t ax = call(port, FN_STATUS);
    port->line_status = static_cast<uint8_t>(ax >> 8);
    port->modem_status = static_cast<uint8_t>(ax & 0xFF);
}

// The software bits of function 0Fh for the port's sw_flow.
uint8_t software_flow_bits(const PortRecord* port) {
    uint8_t al = 0;
    if (port->sw_flow & SW_FLOW_OBEY_XOFF) al |= FLOW_OBEY_XON;
    if (port->sw_flow & SW_FLOW_SEND_XOFF) al |= FLOW_SEND_XON;
    return al;
}

// The record was built with placement new in a block from allocate_block, so its destructor is run
// by hand before the block goes back.
void free_record(PortRecord*& port) {
    port->~PortRecord();
    release_block(port, sizeof(PortRecord));
}

// Declared ahead because open_port stores it in the record, while its body needs the driver object
// defined below the class.
void close_fossil_port(PortRecord*& port);

// The driver's slots. Each call asks the resident driver; the record only
// latches what it answered.
class FossilDriver final : public PortDriver {
public:
    // The constexpr constructor lets the single object be constinit, ready before any dynamic
    // initialisation runs.
    constexpr FossilDriver() : PortDriver(OpenWithLine::LINES_UNTOUCHED) {}

    // On failure port stays null and port_status tells why. Once activation has succeeded, each
    // later failure must deactivate the FOSSIL again, and a record already built is freed too.
    void open_port(PortRecord*& port, uint8_t com_index, uint16_t, uint16_t) override {
        port_status = PST_OK;
        port = nullptr;
        Regs r;
        r.ax = static_cast<uint16_t>(FN_ACTIVATE << 8);
        r.bx = 0;
        r.dx = com_index;
        intr(FOSSIL_INT, r);
        // AX must come back as the signature; any other answer, such as an unchanged AX, counts as
        // no FOSSIL for this port.
        if (r.ax != FOSSIL_SIGNATURE) {
            port_status = PST_NO_FOSSIL;
            return;
        }
        PortRecord* p = nullptr;
        if (!allocate_block(p, sizeof(PortRecord))) {
            fossil_call(FN_DEACTIVATE, com_index);
            port_status = PST_NO_MEMORY;
            return;
        }
        new (p) PortRecord();
        // Entry 0 means the table is full; usable entries count from 1.
        const uint8_t entry = free_port_entry(PORT_FOSSIL_FIRST, PORT_TABLE_SIZE);
        if (entry == 0) {
            free_record(p);
            fossil_call(FN_DEACTIVATE, com_index);
            port_status = PST_NO_FREE_ENTRY;
            return;
        }
        port_table[entry] = p;
        p->table_index = entry;
        // The defaults go in first, and the assignments below then set the values that differ for
        // a FOSSIL port.
        port_record_defaults(p, close_fossil_port);
        p->com_index = com_index;
        p->modem_control = 0;
        p->options = OPT_FOSSIL_DEFAULT;
        p->direct_buffers = false;
        p->buffered_output = false;
        p->tx_idle = true;
        p->line_status = 0;
        p->in_size = 0xFFFF;
        p->out_size = 0xFFFF;
        p->in_count = 0;
        p->out_count = 0;
        // The rate is read from the device into the record itself. This needs com_index already
        // set, since the information call passes it in DX. get_line also writes port_status, which
        // is set again afterwards.
        get_line(p, p->baud, p->parity, p->data_bits, p->stop_bits, true);
        port_status = PST_OK;
        port = p;
    }

    // A null port is accepted and does nothing. The FOSSIL is deactivated while the record still
    // exists, because the call takes com_index from it.
    void close_port(PortRecord*& port) override {
        port_status = PST_OK;
        if (!port) return;
        PortRecord* p = port;
        call(p, FN_DEACTIVATE);
        // The entry is cleared only if it still points to this record, so a stale index can't drop
        // another port.
        if (p->table_index >= 1 && p->table_index <= PORT_TABLE_SIZE && port_table[p->table_index] == p)
            port_table[p->table_index] = nullptr;
        free_record(p);
        port = nullptr;
        // This check must follow the clearing of the entry above, or the closing port would count
        // itself as open and the area would never be released.
        if (!any_port_open()) release_block_area();
    }

    // A baud of 0 keeps the rate in the record. The record changes only after the FOSSIL has
    // accepted the new line, so a failed call leaves the old settings in place.
    void set_line(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) override {
        port_status = PST_OK;
        const int code = fossil_rate_code(baud != 0 ? baud : port->baud);
        if (code < 0) {
            report_port_error(port, PST_BAD_BAUD);
            return;
        }
        uint8_t parity_code = 0;
        // INT 14h codes odd parity as 1 and even as 3, so parity 2 can't be passed through
        // unchanged.
        switch (parity) {
            case 0: parity_code = 0; break;
            case 1: parity_code = 1; break;
            case 2: parity_code = 3; break;
            default: report_port_error(port, PST_FOSSIL_PARITY); return;
        }
        // Rate in bits 7-5, parity in 4-3, stop bits in 2, data bits in 1-0. Rate code 7 with no
        // parity, 8 data bits and 1 stop bit gives 0xE0 | 0 | 0 | 3 = 0xE3.
        const uint8_t al = static_cast<uint8_t>((code << 5) | (parity_code << 3) | (((stop_bits - 1) & 1) << 2) |
                                                ((data_bits - 5) & 3));
        // Function 00h goes out with AH = 0, so AX equals al on entry. The same value on return
        // means that no status was put there, and this is taken as a refusal.
        if (call(port, FN_SET_LINE, al) == al) {
            report_port_error(port, PST_FOSSIL_LINE_REFUSED);
            return;
        }
        if (baud != 0) port->baud = baud;
        port->parity = parity;
        port->data_bits = data_bits;
        port->stop_bits = stop_bits;
    }

    void get_line(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                  bool from_device) override {
        port_status = PST_OK;
        // Only the rate comes from the device; the rest is given as 8 data bits, no parity, 1 stop
        // bit. Without from_device the values last stored in the record are returned.
        if (from_device) {
            baud = fossil_code_rate(read_information(port).rate_code);
            parity = 0;
            data_bits = 8;
            stop_bits = 1;
            return;
        }
        baud = port->baud;
        parity = port->parity;
        data_bits = port->data_bits;
        stop_bits = port->stop_bits;
    }

    void set_dtr_rts(PortRecord* port, bool dtr, bool rts) override {
        port_status = PST_OK;
        // Function 06h is given DTR alone; the RTS choice is only noted in modem_control.
        call(port, FN_DTR, dtr ? 1 : 0);
        uint8_t mc = static_cast<uint8_t>(port->modem_control & ~(MCR_DTR | MCR_RTS));
        if (dtr) mc |= MCR_DTR;
        if (rts) mc |= MCR_RTS;
        port->modem_control = mc;
    }

    void get_dtr_rts(PortRecord* port, bool& dtr, bool& rts) override {
        // The lines are not read here: both are given as on, together with an unsupported error.
        dtr = true;
        rts = true;
        lacking(port);
    }

    void receive_byte(PortRecord* port, uint8_t& b) override {
        port_status = PST_OK;
        // Function 02h waits for a byte, so it is called only once the status shows one; otherwise
        // an empty buffer would hold up the caller.
        if (!input_ready(port)) {
            b = 255;
            report_port_error(port, PST_NO_DATA + PST_CLASS_ERROR);
            return;
        }
        const uint16_t ax = call(port, FN_RECEIVE_WAIT);
        const uint8_t ah = static_cast<uint8_t>(ax >> 8);
        if ((ah & 7) == 7) {
            b = 255;
            report_port_error(port, PST_TIMEOUT + PST_CLASS_ERROR);
            return;
        }
        b = static_cast<uint8_t>(ax & 0xFF);
        port->line_status = ah;
    }

    void peek_input(PortRecord* port, uint8_t& b, uint16_t n) override {
        // Function 0Ch shows just the next byte, so no other position than 1 can be served. On
        // failure b is 255, which may also be real data; callers must look at the status.
        if (n != 1) {
            b = 255;
            report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
            return;
        }
        const uint16_t ax = call(port, FN_PEEK);
        if ((ax >> 8) == 0xFF) {
            b = 255;
            report_port_error(port, PST_NO_DATA + PST_CLASS_ERROR);
            return;
        }
        port_status = PST_OK;
        port->line_status = static_cast<uint8_t>(ax >> 8);
        b = static_cast<uint8_t>(ax & 0xFF);
    }

    void transmit_byte(PortRecord* port, uint8_t b) override {
        port_status = PST_OK;
        // With the option set, function 01h waits for room and returns a fresh status. Without it,
        // function 0Bh returns at once, and an answer of 0 means the byte was not taken, which is
        // reported as an overflow.
        if (port->options & OPT_FOSSIL_TX_WAIT) {
            const uint16_t ax = call(port, FN_TRANSMIT_WAIT, b);
            port->line_status = static_cast<uint8_t>(ax >> 8);
            port->modem_status = static_cast<uint8_t>(ax & 0xFF);
            return;
        }
        if (call(port, FN_TRANSMIT_NOW, b) == 0) report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
    }

    // Function 19h, through the block area in pieces; false (the bytes then
    // go one by one) without the area, or from a FOSSIL that does not know
    // the function (it answers more than it was given).
    bool write_block(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& taken) override {
        port_status = PST_OK;
        taken = 0;
        const uint16_t segment = block_area();
        if (segment == 0) return false;
        uint8_t* const area = mem_ptr(segment, 0);
        // A length of 5000 goes as 4096 bytes and then 904.
        while (taken < length) {
            const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(length - taken), BLOCK_AREA_SIZE);
            std::memcpy(area, buffer + taken, n);
            Regs r;
            r.ax = static_cast<uint16_t>(FN_WRITE_BLOCK << 8);
            r.cx = n;
            r.dx = port->com_index;
            r.es = segment;
            r.di = 0;
            intr(FOSSIL_INT, r);
            // A count above n can't be real. If it comes on the first piece, the result is false
            // with taken at 0, so nothing is sent twice when the caller falls back to single
            // bytes; on a later piece the bytes already taken still count.
            if (r.ax > n) return taken > 0;
            taken = static_cast<uint16_t>(taken + r.ax);
            // A short count means the FOSSIL has no more room. The result is still true, and taken
            // tells the caller where the rest begins.
            if (r.ax < n) break;
        }
        return true;
    }

    // Slot 10 stays with the driver installed before this one: a FOSSIL port
    // never starts a transmitter by hand.
    void start_transmitter(PortRecord* port) override { before_->start_transmitter(port); }

    // Asks for the status anew each time, so line_status and modem_status in the record are
    // refreshed as a side effect.
    bool input_ready(PortRecord* port) override {
        port_status = PST_OK;
        latch_status(port);
        return (port->line_status & LSR_DATA_READY) != 0;
    }

    bool output_ready(PortRecord* port) override {
        port_status = PST_OK;
        latch_status(port);
        return (port->line_status & LSR_TX_READY) != 0;
    }

    void send_break(PortRecord* port) override { lacking(port); }

    // These four succeed without doing anything; a saved state is left untouched.
    void enable_port_interrupts(PortRecord*, bool) override { port_status = PST_OK; }
    void disable_port_interrupts(PortRecord*, bool) override { port_status = PST_OK; }
    void save_port_state(PortRecord*, SavedUartState&) override { port_status = PST_OK; }
    void restore_port_state(PortRecord*, const SavedUartState&) override { port_status = PST_OK; }

    // Slot 18 is the report every driver shares.

    uint8_t read_line_status(PortRecord* port) override {
        port_status = PST_OK;
        latch_status(port);
        return port->line_status;
    }

    uint8_t read_modem_status(PortRecord* port) override {
        port_status = PST_OK;
        latch_status(port);
        return port->modem_status;
    }

    void set_hw_flow(PortRecord* port, bool enable, uint16_t, uint16_t, uint8_t flags) override {
        port_status = PST_OK;
        if (enable) {
            // Both RTS and CTS must be asked for, since function 0Fh has one bit for the pair.
            if ((flags & HW_FLOW_RTS_CTS) != HW_FLOW_RTS_CTS) {
                report_port_error(port, PST_BAD_PARAMETER);
                return;
            }
            // Function 0Fh replaces the whole flow setting, so the software bits are sent along;
            // without them this call would switch XON/XOFF off.
            call(port, FN_FLOW, static_cast<uint8_t>(FLOW_CTS_RTS | software_flow_bits(port)));
            // Used here as a plain on/off mark, which hw_flow_state and set_sw_flow read back.
            port->hw_rx_mask = 1;
        } else {
            call(port, FN_FLOW, software_flow_bits(port));
            port->hw_rx_mask = 0;
        }
    }

    uint8_t hw_flow_state(PortRecord* port) override {
        port_status = PST_OK;
        return port->hw_rx_mask == 1 ? 1 : 0;
    }

    void set_sw_flow(PortRecord* port, bool enable, uint16_t, uint16_t, uint8_t flags) override {
        port_status = PST_OK;
        // Hardware flow already in force is repeated in the new setting. With it on, adding only
        // the obeying of XOFF sends 0x02 | 0x01 = 0x03.
        const uint8_t hardware = port->hw_rx_mask == 1 ? FLOW_CTS_RTS : 0;
        if (enable) {
            uint8_t al = hardware;
            if (flags & SW_FLOW_OBEY_XOFF) al |= FLOW_OBEY_XON;
            if (flags & SW_FLOW_SEND_XOFF) al |= FLOW_SEND_XON;
            call(port, FN_FLOW, al);
            port->sw_flow = flags;
        } else {
            call(port, FN_FLOW, hardware);
            port->sw_flow = 0;
        }
    }

    uint8_t sw_flow_state(PortRecord* port) override {
        port_status = PST_OK;
        // Enabling with flags of 0 therefore still reads as off.
        return port->sw_flow != 0 ? 1 : 0;
    }

    void set_flow_chars(PortRecord* port, uint8_t, uint8_t, bool) override { lacking(port); }

    void buffer_counts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used) override {
        port_status = PST_OK;
        const FossilInfo info = read_information(port);
        in_free = info.in_free;
        in_used = static_cast<uint16_t>(info.in_size - info.in_free);
        // Some counts come out one short on an empty buffer. With the adjustment, a size of 4096
        // with 4095 free is given as 4096 free and 0 used.
        const bool adjust = (port->options & OPT_FOSSIL_FREE_ADJUST) != 0;
        if (port->options & OPT_FOSSIL_TRUST_FREE) {
            out_free = info.out_free;
            if (adjust && info.out_free == static_cast<uint16_t>(info.out_size - 1)) out_free = info.out_size;
        } else {
            // Without trust in the free count, the answer is all or nothing: over 90 percent free
            // gives 0xFFFF, anything less gives 0. The division drops fractions, so 905 free of
            // 1000 is 90 and gives 0, while 910 gives 0xFFFF. The 32-bit product can't overflow.
            const uint32_t percent_free =
                info.out_size != 0 ? static_cast<uint32_t>(info.out_free) * 100 / info.out_size : 0;
            out_free = info.out_size != 0 && percent_free > 90 ? 0xFFFF : 0;
        }
        out_used = static_cast<uint16_t>(info.out_size - info.out_free);
        if (adjust && out_used == 1) out_used = 0;
    }

    void flush_buffers(PortRecord* port, bool input, bool output) override {
        port_status = PST_OK;
        if (input) call(port, FN_PURGE_INPUT);
        if (output) call(port, FN_PURGE_OUTPUT);
    }

    void set_port_resources(uint8_t, uint16_t, uint8_t, uint8_t) override {
        port_status = PST_FOSSIL_UNSUPPORTED + PST_CLASS_ERROR;   // set, not reported
    }

    // Installs the driver; slot 10 keeps what the table held before.
    void install() {
        // Installing twice must not make before_ point to this object, or start_transmitter would
        // call itself without end.
        if (&port_driver() != this) before_ = &port_driver();
        install_port_driver(*this);
    }

private:
    void lacking(PortRecord* port) { report_port_error(port, PST_FOSSIL_UNSUPPORTED + PST_CLASS_ERROR); }

    static bool any_port_open() {
        // The table is indexed from 1, so its last entry is PORT_TABLE_SIZE itself.
        for (std::size_t i = PORT_FOSSIL_FIRST; i <= PORT_TABLE_SIZE; ++i)
            if (port_table[i]) return true;
        return false;
    }

    // The block area of this machine, taken at its first use (0: no memory).
    uint16_t block_area() {
        const uint64_t machine = Machine::current().serial();
        // A segment is only meaningful in the machine that allocated it. When the current machine
        // has changed, the old segment is forgotten, not freed, as freeing it would act on the new
        // machine's memory.
        if (area_machine_ != machine) {
            area_machine_ = machine;
            area_segment_ = 0;
        }
        // A failed allocation leaves 0 here, so the next block write tries again.
        if (area_segment_ == 0) area_segment_ = allocate_dos_memory(BLOCK_AREA_PARAGRAPHS);
        return area_segment_;
    }

    void release_block_area() {
        // Frees only an area that belongs to the current machine.
        if (area_segment_ == 0 || area_machine_ != Machine::current().serial()) return;
        free_dos_memory(area_segment_);
        area_segment_ = 0;
    }

    PortDriver* before_ = nullptr;   // the driver installed before this one
    uint64_t area_machine_ = 0;      // the machine the block area is in
    // 0 while no area is held.
    uint16_t area_segment_ = 0;
};

constinit FossilDriver the_fossil_driver;

// The close_proc of a FOSSIL port.
void close_fossil_port(PortRecord*& port) { the_fossil_driver.close_port(port); }

}  // namespace

void install_fossil_driver() { the_fossil_driver.install(); }

// Gives the lowest code whose rate matches, or -1 when none does. Dividing by 10 ignores the last
// digit, so 19200 and 19205 both compare as 1920.
int fossil_rate_code(int32_t baud) {
    for (uint8_t code = 0; code < 8; ++code)
        if (fossil_code_rate(code) / 10 == baud / 10) return code;
    return -1;
}
