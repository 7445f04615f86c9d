// The serial chip: an 8250B (no scratch register), 16450, 16550 (its FIFO is
// unusable: enabling it only sets IIR bits 7-6 to 10b) or 16550A (16-byte
// FIFOs, trigger levels 1/4/8/14). Eight registers from its base, interrupt
// identification by the chip's priorities, THRE and modem-status delta
// behaviour, DLAB, break, loopback, and its IRQ through OUT2 to the PIC.
//
// The line is COM n's Line, opened at the first access to the registers (a
// configured line nobody programs stays untouched; a listen line waits for
// its caller then). MCR DTR/RTS drive the line's control signals, its
// DCD/CTS/DSR/RI feed the MSR, divisor and LCR become the line speed. Bytes
// move between the line and the chip on a wire of their own (uart_wire.h),
// in blocks when the machine pumps, never a host call per register access.
// The chip keeps its registers and FIFOs; its interrupt line follows from
// them in one place (interrupt_id). Without pacing the wire is fast: what is
// written to the transmitter has left by the time the program looks at the
// chip (LSR, IIR) or the chip is next pumped (some machine entries later, or
// an idle call), so a driver's transmit interrupt finds its ring filled; with
// pacing a character takes 10 bit times of the programmed rate on the
// machine clock, and idle calls wake for each.
//
// Received bytes wait on the wire instead of being lost: while the FIFO is
// full, while the chip holds RTS low (as a modem with RTS/CTS handshaking
// does), and while they could not be announced (received-data interrupt
// off, OUT2 clear or the IRQ masked at the PIC), so a driver's set-up reads
// and FIFO resets, a child program run with the port's interrupt off, or a
// line used through another service lose nothing. While the CPU cannot take
// interrupts (in a handler, after cli) only a bounded number of bytes comes
// in, so a handler that empties the FIFO while more arrives still returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/com/ports.h"
#include "machine/com/uart_wire.h"
#include "machine/core/byte_ring.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"

class Line;
class Pic;

enum class UartModel { U8250B, U16450, U16550, U16550A };

// Register offsets and bits.
enum : uint8_t {
    UART_RBR = 0, UART_THR = 0, UART_DLL = 0,
    UART_IER = 1, UART_DLM = 1,
    UART_IIR = 2, UART_FCR = 2,
    UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7,
};
enum : uint8_t {
    UART_IER_RDA = 0x01, UART_IER_THRE = 0x02, UART_IER_LSR = 0x04, UART_IER_MSR = 0x08,
    UART_FCR_ENABLE = 0x01, UART_FCR_CLEAR_RX = 0x02, UART_FCR_CLEAR_TX = 0x04, UART_FCR_TRIGGER = 0xC0,
    UART_LCR_FORMAT = 0x3F, UART_LCR_BREAK = 0x40, UART_LCR_DLAB = 0x80,
    UART_MCR_DTR = 0x01, UART_MCR_RTS = 0x02, UART_MCR_OUT1 = 0x04, UART_MCR_OUT2 = 0x08, UART_MCR_LOOP = 0x10,
    UART_LSR_DR = 0x01, UART_LSR_OE = 0x02, UART_LSR_PE = 0x04, UART_LSR_FE = 0x08, UART_LSR_BI = 0x10,
    UART_LSR_THRE = 0x20, UART_LSR_TEMT = 0x40, UART_LSR_FIFO_ERROR = 0x80,
    UART_MSR_DCTS = 0x01, UART_MSR_DDSR = 0x02, UART_MSR_TERI = 0x04, UART_MSR_DDCD = 0x08,
    UART_MSR_CTS = 0x10, UART_MSR_DSR = 0x20, UART_MSR_RI = 0x40, UART_MSR_DCD = 0x80,
    UART_MSR_DELTAS = 0x0F, UART_MSR_INPUTS = 0xF0,
};
// The FIFO's trigger levels by FCR bits 7-6, and the FIFO bits of IIR.
constexpr uint8_t UART_FCR_TRIGGER_LEVELS[4] = {1, 4, 8, 14};
constexpr uint8_t UART_IIR_FIFO_16550A = 0xC0;   // FIFOs on and usable
constexpr uint8_t UART_IIR_FIFO_16550 = 0x80;    // FIFOs on, unusable

class Uart : public PortDevice {
public:
    // The chip of COM com (1..8) at base, raising irq; on_attach runs once
    // the line is open. The chip leaves its line alone when it goes (what it
    // still holds is handed over by finish()).
    Uart(int com, uint16_t base, uint8_t irq, UartModel model, bool paced, Pic& pic,
         void (*on_attach)() = nullptr);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;
    void port_out_block(uint16_t port, const uint8_t* data, std::size_t n) override;

