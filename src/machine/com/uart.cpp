#include "machine/com/uart.h"

#include "machine/core/idle.h"

#include <algorithm>
#include <cstring>

#include "machine/com/hang_up.h"
#include "machine/com/pic.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/lines/line.h"

namespace {

constexpr std::size_t STAGE_CAPACITY = 64 * 1024;  // bytes held on each side of the wire
constexpr std::size_t FLUSH_AT = 16 * 1024;        // sent bytes written out in pieces this large
constexpr int QUIET_ENTRIES = 1024;                // ...or after this many entries without a new byte
constexpr int RX_BACKOFF_MAX = 4096;               // entries between line reads while nothing comes
constexpr int TX_BACKOFF_MAX = 1024;               // entries between writes while the line takes nothing
constexpr int MODEM_POLL_ENTRIES = 256;            // entries between looks at the modem signals
constexpr int64_t PACE_BACKLOG_US = 1000;          // one clock step of catching up
constexpr int RX_BURST = 512;                      // bytes received while the flag stays clear
constexpr int TX_MOVE_ENTRIES = 256;               // entries a written byte waits in the FIFO at most

constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_MODEM = 0x00;
constexpr uint8_t IIR_THRE = 0x02;
constexpr uint8_t IIR_RDA = 0x04;
constexpr uint8_t IIR_LINE = 0x06;
constexpr uint8_t IIR_TIMEOUT = 0x0C;
constexpr uint8_t LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;

// True when the transmitter or receiver may start a character now; moves it on by one.
bool pace(int64_t& free_at, int64_t now, int64_t char_time) {
    if (free_at < now - PACE_BACKLOG_US) free_at = now - PACE_BACKLOG_US;
    if (free_at > now) return false;
    free_at += char_time;
    return true;
}

}  // namespace

Uart::Uart(int com, uint16_t base, uint8_t irq, UartModel model, bool paced, Pic& pic, void (*on_attach)())
    : com_(com), on_attach_(on_attach), base_(base), irq_(irq), model_(model), paced_(paced), pic_(pic),
      rx_stage_(STAGE_CAPACITY), tx_stage_(STAGE_CAPACITY) {
    map_ports(base_, 8, this);
    pic_.wire_source(irq_);
}

void Uart::attach() {
    attached_ = true;
    soon();
    line_ = com_line(com_);
    if (!line_) return;
    if (on_attach_) on_attach_();
    uint8_t upper = 0;
    if (line_->cts()) upper |= UART_MSR_CTS;
    if (line_->dsr()) upper |= UART_MSR_DSR;
    if (line_->ri()) upper |= UART_MSR_RI;
    if (line_->dcd()) upper |= UART_MSR_DCD;
    msr_ = upper;
}

Uart::~Uart() {
    if (irq_out_) pic_.set_irq_level(irq_, false);
    pic_.unwire_source(irq_);
    unmap_ports(this);
}

int64_t Uart::now_us() const { return clock_source().monotonic_ms() * 1000; }

uint32_t Uart::bps() const {
    uint16_t div = static_cast<uint16_t>(dll_ | (dlm_ << 8));
    return 115200u / (div ? div : 1u);
}

int64_t Uart::char_us() const { return 10'000'000 / static_cast<int64_t>(bps()); }

uint8_t Uart::fifo_bits() const {
    if (!fifo_on_) return 0;
    return model_ == UartModel::U16550A ? 0xC0 : model_ == UartModel::U16550 ? 0x80 : 0x00;
}

bool Uart::receiving() const {
    return (ier_ & UART_IER_RDA) && (mcr_ & UART_MCR_OUT2) && !(mcr_ & UART_MCR_LOOP) && pic_.irq_unmasked(irq_);
}

bool Uart::rx_deliverable() const { return rx_pos_ < rx_len_ && (mcr_ & UART_MCR_RTS) && receiving(); }

