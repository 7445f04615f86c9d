#include "machine/com/uart.h"

#include "machine/core/idle.h"

#include <algorithm>

#include "machine/com/hang_up.h"
#include "machine/com/pic.h"
#include "machine/core/cpu.h"
#include "machine/lines/line.h"

namespace {

constexpr int MODEM_POLL_ENTRIES = 256;   // entries between looks at the modem signals
constexpr int RX_BURST = 512;             // bytes received while the flag stays clear
constexpr int TX_MOVE_ENTRIES = 256;      // entries a written byte waits in the FIFO at most

constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_MODEM = 0x00;
constexpr uint8_t IIR_THRE = 0x02;
constexpr uint8_t IIR_RDA = 0x04;
constexpr uint8_t IIR_LINE = 0x06;
constexpr uint8_t IIR_TIMEOUT = 0x0C;
constexpr uint8_t LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;

// The LCR format bits (data and stop bits, parity) of a line's framing.
uint8_t line_control_of(const LineSettings& s) {
    uint8_t v = static_cast<uint8_t>(std::clamp(s.data_bits, 5, 8) - 5);
    if (s.stop_bits == 2) v |= 0x04;
    switch (s.parity) {
        case 'O': v |= 0x08; break;
        case 'E': v |= 0x18; break;
        case 'M': v |= 0x28; break;
        case 'S': v |= 0x38; break;
        default: break;
    }
    return v;
}

}  // namespace

Uart::Uart(int com, uint16_t base, uint8_t irq, UartModel model, bool paced, Pic& pic, void (*on_attach)())
    : com_(com), on_attach_(on_attach), base_(base), irq_(irq), model_(model), pic_(pic), wire_(paced) {
    wire_.set_rate(bps());
    map_ports(base_, 8, this);
    pic_.wire_source(irq_);
}

void Uart::attach() {
    attached_ = true;
    soon();
    line_ = com_line(com_);
    wire_.attach(line_);
    if (!line_) return;
    if (on_attach_) on_attach_();
    // The line is up as the host left it, and the chip's DTR says so: a
    // DTR drop the program makes then hangs it up.
    line_->set_dtr(true);
    msr_ = line_modem_inputs();
    // A serial device shows the rate and framing the host left it at; only
    // what the program itself programs differently reaches it.
    LineSettings host;
    if (line_->host_settings(host) && host.bps > 0) {
        const uint16_t div = static_cast<uint16_t>(std::clamp<uint32_t>(115200u / host.bps, 1, 0xFFFF));
        dll_ = static_cast<uint8_t>(div & 0xFF);
        dlm_ = static_cast<uint8_t>(div >> 8);
        lcr_ = static_cast<uint8_t>((lcr_ & ~UART_LCR_FORMAT) | line_control_of(host));
        speed_divisor_ = host_divisor_ = div;
        host_bps_ = host.bps;
        speed_lcr_ = lcr_ & UART_LCR_FORMAT;
        wire_.set_rate(bps());
    }
}

Uart::~Uart() {
    if (irq_out_) pic_.set_irq_level(irq_, false);
    pic_.unwire_source(irq_);
    unmap_ports(this);
}

uint32_t Uart::bps() const {
    const uint16_t div = divisor();
    return 115200u / (div ? div : 1u);
}

uint8_t Uart::fifo_bits() const {
    if (!fifo_on_) return 0;
    return model_ == UartModel::U16550A ? UART_IIR_FIFO_16550A : model_ == UartModel::U16550 ? UART_IIR_FIFO_16550 : 0;
}

bool Uart::receiving() const {
    return (ier_ & UART_IER_RDA) && (mcr_ & UART_MCR_OUT2) && !(mcr_ & UART_MCR_LOOP) && pic_.irq_unmasked(irq_);
}

bool Uart::transmit_interrupt_due() const {
    return (ier_ & UART_IER_THRE) && thre_pending_ && (mcr_ & (UART_MCR_OUT2 | UART_MCR_LOOP)) == UART_MCR_OUT2 &&
           pic_.irq_unmasked(irq_);
}

bool Uart::rx_deliverable() const { return wire_.has_input() && (mcr_ & UART_MCR_RTS) && receiving(); }

bool Uart::rx_fillable() const { return rx_deliverable() && (rx_budget_ > 0 || interrupts_enabled()); }

bool Uart::rx_timeout() {
    // No character for four character times; without pacing: nothing more is coming now.
    if (wire_.paced()) return UartWire::now_us() - rx_activity_us_ >= 4 * wire_.char_us();
    return !rx_fillable();
}

