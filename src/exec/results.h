// Results of execute_program and run_command: the high byte tells the class.
#pragma once

#include <cstdint>

// 0x00nn: the child ended normally with exit code nn; 0x01nn by the break
// key, 0x02nn by a critical error, 0x03nn it stayed resident.
constexpr uint16_t EXEC_LOAD_FAILED = 0x0300;        // + the DOS error of the load
constexpr uint16_t EXEC_NO_SWAP_SPACE = 0x0101;
constexpr uint16_t EXEC_NO_RESIDENT_ROOM = 0x0102;
constexpr uint16_t EXEC_NOT_FOUND = 0x0200;          // + -k when find_command answered k < 0
constexpr uint16_t EXEC_NO_COMMAND_PROCESSOR = 0x0207;
constexpr uint16_t EXEC_NO_ENVIRONMENT_MEMORY = 0x0400;
constexpr uint16_t EXEC_BAD_METHOD = 0x0500;
constexpr uint16_t EXEC_DAMAGED_CHAIN = 0x0501;
constexpr uint16_t EXEC_SWAP_WRITE_FAILED = 0x0502;
constexpr uint16_t EXEC_BAD_REDIRECTION = 0x0600;    // + the DOS error of opening the file