bool Uart::rx_fillable() const { return rx_deliverable() && (rx_budget_ > 0 || interrupts_enabled()); }

bool Uart::rx_timeout() {
    // No character for four character times; without pacing: nothing more is coming now.
    if (paced_) return now_us() - rx_activity_us_ >= 4 * char_us();
    return !rx_fillable();
}

inline uint8_t Uart::interrupt_id() {
    if ((ier_ & UART_IER_LSR) && (lsr_errors_ & LSR_ERRORS)) return IIR_LINE;
    if ((ier_ & UART_IER_RDA) && rx_count_ > 0) {
        if (!fifo_active() || rx_count_ >= trigger_) return IIR_RDA;
        if (rx_timeout()) return IIR_TIMEOUT;
    }
    if ((ier_ & UART_IER_THRE) && thre_pending_) return IIR_THRE;
    if ((ier_ & UART_IER_MSR) && (msr_ & 0x0F)) return IIR_MODEM;
    return IIR_NONE;
}

inline void Uart::update_irq() {
    const bool level =
        (mcr_ & (UART_MCR_OUT2 | UART_MCR_LOOP)) == UART_MCR_OUT2 && interrupt_id() != IIR_NONE;
    if (level != irq_out_) [[unlikely]] {
        irq_out_ = level;
        pic_.set_irq_level(irq_, level);
    }
}

