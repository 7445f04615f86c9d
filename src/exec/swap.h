// Swapping the door out while a child runs: the door's memory blocks go to
// expanded memory, extended memory or a swap file, the door shrinks to the
// resident part in its PSP (machine/dos/resident.h), the child runs, and
// every block comes back at its old segment before the door goes on.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/core/pstring.h"

// Swap options.
constexpr uint16_t SWAP_EMS = 0x0001;
constexpr uint16_t SWAP_XMS = 0x0002;
constexpr uint16_t SWAP_FILE = 0x0004;
constexpr uint16_t SWAP_XMS_FIRST = 0x0010;
constexpr uint16_t SWAP_FILE_HIDDEN = 0x0040;
constexpr uint16_t SWAP_FILE_UNIQUE = 0x0080;
constexpr uint16_t SWAP_NO_PREALLOC = 0x0100;
constexpr uint16_t SWAP_NO_PREALLOC_NET = 0x0200;
constexpr uint16_t SWAP_INHERIT_ENV = 0x4000;

// The swap file's name under DOS versions below 3.
constexpr const char* SWAP_FILE_NAME = "VEXLOR.$$$";

// prepare_swap answers: a method, or no swap space, or no room for the resident part.
constexpr int16_t SWAP_METHOD_EMS = 1;
constexpr int16_t SWAP_METHOD_XMS = 2;
constexpr int16_t SWAP_METHOD_FILE = 4;
constexpr int16_t SWAP_NO_SPACE = -1;
constexpr int16_t SWAP_NO_ROOM = -2;

// Counts what is to be swapped and gets swap space for it, trying EMS, XMS
// and the file in that order (XMS first with SWAP_XMS_FIRST), each only when
// its option is set. swap_file_name is the file (with SWAP_FILE_UNIQUE the
// folder, completed by DOS).
int16_t prepare_swap(uint16_t options, const PString& swap_file_name);

// Paragraphs prepare_swap counted (the door's own block minus the resident
// part, each further block with its control block and descriptor), and the
// file it made.
uint32_t swap_paragraphs();
PString swap_file_in_use();

// The DOS version as INT 21h 30h answers it: the major number in the low
// byte, the minor in the high byte.
uint16_t running_dos_version();

// Runs program with arguments: swapped out as prepared when options are set,
// in place otherwise. env_block is the segment of a DOS block of env_length
// bytes for the child (0 none: the child gets the door's environment). The
// redirection names are those of parse_redirections. Returns the result of
// execute_program (exec/execute.h).
uint16_t swap_and_exec(uint16_t options, const PString& program, const PString& arguments, uint16_t env_length,
                       uint16_t env_block, const std::optional<PString>& stdin_name,
                       const std::optional<PString>& stdout_name, const std::optional<PString>& stderr_name);
