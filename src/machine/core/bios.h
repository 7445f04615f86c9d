// The BIOS of the machine: the ROM bytes (model byte at F000:FFFE, the
// INT 15h C0h configuration table), the BIOS data area defaults, and the
// services INT 15h (configuration, multitasker idle), INT 1Ah (tick count)
// and INT 2Fh (multitasker idle, ANSI.SYS presence, the XMS driver); the DOS
// services are installed with them.
// VEXLOR_PS2=1 makes the machine a PS/2 (default 0); VEXLOR_ANSI_SYS=1
// answers the ANSI.SYS installation check (default 0).
#pragma once

#include <cstdint>

// Address of the configuration table INT 15h AH=C0h returns.
constexpr uint16_t BIOS_CONFIG_SEGMENT = 0xF000;
constexpr uint16_t BIOS_CONFIG_OFFSET = 0xE6F5;

// Fills the ROM and the BIOS data area of a fresh address space.
void bios_init_memory(uint8_t* address_space);
// Installs the BIOS and multiplex interrupt services (done on first CPU use).
void install_bios_services();
// True when the machine is a PS/2 (by its configuration table).
bool bios_is_ps2();
// True when ANSI.SYS counts as loaded.
bool bios_ansi_sys();