uint8_t Uart::port_in(uint16_t port) {
    if (!attached_) attach();
    const uint16_t reg = static_cast<uint16_t>(port - base_);
    const bool dlab = lcr_ & UART_LCR_DLAB;
    uint8_t v = 0xFF;
    switch (reg) {
        case UART_RBR: v = dlab ? dll_ : read_rbr(); break;
        case UART_IER: v = dlab ? dlm_ : ier_; break;
        case UART_IIR: {
            if (tx_count_ > 0 && tx_gathers()) move_tx();   // by the time it looks, they have left
            const uint8_t id = interrupt_id();
            if (id == IIR_THRE) thre_pending_ = false;   // reading it as the cause clears it
            v = static_cast<uint8_t>(id | fifo_bits());
            break;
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
                dll_ = value;
            else
                write_thr(value);
            break;
        case UART_IER:
            if (dlab)
                dlm_ = value;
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
    if (tx_gathers() && tx_count_ == 0 && tx_len_ + n <= STAGE_CAPACITY) {
        // The wire takes them at once: each passes the FIFO as soon as it is written.
        std::memcpy(tx_stage_.data() + tx_len_, data, n);
        tx_len_ += n;
        sent_to_stage();
    } else if (tx_gathers() && tx_count_ > 0) {
        // Behind the bytes waiting in the FIFO, as far as it has room; a full
        // FIFO keeps overwriting its newest byte, so the last byte ends there.
        thre_pending_ = false;
        const std::size_t room = static_cast<std::size_t>(fifo_depth() - tx_count_);
        const std::size_t fits = n < room ? n : room;
        const int at = (tx_head_ + tx_count_) & 15;
        if (fits >= 8 && static_cast<std::size_t>(at) + fits <= 16) {
            // 8 to 16 bytes in one piece: two fixed moves that may overlap.
            std::memcpy(tx_fifo_ + at, data, 8);
            std::memcpy(tx_fifo_ + at + fits - 8, data + fits - 8, 8);
        } else {
            for (std::size_t i = 0; i < fits; ++i) tx_fifo_[(at + static_cast<int>(i)) & 15] = data[i];
        }
        tx_count_ += static_cast<int>(fits);
        if (fits < n) tx_fifo_[(tx_head_ + tx_count_ - 1) & 15] = data[n - 1];
    } else {
        for (std::size_t i = 0; i < n; ++i) write_thr(data[i]);
    }
    update_irq();
}

void Uart::sent_to_stage() {
    thre_pending_ = true;   // the FIFO emptied again
    tx_quiet_at_ = machine_entries() + QUIET_ENTRIES;
    due_at(tx_quiet_at_);
    if (tx_len_ - tx_pos_ >= FLUSH_AT) soon();
}

uint8_t Uart::read_rbr() {
    if (rx_count_ > 0) {
        rbr_last_ = rx_fifo_[rx_head_];
        rx_head_ = (rx_head_ + 1) & 15;
        --rx_count_;
    }
    if (paced_) {
        rx_activity_us_ = now_us();
        soon();
    } else if (rx_pos_ < rx_len_) {
        fill_rx();   // the next byte is already on the wire
    } else {
        soon();   // the wire is empty: time to look at the line
    }
    return rbr_last_;
}

uint8_t Uart::read_lsr() {
    if (tx_count_ > 0 && tx_gathers()) move_tx();   // a driver waiting on the transmitter
    uint8_t v = lsr_errors_;
    if (rx_count_ > 0) v |= UART_LSR_DR;
    if (tx_count_ == 0) {
        v |= UART_LSR_THRE;
        bool empty = tx_pos_ == tx_len_;
        if (empty && paced_) empty = tx_free_us_ <= now_us();
        if (empty) v |= UART_LSR_TEMT;
    }
    if (fifo_active() && (lsr_errors_ & LSR_ERRORS)) v |= UART_LSR_FIFO_ERROR;
    lsr_errors_ = 0;
    return v;
}

uint8_t Uart::read_msr() {
    poll_modem_lines();
    const uint8_t v = msr_;
    msr_ &= 0xF0;
    return v;
}

void Uart::tx_fifo_emptied() { thre_pending_ = true; }

void Uart::write_thr(uint8_t v) {
    thre_pending_ = false;
    const int depth = fifo_depth();
    if (tx_gathers() && tx_count_ == 0) {
        tx_move_at_ = machine_entries() + TX_MOVE_ENTRIES;
        due_at(tx_move_at_);
    }
    if (tx_count_ < depth) {
        tx_fifo_[(tx_head_ + tx_count_) & 15] = v;
        ++tx_count_;
    } else {
        // Full: the byte overwrites the newest one, as a holding register does.
        tx_fifo_[(tx_head_ + tx_count_ - 1) & 15] = v;
    }
    if (!tx_gathers()) move_tx();
}

void Uart::write_ier(uint8_t v) {
    const uint8_t old = ier_;
    ier_ = v & 0x0F;
    if ((old ^ ier_) & UART_IER_RDA) soon();
    // Enabling the THRE interrupt while the holding register is empty raises it.
    if (!(old & UART_IER_THRE) && (ier_ & UART_IER_THRE) && tx_count_ == 0) thre_pending_ = true;
}

void Uart::write_fcr(uint8_t v) {
    if (!has_fcr()) return;
    soon();
    const bool enable = v & 0x01;
    if (enable != fifo_on_) {
        // Switching the FIFOs on or off empties them.
        rx_count_ = 0;
        rx_head_ = 0;
        if (tx_count_ > 0) tx_fifo_emptied();
        tx_count_ = 0;
        tx_head_ = 0;
        fifo_on_ = enable;
    }
    if (!enable) return;
    if (v & 0x02) {
        rx_count_ = 0;
        rx_head_ = 0;
    }
    if (v & 0x04) {
        if (tx_count_ > 0) tx_fifo_emptied();
        tx_count_ = 0;
        tx_head_ = 0;
    }
    static constexpr uint8_t levels[4] = {1, 4, 8, 14};
    trigger_ = levels[v >> 6];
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
    const uint16_t divisor = static_cast<uint16_t>(dll_ | (dlm_ << 8));
    const uint8_t format = lcr_ & 0x3F;
    if (divisor == speed_divisor_ && format == speed_lcr_) return;
    speed_divisor_ = divisor;
    speed_lcr_ = format;
    if (divisor == 0 || !line_) return;
    char parity = 'N';
    if (format & 0x08) {
        const bool even = format & 0x10;
        if (format & 0x20)
            parity = even ? 'S' : 'M';
        else
            parity = even ? 'E' : 'O';
    }
    line_->set_speed(115200u / divisor, parity, (format & 3) + 5, (format & 4) ? 2 : 1);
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
        if (!dtr) {
            // Bytes sent before a hang-up still go out (hang_up.h).
            send_before_hang_up(*line_, [this] {
                move_tx();
                flush_to_line();
                return tx_count_ == 0 && tx_pos_ == tx_len_;
            });
        }
        line_->set_dtr(dtr);
    }
    if (rts != line_rts_) {
        line_rts_ = rts;
        line_->set_rts(rts);
    }
}

void Uart::set_modem_inputs(uint8_t upper) {
    const uint8_t old = msr_ & 0xF0;
    const uint8_t changed = old ^ upper;
    uint8_t delta = 0;
    if (changed & UART_MSR_CTS) delta |= UART_MSR_DCTS;
    if (changed & UART_MSR_DSR) delta |= UART_MSR_DDSR;
    if (changed & UART_MSR_DCD) delta |= UART_MSR_DDCD;
    if ((old & UART_MSR_RI) && !(upper & UART_MSR_RI)) delta |= UART_MSR_TERI;
    msr_ = static_cast<uint8_t>(upper | (msr_ & 0x0F) | delta);
}

void Uart::poll_modem_lines() {
    modem_at_ = machine_entries() + MODEM_POLL_ENTRIES;
    if (!line_) return;
    if (receiving() && line_->take_break()) {
        lsr_errors_ |= UART_LSR_BI;
        if (rx_count_ < fifo_depth()) push_rx(0);
    }
    if (mcr_ & UART_MCR_LOOP) return;
    uint8_t upper = 0;
    if (line_->cts()) upper |= UART_MSR_CTS;
    if (line_->dsr()) upper |= UART_MSR_DSR;
    if (line_->ri()) upper |= UART_MSR_RI;
    if (line_->dcd()) upper |= UART_MSR_DCD;
    set_modem_inputs(upper);
}

void Uart::push_rx(uint8_t b) {
    rx_fifo_[(rx_head_ + rx_count_) & 15] = b;
    ++rx_count_;
}

void Uart::move_tx() {
    if (tx_count_ == 0) return;
    if (tx_gathers()) {
        // Unpaced, to the wire's stage as far as it has room, in one piece or two.
        if (tx_len_ + tx_count_ > STAGE_CAPACITY && tx_pos_ > 0) {
            std::memmove(tx_stage_.data(), tx_stage_.data() + tx_pos_, tx_len_ - tx_pos_);
            tx_len_ -= tx_pos_;
            tx_pos_ = 0;
        }
        int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(tx_count_), STAGE_CAPACITY - tx_len_));
        if (n > 0) {
            uint8_t* to = tx_stage_.data() + tx_len_;
            if (tx_len_ + 16 <= STAGE_CAPACITY) {
                // The FIFO twice over, read from its head: 16 bytes in one piece
                // (what lies past the n taken is not counted).
                uint8_t twice[32];
                std::memcpy(twice, tx_fifo_, 16);
                std::memcpy(twice + 16, tx_fifo_, 16);
                std::memcpy(to, twice + tx_head_, 16);
            } else {
                for (int i = 0; i < n; ++i) to[i] = tx_fifo_[(tx_head_ + i) & 15];
            }
            tx_len_ += static_cast<std::size_t>(n);
            tx_count_ -= n;
            tx_head_ = tx_count_ == 0 ? 0 : (tx_head_ + n) & 15;   // an empty FIFO starts again at 0
            tx_quiet_at_ = machine_entries() + QUIET_ENTRIES;
            due_at(tx_quiet_at_);
            if (tx_count_ == 0) tx_fifo_emptied();
        }
        if (tx_len_ - tx_pos_ >= FLUSH_AT) soon();
        return;
    }
    const bool loop = mcr_ & UART_MCR_LOOP;
    const int64_t now = paced_ ? now_us() : 0;
    const int64_t char_time = paced_ ? char_us() : 0;
    bool moved = false;
    while (tx_count_ > 0) {
        if (loop) {
            if (rx_count_ >= fifo_depth()) break;
        } else if (tx_len_ == STAGE_CAPACITY) {
            if (tx_pos_ == 0) break;
            std::memmove(tx_stage_.data(), tx_stage_.data() + tx_pos_, tx_len_ - tx_pos_);
            tx_len_ -= tx_pos_;
            tx_pos_ = 0;
        }
        if (paced_ && !pace(tx_free_us_, now, char_time)) break;
        const uint8_t b = tx_fifo_[tx_head_];
        tx_head_ = (tx_head_ + 1) & 15;
        --tx_count_;
        if (loop) {
            push_rx(b);
            if (paced_) rx_activity_us_ = now;
        } else {
            tx_stage_[tx_len_++] = b;
        }
        moved = true;
    }
    if (moved) {
        tx_quiet_at_ = machine_entries() + QUIET_ENTRIES;
        due_at(tx_quiet_at_);
        if (tx_count_ == 0) tx_fifo_emptied();
    }
    if ((tx_count_ > 0 && !tx_gathers()) || tx_len_ - tx_pos_ >= FLUSH_AT) soon();
}

