/*
 * Turns device line levels into interrupt vectors for the CPU. A rising edge latches a bit in irr;
 * pending_vector weighs irr against imr and isr and names a vector without changing anything, and
 * acknowledge then moves that request from irr to isr. The isr bit blocks its own and lower levels
 * until an end of interrupt written through port_out clears it. The slave has no stored bit in the
 * master's irr: requests() works it out each time.
 */
#include "machine/com/pic.h"

#include <bit>

#include "machine/core/machine.h"

namespace {
constexpr int CASCADE_IRQ = 2;
}

Pic::Pic(Machine&) {
    chips_[0].vector_base = 0x08;
    chips_[1].vector_base = 0x70;
    // As the BIOS leaves them: timer, keyboard and the cascade open.
    chips_[0].imr = 0xB8;
    chips_[1].imr = 0xFF;
    signals_requests = true;
    set_interrupt_controller(this);
}

Pic::~Pic() { set_interrupt_controller(nullptr); }

void Pic::set_irq_level(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    Chip& c = chips_[irq >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    if (high) {
        // A line that stays high latches once; it must fall before it can request again, even
        // after the first request was acknowledged.
        if (!(c.lines & bit)) {   // rising edge
            c.irr |= bit;
            request();
        }
        c.lines |= bit;
    } else {
        // A request withdrawn before it was acknowledged is not delivered.
        c.lines &= static_cast<uint8_t>(~bit);
        c.irr &= static_cast<uint8_t>(~bit);
    }
}

uint8_t Pic::requests(int chip) const {
    uint8_t r = chips_[chip].irr;
    // Bit 2 appears only while the slave has a request its own mask and in-service bits let
    // through, so a masked slave line never disturbs the master.
    if (chip == 0 && chips_[1].irr != 0 && best_request(1) >= 0) r |= 1u << CASCADE_IRQ;
    return r;
}

uint8_t Pic::irr(int chip) const { return requests(chip); }

int Pic::best_request(int chip) const {
    const Chip& c = chips_[chip];
    const uint8_t req = requests(chip) & static_cast<uint8_t>(~c.imr);
    if (req == 0) return -1;
    // The lowest set bit is the highest priority: requests 18h with mask 08h leave 10h, level 4.
    const int level = std::countr_zero(req);
    // A level in service holds back itself and every lower one.
    if (c.isr != 0 && std::countr_zero(c.isr) <= level) return -1;
    return level;
}

int Pic::pending_vector() {
    if ((chips_[0].irr | chips_[1].irr) == 0) return -1;   // the usual case, on every machine entry
    int m = best_request(0);
    if (m < 0) return -1;
    if (m == CASCADE_IRQ) {
        // The slave's output; a device wired to IRQ 2 itself answers as on an XT.
        const int s = chips_[1].irr != 0 ? best_request(1) : -1;
        if (s >= 0) return chips_[1].vector_base + s;
    }
    // IRQ 4 gives 08h + 4 = 0Ch; on the slave, IRQ 12 is level 4 and gives 74h.
    return chips_[0].vector_base + m;
}

void Pic::acknowledge(int vector) {
    Chip& master = chips_[0];
    Chip& slave = chips_[1];
    if (vector >= slave.vector_base && vector < slave.vector_base + 8) {
        const uint8_t bit = static_cast<uint8_t>(1u << (vector - slave.vector_base));
        slave.irr &= static_cast<uint8_t>(~bit);
        slave.isr |= bit;
        // A slave interrupt is in service on both chips, so its handler must send an end of
        // interrupt to each; until the master gets its own, IRQ 3-7 and further slave requests
        // stay blocked.
        master.isr |= 1u << CASCADE_IRQ;
    } else if (vector >= master.vector_base && vector < master.vector_base + 8) {
        const uint8_t bit = static_cast<uint8_t>(1u << (vector - master.vector_base));
        master.irr &= static_cast<uint8_t>(~bit);
        master.isr |= bit;
    }
}

void Pic::end_of_interrupt(int chip, int level) {
    Chip& c = chips_[chip];
    // A negative level is the non-specific form: it ends the highest-priority level in service,
    // which is the lowest set bit.
    if (level < 0) {
        for (int i = 0; i < 8; ++i)
            if (c.isr & (1u << i)) {
                c.isr &= static_cast<uint8_t>(~(1u << i));
                return;
            }
        return;
    }
    c.isr &= static_cast<uint8_t>(~(1u << (level & 7)));
}

void Pic::command(int chip, uint8_t value) {
    Chip& c = chips_[chip];
    // The levels in lines survive initialisation while irr is cleared, so an input still high
    // requests nothing until its next rising edge.
    if (value & 0x10) {   // ICW1: start of initialisation
        c.init_step = 2;
        c.need_icw4 = value & 0x01;
        c.single = value & 0x02;
        c.imr = 0;
        c.isr = 0;
        c.irr = 0;
        c.read_isr = false;
        return;
    }
    if (value & 0x08) {   // OCW3
        // Bit 1 says whether bit 0 counts: 0Bh selects isr, 0Ah selects irr, and 08h leaves the
        // selection alone.
        if ((value & 0x02) != 0) c.read_isr = value & 0x01;
        return;
    }
    // OCW2: bits 7-5 select the command.
    switch (value >> 5) {
        case 1:   // non-specific EOI
        case 5:   // rotate on non-specific EOI (priority stays fixed here)
            end_of_interrupt(chip, -1);
            break;
        case 3:   // specific EOI
        case 7:   // rotate on specific EOI
            end_of_interrupt(chip, value & 7);
            break;
        default:
            break;
    }
}

void Pic::data(int chip, uint8_t value) {
    Chip& c = chips_[chip];
    switch (c.init_step) {
        case 2:
            // The low three bits are dropped because the level is added there.
            c.vector_base = value & 0xF8;
            // A single chip gets no ICW3, so the next byte is ICW4 or already a mask.
            c.init_step = c.single ? (c.need_icw4 ? 4 : 0) : 3;
            return;
        case 3:
            c.init_step = c.need_icw4 ? 4 : 0;
            return;
        case 4:
            c.init_step = 0;
            return;
        default: {
            const uint8_t old_imr = c.imr;
            c.imr = value;
            check_opened_lines(chip, old_imr);
        }
    }
}

void Pic::wire_source(int irq) {
    if (irq < 0 || irq > 15) return;
    ++sources_[irq];
    ++wired_;
}

void Pic::unwire_source(int irq) {
    if (irq < 0 || irq > 15 || sources_[irq] == 0) return;
    --sources_[irq];
    --wired_;
}

void Pic::check_opened_lines(int chip, uint8_t old_imr) {
    if (!undriven_hook_ || wired_ == 0) return;
    // Bits that went from masked to open: B8h to A8h gives 10h, IRQ 4 on the master.
    const uint8_t opened = old_imr & static_cast<uint8_t>(~chips_[chip].imr);
    for (int bit = 0; bit < 8; ++bit) {
        const int irq = chip * 8 + bit;
        if (!(opened & (1u << bit)) || irq <= CASCADE_IRQ || sources_[irq] > 0 || (told_ & (1u << irq))) continue;
        // Marked before the call, so a mask write made from inside the hook does not report the
        // same line again.
        told_ |= static_cast<uint16_t>(1u << irq);
        undriven_hook_(irq);
    }
}

uint8_t Pic::port_in(uint16_t port) {
    const int chip = port >= 0xA0 ? 1 : 0;
    if (port & 1) return chips_[chip].imr;
    return chips_[chip].read_isr ? chips_[chip].isr : requests(chip);
}

void Pic::port_out(uint16_t port, uint8_t value) {
    const int chip = port >= 0xA0 ? 1 : 0;
    request();   // a new mask or end of interrupt may let a request through
    if (port & 1)
        data(chip, value);
    else
        command(chip, value);
}
