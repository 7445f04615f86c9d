// The two 8259 interrupt controllers of an AT: the master at 20h/21h
// (IRQ 0-7, vectors 08h-0Fh) and the slave at A0h/A1h (IRQ 8-15, vectors
// 70h-77h) cascaded on the master's IRQ 2. Requests latch on a rising edge
// of the device's line; fixed priority, IRQ 0 highest, the slave's IRQs
// ranking at IRQ 2 (a device on IRQ 2 itself is served at vector 0Ah, after
// the slave). Port 20h/A0h: ICW1, OCW2 (EOI), OCW3 (IRR/ISR read
// select); port 21h/A1h: ICW2-ICW4 after ICW1, else the mask register.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"

class Machine;

class Pic : public PortDevice, public InterruptController {
public:
    explicit Pic(Machine&);
    ~Pic() override;
    Pic(const Pic&) = delete;
    Pic& operator=(const Pic&) = delete;

    // A device drives IRQ line irq (0-15) high or low.
    void set_irq_level(int irq, bool high);

    // A device wired to IRQ line irq comes or goes. Once some device is
    // wired, a program that opens (unmasks) a line none drives is told of
    // through the hook, once for each line (IRQ 0-2 are the board's own).
    void wire_source(int irq);
    void unwire_source(int irq);
    void set_undriven_hook(std::function<void(int irq)> hook) { undriven_hook_ = std::move(hook); }

    // True when a request on irq would reach the CPU as far as the mask
    // registers go (for IRQ 8-15 also the cascade input of the master).
    bool irq_unmasked(int irq) const {
        if (irq < 8) return !(chips_[0].imr & (1u << irq));
        return !(chips_[1].imr & (1u << (irq & 7))) && !(chips_[0].imr & 0x04);
    }

    // Register views (chip 0 master, 1 slave), for tests and diagnostics.
    uint8_t imr(int chip) const { return chips_[chip].imr; }
    uint8_t irr(int chip) const;
    uint8_t isr(int chip) const { return chips_[chip].isr; }

    int pending_vector() override;
    void acknowledge(int vector) override;

    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;

private:
    struct Chip {
        uint8_t irr = 0;       // latched requests
        uint8_t isr = 0;       // in service
        uint8_t imr = 0xFF;
        uint8_t lines = 0;     // current level of each input
        uint8_t vector_base = 0;
        bool read_isr = false; // OCW3 selection for reads of the command port
        int init_step = 0;     // 0 = operating; 2..4 = expecting ICW2..ICW4
        bool need_icw4 = false;
        bool single = false;
    };
    // Highest-priority request of a chip that its mask and in-service bits let
    // through (-1 none); cascade: the master's IRQ 2 input is the slave's output.
    int best_request(int chip) const;
    uint8_t requests(int chip) const;
    void command(int chip, uint8_t value);
    void data(int chip, uint8_t value);
    void end_of_interrupt(int chip, int level);

    // Lines a mask write just opened that no device drives: the hook is told.
    void check_opened_lines(int chip, uint8_t old_imr);

    Chip chips_[2];
    uint8_t sources_[16] = {};     // devices wired to each line
    int wired_ = 0;                // devices wired in all
    uint16_t told_ = 0;            // lines the hook was told of
    std::function<void(int)> undriven_hook_;
};