void Uart::flush_to_line() {
    if (tx_pos_ == tx_len_) return;
    if (!line_) {
        tx_pos_ = tx_len_ = 0;
        return;
    }
    const std::size_t n = line_->write(tx_stage_.data() + tx_pos_, tx_len_ - tx_pos_);
    tx_pos_ += n;
    if (tx_pos_ == tx_len_) {
        tx_pos_ = tx_len_ = 0;
        tx_backoff_ = 1;
        tx_retry_at_ = 0;
    } else {
        tx_retry_at_ = machine_entries() + static_cast<uint64_t>(tx_backoff_);
        tx_backoff_ = std::min(tx_backoff_ * 2, TX_BACKOFF_MAX);
    }
}

void Uart::finish() {
    if (!attached_) return;
    paced_ = false;
    // The chip's last bytes still go out, as far as the line takes them
    // within the time a hang-up gives: a full line buffer loses nothing.
    auto hand_over = [this] {
        move_tx();
        flush_to_line();
        return tx_pos_ == tx_len_ && tx_count_ == 0;
    };
    if (line_) send_before_letting_go(*line_, hand_over);
    else hand_over();
}

void Uart::read_line() {
    const std::size_t n = line_ ? line_->read(rx_stage_.data(), STAGE_CAPACITY) : 0;
    rx_pos_ = 0;
    rx_len_ = n;
    if (n > 0) {
        rx_backoff_ = 1;
        rx_read_at_ = 0;
        idle_wake();   // the caller's bytes are here: the next idle call must not sleep
    } else {
        rx_read_at_ = machine_entries() + static_cast<uint64_t>(rx_backoff_);
        rx_backoff_ = std::min(rx_backoff_ * 2, RX_BACKOFF_MAX);
    }
}

