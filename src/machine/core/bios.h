// The BIOS of the machine: the ROM bytes (model byte at F000:FFFE, the
// INT 15h C0h configuration table), the BIOS data area defaults, and the
// services INT 15h (configuration, multitasker idle), INT 1Ah (tick count)
// and INT 2Fh (multitasker idle, ANSI.SYS presence, and what the drivers
// that hook it answer); the operating system starts after them.
// VEXLOR_PS2=1 makes the machine a PS/2 (default 0); VEXLOR_ANSI_SYS=1
// answers the ANSI.SYS installation check (default 0).
#pragma once

#include <cstdint>

struct Regs;

// Address of the configuration table INT 15h AH=C0h returns.
constexpr uint16_t BIOS_CONFIG_SEGMENT = 0xF000;
constexpr uint16_t BIOS_CONFIG_OFFSET = 0xE6F5;

// Fills the ROM and the BIOS data area of a fresh address space.
void bios_init_memory(uint8_t* address_space);
// Installs the BIOS and multiplex interrupt services, then starts the
// operating system (done on first CPU use).
void install_bios_services();
// The operating system the BIOS starts on every machine once its own
// services stand (DOS names itself before main; none: a bare BIOS).
void set_operating_system(void (*start)());
// A driver's INT 2Fh answers, added as the driver loads: an AX the BIOS does
// not answer itself goes to each driver in turn until one answers (true).
void add_multiplex_driver(bool (*answer)(Regs&));
// True when the machine is a PS/2 (by its configuration table).
bool bios_is_ps2();
// True when ANSI.SYS counts as loaded.
bool bios_ansi_sys();
