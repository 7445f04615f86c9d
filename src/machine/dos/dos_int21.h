// INT 21h of the machine: current drive (19h), vectors (25h, 35h), parse a
// file name into an FCB (29h), DOS version (30h, 3306h), device information
// (4400h), duplicate and force handles (45h, 46h), memory (48h, 49h, 4Ah),
// load and execute (4B00h), return code (4Dh), PSP (50h, 51h, 62h), list of
// lists (52h), create unique (5Ah). Errors come back with the carry flag set
// and the DOS error in AX.
#pragma once

namespace dos {

// Installs INT 21h, the default INT 24h handler, EMS (INT 67h), XMS (its
// INT 2Fh answers) and the resident loader's code: DOS's start, which the
// BIOS runs on every machine's first CPU use.
void install_dos_services();

}  // namespace dos
