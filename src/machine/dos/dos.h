// DOS file services over host files. DOS paths ("C:\BBS\NODE.CFG", either
// slash) map to host paths by VEXLOR_DRIVE_x; each component is looked up
// without regard to case when no exact match exists. Access and share modes
// are enforced across processes with open-file-description locks, so two
// door processes conflict as two DOS nodes under SHARE do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "machine/core/pstring.h"

namespace dos {

// DOS error codes.
enum : uint16_t {
    ERR_NONE = 0,
    ERR_INVALID_FUNCTION = 1,
    ERR_FILE_NOT_FOUND = 2,
    ERR_PATH_NOT_FOUND = 3,
    ERR_TOO_MANY_OPEN = 4,
    ERR_ACCESS_DENIED = 5,
    ERR_INVALID_HANDLE = 6,
    ERR_ARENA_DAMAGED = 7,
    ERR_NOT_ENOUGH_MEMORY = 8,
    ERR_INVALID_BLOCK = 9,
    ERR_BAD_ENVIRONMENT = 10,
    ERR_BAD_FORMAT = 11,
    ERR_INVALID_ACCESS = 12,
    ERR_INVALID_DRIVE = 15,
    ERR_NOT_SAME_DEVICE = 17,
    ERR_NO_MORE_FILES = 18,
    ERR_DRIVE_NOT_READY = 21,
    ERR_GENERAL_FAILURE = 31,
    ERR_SHARING_VIOLATION = 32,
    ERR_LOCK_VIOLATION = 33,
    ERR_DISK_FULL = 39,   // reported by writes that come up short
    ERR_FILE_EXISTS = 80,
    ERR_FAILED_ON_CRITICAL = 83,   // the critical-error handler answered "fail"
};

// Open mode byte (INT 21h 3Dh AL): access in bits 0-2, sharing in bits 4-6.
enum : uint8_t {
    ACCESS_READ = 0x00,
    ACCESS_WRITE = 0x01,
    ACCESS_READ_WRITE = 0x02,
    SHARE_COMPAT = 0x00,
    SHARE_DENY_ALL = 0x10,
    SHARE_DENY_WRITE = 0x20,
    SHARE_DENY_READ = 0x30,
    SHARE_DENY_NONE = 0x40,
    NO_INHERIT = 0x80,
};
// The parts of an open mode byte: access (bits 0-2), sharing (bits 4-6), and
// everything but the access (sharing and the inherit bit).
constexpr uint8_t ACCESS_BITS = 0x07;
constexpr uint8_t SHARING_BITS = 0x70;
constexpr uint8_t ALL_BUT_ACCESS_BITS = 0xF8;

// The longest path a DOS call takes; longer names are cut to it.
constexpr std::size_t PATH_MAX_CHARS = 79;

// Attributes.
enum : uint8_t {
    ATTR_READ_ONLY = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04,
    ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20,
};

enum Whence : uint8_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Drive letters: VEXLOR_DRIVE_A..Z name host folders (read when the machine
// first maps a path); C: is "/" unless set. set_drive overrides one for this
// machine (an empty folder unmaps the drive).
void set_drive(char letter, const std::string& host_dir);
std::string drive_root(char letter);   // "" when the drive is not mapped
// DOS path ("C:\DIR\NAME") of a host path on a mapped drive; false when none holds it.
bool dos_path_for_host(const std::string& host, PString& dos_path);
// What a program needs after a folder's path for a file: a separator and an 8.3 name.
constexpr std::size_t FILE_NAME_ROOM = 13;
// A folder the host names (an environment value: a DOS or host path,
// absolute or relative, with or without a closing separator) in the form a
// program should get it: the value itself while a file name after it stays
// within PATH_MAX_CHARS; else the folder's DOS form when that is short
// enough; else the root of a drive of its own ("H:\"), the first from H:
// upward that no setting takes (Z: is the machine's). So the DOS limits never
// make a file in it missing, however long its host path. A value that names
// no existing folder comes back as it is.
std::string folder_for_program(const std::string& value);
// The DOS name is on a drive of its own that folder_for_program gave a
// folder (H: up to Y:): only the host path tells a person where it is.
bool on_folders_own_drive(const PString& dos_name);

// Host path for a DOS path (after drive mapping and case-insensitive lookup
// of every existing component; a missing last component keeps its given name).
// Returns false with ERR_PATH_NOT_FOUND / ERR_INVALID_DRIVE when it cannot map.
bool host_path(const PString& dos_path, std::string& host, uint16_t& error);

// Handle services. Each returns a DOS error (0 = success).
[[nodiscard]] uint16_t open(const PString& path, uint8_t mode, uint16_t& handle);
[[nodiscard]] uint16_t create(const PString& path, uint8_t attributes, uint16_t& handle);  // truncates; compat mode
[[nodiscard]] uint16_t create_new(const PString& path, uint8_t attributes, uint16_t& handle);  // fails with 80 if it exists
[[nodiscard]] uint16_t create_unique(PString& dir_in_path_out, uint8_t attributes, uint16_t& handle);
[[nodiscard]] uint16_t close(uint16_t handle);
[[nodiscard]] uint16_t read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got);
[[nodiscard]] uint16_t write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& written);  // count 0 truncates at the position
[[nodiscard]] uint16_t seek(uint16_t handle, int32_t offset, Whence whence, uint32_t& position);
[[nodiscard]] uint16_t duplicate(uint16_t handle, uint16_t& copy);         // 45h: the copy shares the open file
[[nodiscard]] uint16_t force_duplicate(uint16_t handle, uint16_t target);  // 46h: target (closed first) names handle's file
[[nodiscard]] uint16_t get_attributes(const PString& path, uint8_t& attributes);
[[nodiscard]] uint16_t set_attributes(const PString& path, uint8_t attributes);
[[nodiscard]] uint16_t get_file_time(uint16_t handle, uint32_t& packed);  // DOS date in high word, time in low
[[nodiscard]] uint16_t set_file_time(uint16_t handle, uint32_t packed);
[[nodiscard]] uint16_t remove(const PString& path);
[[nodiscard]] uint16_t rename(const PString& from, const PString& to);
bool is_remote_drive(uint8_t drive);  // 1 = A:; a network file system on the host counts
// Tests: makes a drive count as remote (or not) whatever its host folder is.
void set_drive_remote(char letter, bool remote);
// IOCTL device information of a handle: bit 7 a device (then bit 0 standard
// input, bit 1 standard output); a file has its drive (0 = A:) in bits 0-5,
// bit 6 set while unwritten, bit 15 set on a remote drive.
[[nodiscard]] uint16_t device_info(uint16_t handle, uint16_t& info);
// Size of the file behind a handle; the position stays where it was.
[[nodiscard]] uint16_t file_size_of(uint16_t handle, uint32_t& size);
// Host descriptor behind a handle (-1 when none), for the machine's own use.
int host_fd(uint16_t handle);