void Uart::fill_rx() {
    if (!rx_deliverable()) return;
    // While the CPU cannot be interrupted (a handler runs, or cli) only a
    // bounded number of bytes comes in, so a handler that empties the FIFO
    // while more arrives still ends; the next entry with the flag set renews it.
    const bool flag = interrupts_enabled();
    if (flag) rx_budget_ = RX_BURST;
    if (rx_budget_ <= 0) return;
    const int depth = fifo_depth();
    const int64_t now = paced_ ? now_us() : 0;
    const int64_t char_time = paced_ ? char_us() : 0;
    while (rx_count_ < depth && rx_pos_ < rx_len_) {
        if (paced_ && !pace(rx_free_us_, now, char_time)) break;
        push_rx(rx_stage_[rx_pos_++]);
        if (paced_) rx_activity_us_ = now;
        if (!flag) --rx_budget_;
    }
}

void Uart::pump_work(bool host_io, bool after_sleep) {
    urgent_ = false;
    const uint64_t entry = machine_entries();
    if (tx_count_ > 0 && (host_io || !tx_gathers() || entry >= tx_move_at_)) move_tx();
    if (tx_len_ > tx_pos_) {
        const bool due = host_io || paced_ || tx_len_ - tx_pos_ >= FLUSH_AT || entry >= tx_quiet_at_;
        if (due && (host_io || entry >= tx_retry_at_)) {
            flush_to_line();
            if (tx_count_ > 0) move_tx();
        }
    }
    // At an idle call the line is read after the sleep, where it has input.
    const bool look = host_io && after_sleep;
    if (rx_pos_ == rx_len_ && receiving()) {
        if (look ? idle_fd_ready(line_ ? line_->poll_fd() : -1) : !host_io && entry >= rx_read_at_) read_line();
    }
    if (rx_pos_ < rx_len_ && rx_count_ < fifo_depth()) fill_rx();
    if (look || entry >= modem_at_) poll_modem_lines();
    update_irq();
    schedule();
}