// The one place the interrupt line comes from: the chip's state, by its priorities.
inline uint8_t Uart::interrupt_id() {
    if ((ier_ & UART_IER_LSR) && (lsr_errors_ & LSR_ERRORS)) return IIR_LINE;
    if ((ier_ & UART_IER_RDA) && !rx_fifo_.empty()) {
        if (!fifo_active() || rx_fifo_.count() >= trigger_) return IIR_RDA;
        if (rx_timeout()) return IIR_TIMEOUT;
    }
    if ((ier_ & UART_IER_THRE) && thre_pending_) return IIR_THRE;
    if ((ier_ & UART_IER_MSR) && (msr_ & UART_MSR_DELTAS)) return IIR_MODEM;
    return IIR_NONE;
}

// The line for the cause that now stands first (id: what interrupt_id gives).
inline void Uart::irq_for(uint8_t id) {
    const bool level = (mcr_ & (UART_MCR_OUT2 | UART_MCR_LOOP)) == UART_MCR_OUT2 && id != IIR_NONE;
    if (level != irq_out_) [[unlikely]] {
        irq_out_ = level;
        pic_.set_irq_level(irq_, level);
    }
}

inline void Uart::update_irq() { irq_for(interrupt_id()); }

uint8_t Uart::port_in(uint16_t port) {
    if (!attached_) attach();
    const uint16_t reg = static_cast<uint16_t>(port - base_);
    const bool dlab = lcr_ & UART_LCR_DLAB;
    uint8_t v = 0xFF;
    switch (reg) {
        case UART_RBR: v = dlab ? dll_ : read_rbr(); break;
        case UART_IER: v = dlab ? dlm_ : ier_; break;
        case UART_IIR: {
            if (!tx_fifo_.empty() && tx_gathers()) move_tx();   // by the time it looks, they have left
            const uint8_t id = interrupt_id();
            v = static_cast<uint8_t>(id | fifo_bits());
            if (id != IIR_THRE) {
                irq_for(id);
                return v;
            }
            // Reading it as the cause clears it; below it only a modem change may stand.
            thre_pending_ = false;
            irq_for((ier_ & UART_IER_MSR) && (msr_ & UART_MSR_DELTAS) ? IIR_MODEM : IIR_NONE);
            return v;
        }
        case UART_LCR: v = lcr_; break;
        case UART_MCR: v = mcr_; break;
        case UART_LSR: v = read_lsr(); break;
        case UART_MSR: v = read_msr(); break;
        case UART_SCR: v = model_ == UartModel::U8250B ? 0xFF : scr_; break;
        default: break;
    }
    update_irq();
    return v;
}

void Uart::port_out(uint16_t port, uint8_t value) {
    if (!attached_) attach();
    const uint16_t reg = static_cast<uint16_t>(port - base_);
    const bool dlab = lcr_ & UART_LCR_DLAB;
    switch (reg) {
        case UART_THR:
            if (dlab)
                write_divisor(dll_, value);
            else
                write_thr(value);
            break;
        case UART_IER:
            if (dlab)
                write_divisor(dlm_, value);
            else
                write_ier(value);
            break;
        case UART_FCR: write_fcr(value); break;
        case UART_LCR: write_lcr(value); break;
        case UART_MCR: write_mcr(value); break;
        case UART_SCR:
            if (model_ != UartModel::U8250B) scr_ = value;
            break;
        default: break;   // LSR and MSR are read-only here
    }
    update_irq();
}

void Uart::port_out_block(uint16_t port, const uint8_t* data, std::size_t n) {
    if (!attached_) attach();
    if (port != base_ || (lcr_ & UART_LCR_DLAB)) {
        for (std::size_t i = 0; i < n; ++i) port_out(port, data[i]);
        return;
    }
    if (tx_gathers() && tx_fifo_.empty() && wire_.has_room()) {
        // The wire takes them at once: each passes the FIFO as soon as it is
        // written; what the wire has no room for ends in the FIFO.
        const std::size_t taken = wire_.put(data, n);
        if (taken > 0) {
            thre_pending_ = true;   // the FIFO emptied again
            moved_to_wire();
        }
        for (std::size_t i = taken; i < n; ++i) write_thr(data[i]);
    } else if (tx_gathers() && !tx_fifo_.empty()) {
        // Behind the bytes waiting in the FIFO, as far as it has room; a full
        // FIFO keeps overwriting its newest byte, so the last byte ends there.
        thre_pending_ = false;
        const std::size_t fits = std::min(n, fifo_depth() - tx_fifo_.count());
        tx_fifo_.put(data, fits);
        if (fits < n) tx_fifo_.back() = data[n - 1];
    } else {
        for (std::size_t i = 0; i < n; ++i) write_thr(data[i]);
    }
    update_irq();
}

