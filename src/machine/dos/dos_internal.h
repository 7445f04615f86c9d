// State of the DOS file services of one machine: the drive table and the
// system file table. A DOS handle is a byte of the running program's job
// file table (in its PSP, at the far pointer of PSP 34h, PSP 32h entries
// long) naming an entry of the system file table, which holds the host
// descriptor; FFh is a free handle. For the dos_*.cpp files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "machine/core/machine.h"

namespace dos {

constexpr int HANDLE_COUNT = 20;   // the PSP's job file table
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN
constexpr int SYSTEM_FILE_COUNT = 40;

// A file read ahead on the host (dos_read_ahead.cpp): a block read at once,
// from which the DOS reads take their bytes; the host descriptor's offset
// stands at the block's end.
struct ReadAhead {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t pos = 0, end = 0;   // what is left of the block
    int64_t read_at_ms = 0;         // when the block was read (machine clock)
    bool others_may_write = false;  // the open's sharing lets other openers write
};

struct HandleEntry {
    bool used = false;
    uint32_t references = 0;  // job file table entries naming it (a table may be 65535 long)
    int fd = -1;            // -1: a device without a host descriptor (AUX, PRN)
    uint8_t access = 0;     // ACCESS_READ / ACCESS_WRITE / ACCESS_READ_WRITE
    bool device = false;    // a character device (standard handles)
    bool written = false;
    uint8_t drive = 2;      // 0 = A:
    bool no_inherit = false;
    uint8_t share = 0;      // the sharing part of the open mode
    bool regular = false;   // a regular host file: dev and ino name it
    uint64_t dev = 0, ino = 0;
    std::unique_ptr<ReadAhead> ahead;   // set for a file read ahead
};

struct DosState {
    explicit DosState(Machine&);
    ~DosState();
    std::array<std::string, 26> drives;   // host folder of A: .. Z:, "" when unmapped
    std::array<int8_t, 26> remote{};      // 0 = by the host's file system, 1 remote, -1 local
    std::array<HandleEntry, SYSTEM_FILE_COUNT> files;   // the system file table
};

DosState& dos_state();

// Handle entry for a DOS handle of the running program, or null when it is not open.
HandleEntry* handle_entry(uint16_t handle);
// The job file table byte of a handle, or null when the table has no such handle.
uint8_t* handle_slot(uint16_t handle);
// Drops one reference to a system file table entry (the last closes its descriptor).
void release_file(uint8_t index);

// Read-ahead (dos_read_ahead.cpp). A read of a handle whose file is read
// ahead; gives the unread rest of the block back (the host offset at the
// DOS position again) before anything else uses the descriptor; and a
// write, seek or close through e: every read-ahead of its file dropped.
uint16_t read_ahead_read(HandleEntry& e, uint8_t* buffer, uint16_t count, uint16_t& got);
void drop_read_ahead(HandleEntry& e);
void file_touched(const HandleEntry& e);

// Splits a DOS path into drive index (0 = A:) and the rest; false for a bad drive letter.
bool split_drive(const std::string& path, int& drive, std::string& rest);

// A drive whose host folder is gone is not ready: the critical-error
// handler (INT 24h) is asked, and unless it has the check retried until the
// folder is back, the call fails (83 when the handler said "fail", else 21).
uint16_t check_drive_ready(int drive);

// A DOS path as the machine compares it: upper case, every "/" a "\\".
std::string canonical_path(std::string_view path);

// True for the machine's own drive Z: (no folder set for it).
bool is_machine_drive(int drive);
constexpr int MACHINE_DRIVE = 'Z' - 'A';
constexpr uint8_t COMMAND_PROCESSOR_ATTRIBUTES = 0x20;   // archive

// errno of a failed host call as a DOS error.
uint16_t error_from_errno(int e);

// Share-mode locks on the open file description behind fd (see dos_share.cpp).
// Places this opener's marks and checks them against every other holder;
// on a conflict removes them again and returns ERR_SHARING_VIOLATION.
uint16_t claim_share(int fd, uint8_t access, uint8_t share, bool fd_readable);

// Host mode bits to DOS attribute bits (read-only, directory, archive, hidden for dot names).
uint8_t attributes_from_host(const std::string& name, unsigned mode);

}  // namespace dos
