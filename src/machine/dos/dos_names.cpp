/*
 * Carries out the DOS calls that work on file names (attributes, delete, rename) on host files,
 * and converts between packed DOS times and calendar fields. Host paths of existing files come
 * from map_existing, whose stat result feeds the checks made before anything is changed. Delete
 * and rename also ask held_open, which finds other openers through the marks of claim_share.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"

namespace dos {

namespace {

std::string base_name(const std::string& host) {
    auto slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

uint16_t map_existing(const PString& path, std::string& host, struct stat& st) {
    uint16_t err;
    // These calls report a bad drive letter as a path that was not found. The stat result is valid
    // only when ERR_NONE comes back.
    if (!host_path(path, host, err)) return err == ERR_INVALID_DRIVE ? static_cast<uint16_t>(ERR_PATH_NOT_FOUND) : err;
    if (stat(host.c_str(), &st) != 0) return errno == ENOENT ? static_cast<uint16_t>(ERR_FILE_NOT_FOUND) : error_from_errno(errno);
    return ERR_NONE;
}

// True when some handle, of this process or another, has the file open.
bool held_open(const std::string& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // Asking for deny-all conflicts with the marks of any other opener, whatever its access or
    // mode. The marks placed here go away when fd is closed. A file that cannot be opened counts
    // as not held.
    bool held = claim_share(fd, ACCESS_READ, SHARE_DENY_ALL, true) == ERR_SHARING_VIOLATION;
    ::close(fd);
    return held;
}

}  // namespace

uint8_t attributes_from_host(const std::string& name, unsigned mode) {
    uint8_t a = 0;
    if (S_ISDIR(mode))
        a |= ATTR_DIRECTORY;
    else
        a |= ATTR_ARCHIVE;
    if ((mode & S_IWUSR) == 0) a |= ATTR_READ_ONLY;
    // ".profile" is hidden, while the directory entries "." and ".." are not.
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= ATTR_HIDDEN;
    return a;
}

uint16_t get_attributes(const PString& path, uint8_t& attributes) {
    int drive;
    std::string rest;
    // The machine's drive has no host folder, so it is answered before any host lookup; the
    // command processor is the one file found there.
    if (split_drive(path.str(), drive, rest) && is_machine_drive(drive)) {
        if (!is_command_processor(path)) return ERR_FILE_NOT_FOUND;
        attributes = COMMAND_PROCESSOR_ATTRIBUTES;
        return ERR_NONE;
    }
    std::string host;
    struct stat st;
    if (uint16_t err = map_existing(path, host, st)) return err;
    attributes = attributes_from_host(base_name(host), st.st_mode);
    return ERR_NONE;
}

uint16_t set_attributes(const PString& path, uint8_t attributes) {
    std::string host;
    struct stat st;
    if (uint16_t err = map_existing(path, host, st)) return err;
    if (attributes & (ATTR_VOLUME | ATTR_DIRECTORY)) return ERR_ACCESS_DENIED;
    // Only the read-only bit has a host form: the write permission bits.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears write permission for everyone, but clearing it restores only the
    // owner's: 0664 becomes 0444 and then 0644.
    if (attributes & ATTR_READ_ONLY)
        mode &= ~static_cast<mode_t>(0222);
    else if ((mode & S_IWUSR) == 0)
        mode |= S_IWUSR;
    if (chmod(host.c_str(), mode) != 0) return error_from_errno(errno);
    return ERR_NONE;
}

uint16_t remove(const PString& path) {
    std::string host;
    struct stat st;
    if (uint16_t err = map_existing(path, host, st)) return err;
    // The host's unlink looks at the directory's permissions, not the file's, so the read-only
    // rule must be applied here.
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return ERR_ACCESS_DENIED;
    // The host would unlink a file that is still open. Only regular files are probed, since
    // opening a FIFO could block.
    if (S_ISREG(st.st_mode) && held_open(host)) return ERR_SHARING_VIOLATION;
    if (::unlink(host.c_str()) != 0) return error_from_errno(errno);
    return ERR_NONE;
}

uint16_t rename(const PString& from, const PString& to) {
    std::string src, dst;
    struct stat st;
    if (uint16_t err = map_existing(from, src, st)) return err;
    int from_drive, to_drive;
    std::string rest;
    if (!split_drive(from.str(), from_drive, rest) || !split_drive(to.str(), to_drive, rest))
        return ERR_PATH_NOT_FOUND;
    // Compares drive letters, so two letters mapped to one host folder still count as different
    // devices.
    if (from_drive != to_drive) return ERR_NOT_SAME_DEVICE;
    uint16_t err;
    if (!host_path(to, dst, err)) return err == ERR_INVALID_DRIVE ? static_cast<uint16_t>(ERR_PATH_NOT_FOUND) : err;
    struct stat dst_st;
    // DOS never replaces a file by renaming; the same file under another case is fine.
    if (stat(dst.c_str(), &dst_st) == 0 && !(dst_st.st_ino == st.st_ino && dst_st.st_dev == st.st_dev))
        return ERR_ACCESS_DENIED;
    if (S_ISREG(st.st_mode) && held_open(src)) return ERR_SHARING_VIOLATION;
    // The source was found above, so ENOENT here is taken to mean that the target's directory is
    // missing.
    if (::rename(src.c_str(), dst.c_str()) != 0) return errno == ENOENT ? static_cast<uint16_t>(ERR_PATH_NOT_FOUND) : error_from_errno(errno);
    return ERR_NONE;
}

uint32_t pack_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    // DOS dates run from 1980 to 2107.
    if (year < 1980) return pack_time(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return pack_time(2107, 12, 31, 23, 59, 58);
    // Seconds are stored halved: 2024-03-15 13:45:31 gives date 586Fh and time 6DAFh, packed as
    // 586F6DAFh, and unpacks with second 30.
    uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F);
    uint32_t time = (static_cast<uint32_t>(hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F);
    return (date << 16) | time;
}

// Nothing is validated: a packed value of 0 gives 1980 with month 0 and day 0.
void unpack_time(uint32_t packed, uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute,
                 uint8_t& second) {
    uint16_t date = static_cast<uint16_t>(packed >> 16);
    uint16_t time = static_cast<uint16_t>(packed & 0xFFFF);
    year = static_cast<uint16_t>(1980 + (date >> 9));
    month = (date >> 5) & 0x0F;
    day = date & 0x1F;
    hour = time >> 11;
    minute = (time >> 5) & 0x3F;
    second = static_cast<uint8_t>((time & 0x1F) * 2);
}

std::tm local_tm_of(uint32_t packed) {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    unpack_time(packed, year, month, day, hour, minute, second);
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value leaves it to mktime to decide whether daylight saving time applies, as the
    // packed form does not record it.
    local.tm_isdst = -1;
    return local;
}

}  // namespace dos