// Reads ahead on the host for a regular file opened for reading only (other
// handles stay as they are): its DOS reads take their bytes from blocks of
// READ_AHEAD_BYTES read at once. A block is dropped at every seek, write or
// close through any handle of the file, and read again once it is
// READ_AHEAD_FRESH_MS old (machine clock) when the open lets other openers
// write: another node's write shows at most that late.
constexpr std::size_t READ_AHEAD_BYTES = 16384;
constexpr int64_t READ_AHEAD_FRESH_MS = 100;
[[nodiscard]] uint16_t read_ahead(uint16_t handle);

// Packed DOS date and time.
uint32_t pack_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
void unpack_time(uint32_t packed, uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute, uint8_t& second);
// The packed date and time as local time, daylight saving left to mktime.
std::tm local_tm_of(uint32_t packed);

// Find-first / find-next with DOS wildcards (* and ?, 8.3 matching, case-insensitive).
struct SearchRec {
    uint8_t attributes = 0;
    uint32_t time = 0;      // packed
    uint32_t size = 0;
    PString name;           // as found on the host
    // search state
    std::string dir, pattern;
    uint8_t wanted = 0;
    uint32_t index = 0;
    bool machine_drive = false;   // a search of the machine's drive Z:
};
[[nodiscard]] uint16_t find_first(const PString& pattern, uint8_t attributes, SearchRec& rec);
[[nodiscard]] uint16_t find_next(SearchRec& rec);

// Current directory of a drive, as DOS gives it ("C:\" form).
PString current_directory();
// Current directory of a drive (0 = A:, "C:\DIR" form); false for a drive not mapped.
bool current_directory(uint8_t drive, PString& dir);
uint8_t current_drive();   // 0 = A:
// Answers of a critical-error handler (INT 24h, in AL).
enum : uint8_t { CRITICAL_IGNORE = 0, CRITICAL_RETRY = 1, CRITICAL_ABORT = 2, CRITICAL_FAIL = 3 };
// The full form ("C:\DIR\SUB", "C:\" for a root) of an existing directory
// given relative to the current one or absolute; ERR_PATH_NOT_FOUND when it
// is no directory.
uint16_t full_directory(const PString& dir, PString& full);

// Parses a file name from text into a file control block (INT 21h 29h):
// drive byte and the 11 blank-padded name and extension bytes at fcb+1, "*"
// filled out with "?". flags: bit 0 skips leading separators, bits 1-3 keep
// the drive, name and extension already in the FCB when the text has none.
// Returns 0, 1 when wildcards were found, FFh for a bad drive; used is how
// many bytes of text were taken.
uint8_t parse_fcb_name(const uint8_t* text, std::size_t length, uint8_t flags, uint8_t* fcb, std::size_t& used);

// The machine's own drive Z: (unless a folder is set for Z:) holds only its
// command processor, which runs the host's shell (see dos_exec.h).
constexpr const char* COMMAND_PROCESSOR = "Z:\\COMMAND.COM";
bool is_command_processor(const PString& path);

}  // namespace dos