// Sent bytes reached the wire: they go to the line once it has been quiet
// a while, or at once when a full piece waits.
inline void Uart::moved_to_wire() {
    due_at(wire_.quiet_at());
    if (wire_.piece_waiting()) soon();
}

uint8_t Uart::read_rbr() {
    if (!rx_fifo_.empty()) rbr_last_ = rx_fifo_.pop();
    if (wire_.paced()) {
        rx_activity_us_ = UartWire::now_us();
        soon();
    } else if (wire_.has_input()) {
        fill_rx();   // the next byte is already on the wire
    } else {
        soon();   // the wire is empty: time to look at the line
    }
    return rbr_last_;
}

uint8_t Uart::read_lsr() {
    if (!tx_fifo_.empty() && tx_gathers()) move_tx();   // a driver waiting on the transmitter
    uint8_t v = lsr_errors_;
    if (!rx_fifo_.empty()) v |= UART_LSR_DR;
    if (tx_fifo_.empty()) {
        v |= UART_LSR_THRE;
        if (wire_.all_sent()) v |= UART_LSR_TEMT;
    }
    if (fifo_active() && (lsr_errors_ & LSR_ERRORS)) v |= UART_LSR_FIFO_ERROR;
    lsr_errors_ = 0;
    return v;
}

uint8_t Uart::read_msr() {
    poll_modem_lines();
    const uint8_t v = msr_;
    msr_ &= UART_MSR_INPUTS;
    return v;
}

void Uart::write_thr(uint8_t v) {
    thre_pending_ = false;
    if (tx_gathers() && tx_fifo_.empty()) {
        tx_move_at_ = machine_entries() + TX_MOVE_ENTRIES;
        due_at(tx_move_at_);
    }
    if (tx_fifo_.count() < fifo_depth())
        tx_fifo_.push(v);
    else
        tx_fifo_.back() = v;   // full: the byte overwrites the newest one, as a holding register does
    if (!tx_gathers()) move_tx();
}

void Uart::write_ier(uint8_t v) {
    const uint8_t old = ier_;
    ier_ = v & 0x0F;
    if ((old ^ ier_) & UART_IER_RDA) soon();
    // Enabling the THRE interrupt while the holding register is empty raises it.
    if (!(old & UART_IER_THRE) && (ier_ & UART_IER_THRE) && tx_fifo_.empty()) thre_pending_ = true;
}

void Uart::write_divisor(uint8_t& latch, uint8_t v) {
    latch = v;
    wire_.set_rate(bps());
}

void Uart::clear_rx_fifo() { rx_fifo_.clear(); }

void Uart::clear_tx_fifo() {
    if (!tx_fifo_.empty()) thre_pending_ = true;   // the holding register is empty again
    tx_fifo_.clear();
}

void Uart::write_fcr(uint8_t v) {
    if (!has_fcr()) return;
    soon();
    const bool enable = v & UART_FCR_ENABLE;
    if (enable != fifo_on_) {
        // Switching the FIFOs on or off empties them.
        clear_rx_fifo();
        clear_tx_fifo();
        fifo_on_ = enable;
    }
    if (!enable) return;
    if (v & UART_FCR_CLEAR_RX) clear_rx_fifo();
    if (v & UART_FCR_CLEAR_TX) clear_tx_fifo();
    trigger_ = UART_FCR_TRIGGER_LEVELS[(v & UART_FCR_TRIGGER) >> 6];
}

void Uart::write_lcr(uint8_t v) {
    const uint8_t old = lcr_;
    lcr_ = v;
    if (!(old & UART_LCR_BREAK) && (v & UART_LCR_BREAK)) {
        // What was sent before the break goes first.
        move_tx();
        flush_to_line();
        if (line_) line_->send_break(0);
    }
    if (!(v & UART_LCR_DLAB)) update_speed();
}

