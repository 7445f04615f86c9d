// The port operations the door uses on the caller's port, written once on
// top of the driver table: waits with a time-out, text reads, sending texts
// and blocks, buffer counts, control lines, carrier and the port options.
// Every operation sets port_status; every wait ends on its tick timer or on
// the port's abort_check.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

#include "machine/core/pstring.h"
#include "serial/port.h"
#include "serial/timers.h"

// A set of byte values that end a text; empty = no byte ends one.
using TerminatorSet = std::bitset<256>;
TerminatorSet terminator_set(std::initializer_list<uint8_t> bytes);
// Adds the other case of each member (0x40..0x60 gain +0x20, then 0x60..0x80 gain -0x20).
void fold_terminator_case(TerminatorSet& set);

// One unsuccessful poll of a wait: true (wait over) with port_status 2923
// when the timer has expired, else with 2926 when abort_check says so;
// otherwise false after giving up the time slice.
bool port_wait_step(PortRecord* port, const TickTimer& timer);

void receive_byte_wait(PortRecord* port, uint8_t& b, uint16_t ticks);
void peek_input_wait(PortRecord* port, uint8_t& b, uint16_t n, uint16_t ticks);
bool input_has_text(PortRecord* port, uint8_t max, const TerminatorSet& terminators);
void receive_text_now(PortRecord* port, PString& text, uint8_t max, const TerminatorSet& terminators);
void receive_text_wait(PortRecord* port, PString& text, uint8_t max, const TerminatorSet& terminators,
                       uint16_t ticks);

void transmit_text(PortRecord* port, const PString& text);
void transmit_bytes(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& sent);
void transmit_block(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& sent);

void flush_input(PortRecord* port);
void flush_output(PortRecord* port);
uint16_t input_count(PortRecord* port);
uint16_t output_count(PortRecord* port);
uint16_t output_free(PortRecord* port);
void drain_output(PortRecord* port, uint16_t ticks);

void enable_hw_flow(PortRecord* port, uint16_t high_water, uint16_t low_water, uint8_t flags);
void set_dtr(PortRecord* port, bool on);
void set_rts(PortRecord* port, bool on);
// Inline: the carrier is asked for every byte the door sends (the
// machine's CPU looked up once for both sections).
inline uint8_t poll_modem_status(PortRecord* port, uint8_t keep_mask) {
    CpuCore& cpu = cpu_core();
    uint16_t flags = save_flags_cli(cpu);
    const uint8_t v = port_driver().read_modem_status(port);
    port->modem_status = v;
    restore_flags(cpu, flags);
    flags = save_flags_cli(cpu);
    port->modem_status &= keep_mask;
    restore_flags(cpu, flags);
    return v;
}
inline bool carrier_present(PortRecord* port) { return (poll_modem_status(port, 0xFF) & MSR_DCD) != 0; }
bool transmitter_empty(PortRecord* port);

void wait_for_text(PortRecord* port, const PString& text, uint16_t ticks);

void set_abort_check(PortRecord* port, PortAbortCheck check);
void set_port_options(PortRecord* port, uint16_t bits);
void clear_port_options(PortRecord* port, uint16_t bits);
bool port_options_set(PortRecord* port, uint16_t bits);