    // Moves bytes between the line and the chip. host_io (idle calls): write
    // out what was sent now, and after the sleep read the line where it has
    // input and look at its modem signals; else the host is asked only when
    // the gathering rules say so. Runs when the machine's device pumps are
    // due: most calls find nothing to do.
    void pump(bool host_io, bool after_sleep = false) {
        if (!attached_) return;
        if (host_io || urgent_ || machine_entries() >= next_due_) pump_work(host_io, after_sleep);
    }
    // The machine entry at which the chip next wants to be pumped.
    uint64_t next_pump() const { return !attached_ ? UINT64_MAX : urgent_ ? 0 : next_due_; }
    // What must end an idle sleep for this chip (its line's input when the
    // receiver would take it, room while sent bytes wait, a paced character).
    void idle_waits(IdleWaits& w);
    // Hands everything sent so far to the line.
    void flush_to_line();
    // At the end: what waits in the transmit FIFO goes too, paced or not.
    void finish();
    // Forgets a line that is gone (the chip then talks to nothing).
    void detach_line() {
        line_ = nullptr;
        wire_.attach(nullptr);
        attached_ = true;
        detached_ = true;
    }
    bool attached() const { return attached_; }
    bool paced() const { return wire_.paced(); }
    bool detached() const { return detached_; }

    uint16_t base() const { return base_; }
    uint8_t irq() const { return irq_; }
    UartModel model() const { return model_; }
    Line* line() const { return line_; }
    bool irq_asserted() const { return irq_out_; }

    // Tests: the next pump reads the line and its signals; a line error as
    // the receiver would latch it (LSR bits 1-4).
    void poll_line_soon();
    void inject_line_error(uint8_t lsr_bits);

private:
    void attach();
    void pump_work(bool host_io, bool after_sleep);
    // Works out when the pump has something to do next.
    void schedule();
    void due_at(uint64_t entry) {
        if (entry < next_due_) next_due_ = entry;
        pump_at(entry);
    }
    // Pumps at the next machine entry.
    void soon() {
        urgent_ = true;
        pump_at(0);
    }
    // Unpaced, bytes written wait in the FIFO until the chip is next looked
    // at (LSR, IIR) or pumped, so that a driver's transmit interrupt finds
    // more than one byte to send (paced, time moves them; in loopback they
    // reach the receiver at once).
    bool tx_gathers() const { return !wire_.paced() && !(mcr_ & UART_MCR_LOOP); }
    std::size_t fifo_depth() const { return fifo_active() ? 16 : 1; }
    bool fifo_active() const { return model_ == UartModel::U16550A && fifo_on_; }
    bool has_fcr() const { return model_ == UartModel::U16550 || model_ == UartModel::U16550A; }
    uint8_t fifo_bits() const;
    uint8_t interrupt_id();
    bool rx_timeout();
    bool rx_deliverable() const;
    bool transmit_interrupt_due() const;
    bool receiving() const;
    bool rx_fillable() const;
    uint8_t read_rbr();
    uint8_t read_lsr();
    uint8_t read_msr();
    void write_thr(uint8_t v);
    void write_ier(uint8_t v);
    void write_fcr(uint8_t v);
    void write_lcr(uint8_t v);
    void write_mcr(uint8_t v);
    void write_divisor(uint8_t& latch, uint8_t v);
    void update_speed();
    void update_irq();
    void irq_for(uint8_t id);
    void set_modem_inputs(uint8_t upper);
    uint8_t line_modem_inputs() const;
    void poll_modem_lines();
    void move_tx();
    void moved_to_wire();
    void fill_rx();
    void clear_rx_fifo();
    void clear_tx_fifo();
    bool all_given();
    uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
    uint32_t bps() const;

    int com_;
    void (*on_attach_)();
    Line* line_ = nullptr;
    bool attached_ = false;
    bool detached_ = false;
    uint16_t base_;
    uint8_t irq_;
    UartModel model_;
    Pic& pic_;

    // Registers.
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0x03;        // 8N1
    uint8_t mcr_ = UART_MCR_DTR | UART_MCR_RTS;   // as the host left the line
    uint8_t scr_ = 0;
    uint8_t dll_ = 0x01;        // 115200 bit/s
    uint8_t dlm_ = 0x00;
    uint8_t msr_ = 0;
    uint8_t lsr_errors_ = 0;    // OE, PE, FE, BI latched until LSR is read
    bool fifo_on_ = false;
    uint8_t trigger_ = 1;
    bool thre_pending_ = false;
    bool irq_out_ = false;

    // FIFOs (depth 1 = holding register).
    ByteRing rx_fifo_{16};
    uint8_t rbr_last_ = 0;
    ByteRing tx_fifo_{16};

    UartWire wire_;

    // Pump timing, counted in machine entries.
    uint64_t next_due_ = 0;
    bool urgent_ = true;
    uint64_t modem_at_ = 0, tx_move_at_ = 0;
    int rx_budget_ = 0;
    bool line_dtr_ = true, line_rts_ = true;   // what the line was last told
    uint8_t speed_lcr_ = 0x03;                 // settings the line was last given
    uint16_t speed_divisor_ = 0;               // (0: none yet, so the first programming reaches it)
    // The host's rate and the divisor the chip shows for it (0: none, or the
    // program has set a rate of its own): until the program programs another
    // divisor the line keeps the host's rate, also one faster than the chip
    // can show.
    uint32_t host_bps_ = 0;
    uint16_t host_divisor_ = 0;
    // Paced: when the receiver last took or gave a character (machine clock, us).
    int64_t rx_activity_us_ = 0;
};