void Uart::update_speed() {
    const uint16_t div = divisor();
    const uint8_t format = lcr_ & UART_LCR_FORMAT;
    if (div == speed_divisor_ && format == speed_lcr_) return;
    speed_divisor_ = div;
    speed_lcr_ = format;
    if (div == 0 || !line_) return;
    char parity = 'N';
    if (format & 0x08) {
        const bool even = format & 0x10;
        if (format & 0x20)
            parity = even ? 'S' : 'M';
        else
            parity = even ? 'E' : 'O';
    }
    if (div != host_divisor_) host_divisor_ = 0;   // the program's own rate from now on
    const uint32_t rate = host_divisor_ != 0 ? host_bps_ : 115200u / div;
    line_->set_speed(rate, parity, (format & 3) + 5, (format & 4) ? 2 : 1);
}

// Everything the chip and its wire hold is given to the line.
bool Uart::all_given() {
    move_tx();
    return wire_.flush() && tx_fifo_.empty();
}

void Uart::write_mcr(uint8_t v) {
    v &= 0x1F;
    const uint8_t old = mcr_;
    mcr_ = v;
    if ((old ^ v) & (UART_MCR_RTS | UART_MCR_OUT2 | UART_MCR_LOOP)) soon();
    if (v & UART_MCR_LOOP) {
        // Loopback: the modem inputs follow the chip's own outputs; the line
        // keeps the signals it had.
        uint8_t upper = 0;
        if (v & UART_MCR_RTS) upper |= UART_MSR_CTS;
        if (v & UART_MCR_DTR) upper |= UART_MSR_DSR;
        if (v & UART_MCR_OUT1) upper |= UART_MSR_RI;
        if (v & UART_MCR_OUT2) upper |= UART_MSR_DCD;
        set_modem_inputs(upper);
        return;
    }
    if (old & UART_MCR_LOOP) poll_modem_lines();
    if (!line_) return;
    const bool dtr = v & UART_MCR_DTR;
    const bool rts = v & UART_MCR_RTS;
    if (dtr != line_dtr_) {
        line_dtr_ = dtr;
        if (!dtr) send_before_hang_up(*line_, [this] { return all_given(); });   // hang_up.h
        line_->set_dtr(dtr);
    }
    if (rts != line_rts_) {
        line_rts_ = rts;
        line_->set_rts(rts);
    }
}

void Uart::set_modem_inputs(uint8_t upper) {
    const uint8_t old = msr_ & UART_MSR_INPUTS;
    const uint8_t changed = old ^ upper;
    uint8_t delta = 0;
    if (changed & UART_MSR_CTS) delta |= UART_MSR_DCTS;
    if (changed & UART_MSR_DSR) delta |= UART_MSR_DDSR;
    if (changed & UART_MSR_DCD) delta |= UART_MSR_DDCD;
    if ((old & UART_MSR_RI) && !(upper & UART_MSR_RI)) delta |= UART_MSR_TERI;
    msr_ = static_cast<uint8_t>(upper | (msr_ & UART_MSR_DELTAS) | delta);
}

uint8_t Uart::line_modem_inputs() const {
    uint8_t upper = 0;
    if (line_->cts()) upper |= UART_MSR_CTS;
    if (line_->dsr()) upper |= UART_MSR_DSR;
    if (line_->ri()) upper |= UART_MSR_RI;
    if (line_->dcd()) upper |= UART_MSR_DCD;
    return upper;
}

void Uart::poll_modem_lines() {
    modem_at_ = machine_entries() + MODEM_POLL_ENTRIES;
    if (!line_) return;
    if (receiving() && line_->take_break()) {
        lsr_errors_ |= UART_LSR_BI;
        if (rx_fifo_.count() < fifo_depth()) rx_fifo_.push(0);
    }
    if (mcr_ & UART_MCR_LOOP) return;
    set_modem_inputs(line_modem_inputs());
}

// The transmitter: what the FIFO holds goes onto the wire (gathering or
// paced, as the wire takes it), or in loopback into the chip's own receiver.
void Uart::move_tx() {
    if (tx_fifo_.empty()) return;
    std::size_t moved;
    if (mcr_ & UART_MCR_LOOP) {
        moved = wire_.transmit_slots(std::min(tx_fifo_.count(), fifo_depth() - std::min(fifo_depth(), rx_fifo_.count())));
        for (std::size_t i = 0; i < moved; ++i) rx_fifo_.push(tx_fifo_.pop());
        if (moved > 0 && wire_.paced()) rx_activity_us_ = UartWire::now_us();
    } else {
        moved = wire_.put(tx_fifo_);
        if (moved > 0) moved_to_wire();
    }
    if (moved > 0 && tx_fifo_.empty()) thre_pending_ = true;   // the FIFO emptied
    if ((!tx_fifo_.empty() && !tx_gathers()) || wire_.piece_waiting()) soon();
}