void Uart::schedule() {
    urgent_ = false;
    next_due_ = modem_at_;
    if (tx_count_ > 0) {
        if (!tx_gathers())
            urgent_ = true;
        else if (tx_len_ < STAGE_CAPACITY || tx_pos_ > 0)
            next_due_ = std::min(next_due_, tx_move_at_);
    }
    if (tx_len_ > tx_pos_) {
        if (tx_len_ - tx_pos_ >= FLUSH_AT) urgent_ = true;
        next_due_ = std::min(next_due_, std::max(tx_quiet_at_, tx_retry_at_));
    }
    if (rx_pos_ == rx_len_) {
        if (receiving()) next_due_ = std::min(next_due_, rx_read_at_);
    } else if (rx_count_ < fifo_depth() && rx_deliverable()) {
        urgent_ = true;   // room in the FIFO, held back only by the flag or the pace
    }
    if (paced_ && (tx_count_ > 0 || rx_count_ > 0 || tx_len_ > tx_pos_)) urgent_ = true;   // time moves things on
}

void Uart::idle_waits(IdleWaits& w) {
    if (!attached_ || !line_) return;
    if (rx_pos_ == rx_len_ && receiving()) w.input(line_->poll_fd());
    if (tx_len_ > tx_pos_ || tx_count_ > 0) w.output(line_->output_fd());
    if (!paced_) return;
    // A paced chip moves on with the clock: the next character either way,
    // and the receiver's time-out.
    const int64_t char_time = char_us();
    int64_t next_us = INT64_MAX;
    if (tx_count_ > 0) next_us = std::min(next_us, tx_free_us_);
    if (rx_pos_ < rx_len_ && rx_count_ < fifo_depth() && rx_deliverable()) next_us = std::min(next_us, rx_free_us_);
    if (rx_count_ > 0 && (ier_ & UART_IER_RDA)) next_us = std::min(next_us, rx_activity_us_ + 4 * char_time);
    if (tx_count_ == 0 && tx_len_ == tx_pos_ && tx_free_us_ > now_us()) next_us = std::min(next_us, tx_free_us_);
    if (next_us != INT64_MAX) w.at((next_us + 999) / 1000);
}

void Uart::poll_line_soon() {
    rx_read_at_ = 0;
    rx_backoff_ = 1;
    modem_at_ = 0;
    soon();
}

void Uart::inject_line_error(uint8_t lsr_bits) {
    if (!attached_) attach();
    lsr_errors_ |= lsr_bits & LSR_ERRORS;
    update_irq();
}
