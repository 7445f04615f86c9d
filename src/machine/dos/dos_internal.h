// State of the DOS file services of one machine: the drive table and the
// job file table (DOS handles to host descriptors). For the dos_*.cpp files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "machine/core/machine.h"

namespace dos {

constexpr int HANDLE_COUNT = 20;   // the PSP's job file table
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN

struct HandleEntry {
    bool used = false;
    int fd = -1;            // -1: a device without a host descriptor (AUX, PRN)
    uint8_t access = 0;     // ACCESS_READ / ACCESS_WRITE / ACCESS_READ_WRITE
    bool device = false;    // a character device (standard handles)
    bool written = false;
    uint8_t drive = 2;      // 0 = A:
    bool no_inherit = false;
};

struct DosState {
    explicit DosState(Machine&);
    ~DosState();
    std::array<std::string, 26> drives;   // host folder of A: .. Z:, "" when unmapped
    std::array<int8_t, 26> remote{};      // 0 = by the host's file system, 1 remote, -1 local
    std::array<HandleEntry, HANDLE_COUNT> handles;
};

DosState& dos_state();

// Handle entry for a DOS handle, or null when it is not open.
HandleEntry* handle_entry(uint16_t handle);

// Splits a DOS path into drive index (0 = A:) and the rest; false for a bad drive letter.
bool split_drive(const std::string& path, int& drive, std::string& rest);

// errno of a failed host call as a DOS error.
uint16_t error_from_errno(int e);

// Share-mode locks on the open file description behind fd (see dos_share.cpp).
// Places this opener's marks and checks them against every other holder;
// on a conflict removes them again and returns ERR_SHARING_VIOLATION.
uint16_t claim_share(int fd, uint8_t access, uint8_t share, bool fd_readable);

// Host mode bits to DOS attribute bits (read-only, directory, archive, hidden for dot names).
uint8_t attributes_from_host(const std::string& name, unsigned mode);

}  // namespace dos