void Uart::flush_to_line() { wire_.flush(); }

void Uart::finish() {
    if (!attached_) return;
    wire_.stop_pacing();
    // The chip's last bytes still go out, as far as the line takes them
    // within the time a hang-up gives: a full line buffer loses nothing.
    if (line_) send_before_letting_go(*line_, [this] { return all_given(); });
    else all_given();
}

// The receiver takes from the wire. While the CPU cannot be interrupted (a
// handler runs, or cli) only a bounded number of bytes comes in, so a
// handler that empties the FIFO while more arrives still ends; the next
// entry with the flag set renews it.
void Uart::fill_rx() {
    if (!rx_deliverable()) return;
    const bool flag = interrupts_enabled();
    if (flag) rx_budget_ = RX_BURST;
    if (rx_budget_ <= 0) return;
    const std::size_t n = wire_.take(rx_fifo_, fifo_depth() - std::min(fifo_depth(), rx_fifo_.count()));
    if (n > 0 && wire_.paced()) rx_activity_us_ = UartWire::now_us();
    if (!flag) rx_budget_ -= static_cast<int>(n);
}

void Uart::pump_work(bool host_io, bool after_sleep) {
    urgent_ = false;
    const uint64_t entry = machine_entries();
    if (!tx_fifo_.empty() && (host_io || !tx_gathers() || entry >= tx_move_at_)) move_tx();
    // An idle call's first look writes out what was sent, unless the
    // driver's transmit interrupt is about to bring the rest: the update
    // then leaves whole after the sleep (which the staged bytes end at once),
    // not its first byte alone.
    const bool rest_coming = host_io && !after_sleep && transmit_interrupt_due();
    if (!rest_coming && wire_.send(entry, host_io) && !tx_fifo_.empty()) move_tx();
    if (receiving()) wire_.receive(entry, host_io, after_sleep);
    if (wire_.has_input() && rx_fifo_.count() < fifo_depth()) fill_rx();
    if ((host_io && after_sleep) || entry >= modem_at_) poll_modem_lines();
    update_irq();
    schedule();
}

void Uart::schedule() {
    urgent_ = false;
    next_due_ = modem_at_;
    if (!tx_fifo_.empty()) {
        if (!tx_gathers())
            urgent_ = true;
        else if (wire_.has_room())
            next_due_ = std::min(next_due_, tx_move_at_);
    }
    next_due_ = std::min(next_due_, wire_.schedule(receiving(), urgent_));
    if (wire_.has_input() && rx_fifo_.count() < fifo_depth() && rx_deliverable())
        urgent_ = true;   // room in the FIFO, held back only by the flag or the pace
    if (wire_.paced() && (!tx_fifo_.empty() || !rx_fifo_.empty() || wire_.staged()))
        urgent_ = true;   // time moves things on
}

void Uart::idle_waits(IdleWaits& w) {
    if (!attached_ || !line_) return;
    wire_.idle_waits(w, receiving(), !tx_fifo_.empty());
    if (!wire_.paced()) return;
    // A paced chip moves on with the clock: the receiver's next character
    // and its time-out, a millisecond on at least; the transmitter's next
    // character, or the end of the last one's time (the holding register
    // empties), as the pace's wakes come; while the line is full, its room
    // (the wire's wait) instead.
    const int64_t now = UartWire::now_us();
    int64_t next_us = INT64_MAX;
    if (wire_.has_input() && rx_fifo_.count() < fifo_depth() && rx_deliverable())
        next_us = std::min(next_us, wire_.next_receive_us());
    if (!rx_fifo_.empty() && (ier_ & UART_IER_RDA)) next_us = std::min(next_us, rx_activity_us_ + 4 * wire_.char_us());
    if (next_us != INT64_MAX) w.at(std::max((next_us + 999) / 1000, now / 1000 + 1));
    if (wire_.line_full()) return;
    if (!tx_fifo_.empty() || (!wire_.staged() && wire_.next_transmit_us() > now)) w.at(wire_.transmit_wake_ms());
}

void Uart::poll_line_soon() {
    wire_.read_soon();
    modem_at_ = 0;
    soon();
}

void Uart::inject_line_error(uint8_t lsr_bits) {
    if (!attached_) attach();
    lsr_errors_ |= lsr_bits & LSR_ERRORS;
    update_irq();
}
