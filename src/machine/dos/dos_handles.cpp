#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"
#include "machine/core/memory.h"

namespace dos {

namespace {

bool valid_share(uint8_t share) {
    return share == SHARE_COMPAT || share == SHARE_DENY_ALL || share == SHARE_DENY_WRITE || share == SHARE_DENY_READ ||
           share == SHARE_DENY_NONE;
}

// A write about to start past the end of a regular file: the gap and the
// bytes to come get their disk space first (as DOS allocates the clusters
// between), so that a full disk shows at this write and no sparse file stands
// where space was reserved. The space is taken without a change of size, so
// a full disk leaves the file as it is, also with a record another node
// appended since its end was read. False when the disk is full. A file system
// that cannot allocate keeps the gap as the write leaves it (a hole): zeros
// written there could land on what another node writes meanwhile.
bool allocate_before_write(int fd, std::size_t count) {
    struct stat st;
    const off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pos <= st.st_size) return true;
    const off_t end = pos + static_cast<off_t>(count);
    int r;
    do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, end - st.st_size);
    while (r != 0 && errno == EINTR);
    return r == 0 || (errno != ENOSPC && errno != EFBIG && errno != EDQUOT);
}

// The lowest free handle of the running program's table, -1 when none.
int free_handle() {
    for (uint16_t h = 0;; ++h) {
        uint8_t* slot = handle_slot(h);
        if (!slot) return -1;
        if (*slot == HANDLE_UNUSED) return h;
    }
}

int free_file() {
    auto& f = dos_state().files;
    for (int i = 0; i < SYSTEM_FILE_COUNT; ++i)
        if (!f[i].used) return i;
    return -1;
}

// A new handle for a new system file table entry; the entry is returned blank.
HandleEntry* new_handle(uint16_t& handle) {
    // Both free places are found before either table is written, so a null return has changed
    // nothing.
    int h = free_handle(), f = free_file();
    if (h < 0 || f < 0) return nullptr;
    *handle_slot(static_cast<uint16_t>(h)) = static_cast<uint8_t>(f);
    HandleEntry& e = dos_state().files[f];
    e = HandleEntry{};
    e.used = true;
    e.references = 1;
    handle = static_cast<uint16_t>(h);
    return &e;
}

// Asked before a host file is opened, so a full table does not leave a newly created file behind.
bool handles_left() { return free_handle() >= 0 && free_file() >= 0; }

// Maps a path for opening; an unmapped drive is "path not found" here.
uint16_t map_path(const PString& path, std::string& host) {
    uint16_t err;
    if (!host_path(path, host, err)) return err == ERR_INVALID_DRIVE ? static_cast<uint16_t>(ERR_PATH_NOT_FOUND) : err;
    return ERR_NONE;
}

uint8_t drive_of(const PString& path) {
    int drive;
    std::string rest;
    // Drives count from A: as 0, so a path that split_drive turns down is put on C:.
    if (!split_drive(path.str(), drive, rest)) return 2;
    return static_cast<uint8_t>(drive);
}

// The owner's write bit alone decides whether a file counts as read-only.
bool read_only_mode(unsigned mode) { return (mode & S_IWUSR) == 0; }

// Opens host with the access wanted; the descriptor is made readable when
// it can be, so its share marks can be shared locks.
int open_fd(const std::string& host, uint8_t access, int extra_flags, mode_t create_mode, bool& readable) {
    // O_NOCTTY keeps an opened terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of executed host programs. create_mode has an effect only with O_CREAT.
    const int common = O_CLOEXEC | O_NOCTTY | extra_flags;
    int fd = -1;
    if (access == ACCESS_READ) {
        fd = ::open(host.c_str(), O_RDONLY | common, create_mode);
        readable = true;
        return fd;
    }
    fd = ::open(host.c_str(), O_RDWR | common, create_mode);
    readable = true;
    // A file the user may write but not read gets a write-only descriptor, and readable then tells
    // claim_share so. Callers read errno right after a failure.
    if (fd < 0 && errno == EACCES && access == ACCESS_WRITE) {
        fd = ::open(host.c_str(), O_WRONLY | common, create_mode);
        readable = false;
    }
    return fd;
}

// Finishes an open: share marks on regular files, then a handle.
uint16_t install(int fd, bool readable, uint8_t access, uint8_t share, bool no_inherit, uint8_t drive,
                 uint16_t& handle) {
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        uint16_t err = claim_share(fd, access, share, readable);
        if (err) {
            ::close(fd);
            return err;
        }
    }
    HandleEntry* e = new_handle(handle);
    if (!e) {
        ::close(fd);
        return ERR_TOO_MANY_OPEN;
    }
    e->fd = fd;
    e->access = access;
    e->drive = drive;
    e->no_inherit = no_inherit;
    e->share = share;
    e->regular = regular;
    if (regular) {
        e->dev = static_cast<uint64_t>(st.st_dev);
        e->ino = static_cast<uint64_t>(st.st_ino);
    }
    return ERR_NONE;
}

enum class CreateKind { TRUNCATE, NEW };

uint16_t create_file(const PString& path, uint8_t attributes, CreateKind kind, uint16_t& handle) {
    if (attributes & (ATTR_VOLUME | ATTR_DIRECTORY)) return ERR_ACCESS_DENIED;
    std::string host;
    if (uint16_t err = map_path(path, host)) return err;
    if (!handles_left()) return ERR_TOO_MANY_OPEN;
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
        if (kind == CreateKind::NEW) return ERR_FILE_EXISTS;
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && read_only_mode(st.st_mode))) return ERR_ACCESS_DENIED;
    }
    // A file created read-only can still be written through this handle, as the host applies the
    // mode to later opens, not to the creating one.
    const mode_t mode = (attributes & ATTR_READ_ONLY) ? 0444 : 0666;
    bool readable = true;
    // For NEW, O_EXCL makes the open itself refuse a name that appeared after the stat above.
    int fd = open_fd(host, ACCESS_READ_WRITE, O_CREAT | (kind == CreateKind::NEW ? O_EXCL : 0), mode, readable);
    if (fd < 0) return error_from_errno(errno);
    // The share check comes before the truncation: a file held by another
    // opener keeps its bytes.
    uint16_t err = install(fd, readable, ACCESS_READ_WRITE, SHARE_COMPAT, false, drive_of(path), handle);
    if (err) return err;
    // A device (NUL) has nothing to cut.
    struct stat made;
    if (fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && ftruncate(fd, 0) != 0) {
        // errno is translated first because the close below may change it; that close also gives
        // back the handle already installed.
        err = error_from_errno(errno);
        (void)close(handle);
        return err;
    }
    return ERR_NONE;
}

}  // namespace

// The table is reached through the current PSP's far pointer, so the same handle number can mean
// another file after set_current_psp. The result points into emulated memory; null means the
// handle is beyond the table's count.
uint8_t* handle_slot(uint16_t handle) {
    const uint16_t psp = current_psp();
    if (handle >= peekw(psp, PSP_HANDLE_COUNT)) return nullptr;
    const uint16_t off = peekw(psp, PSP_HANDLE_POINTER), seg = peekw(psp, PSP_HANDLE_POINTER + 2);
    return mem_ptr(seg, static_cast<uint16_t>(off + handle));
}

// Null covers a handle out of range, a slot that names no file entry and an entry not in use, so
// callers need this one test.
HandleEntry* handle_entry(uint16_t handle) {
    const uint8_t* slot = handle_slot(handle);
    if (!slot || *slot >= SYSTEM_FILE_COUNT) return nullptr;
    HandleEntry& e = dos_state().files[*slot];
    return e.used ? &e : nullptr;
}

// With two references the first call only lowers the count to 1; the second closes the descriptor
// and blanks the entry.
void release_file(uint8_t index) {
    if (index >= SYSTEM_FILE_COUNT) return;
    HandleEntry& e = dos_state().files[index];
    if (!e.used) return;
    if (e.references > 1) {
        --e.references;
        return;
    }
    // The host's own standard descriptors stay open.
    if (e.fd > 2) ::close(e.fd);
    e = HandleEntry{};
}

uint16_t open(const PString& path, uint8_t mode, uint16_t& handle) {
    const uint8_t access = mode & ACCESS_BITS;
    const uint8_t share = mode & SHARING_BITS;
    if (access > ACCESS_READ_WRITE || !valid_share(share)) return ERR_INVALID_ACCESS;
    std::string host;
    if (uint16_t err = map_path(path, host)) return err;
    if (!handles_left()) return ERR_TOO_MANY_OPEN;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return errno == ENOENT ? static_cast<uint16_t>(ERR_FILE_NOT_FOUND) : error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return ERR_ACCESS_DENIED;
    // The mode bit is tested here too, since the host lets a privileged user write past it.
    if (access != ACCESS_READ && S_ISREG(st.st_mode) && read_only_mode(st.st_mode)) return ERR_ACCESS_DENIED;
    bool readable = true;
    int fd = open_fd(host, access, 0, 0, readable);
    if (fd < 0) return error_from_errno(errno);
    return install(fd, readable, access, share, (mode & NO_INHERIT) != 0, drive_of(path), handle);
}

uint16_t create(const PString& path, uint8_t attributes, uint16_t& handle) {
    return create_file(path, attributes, CreateKind::TRUNCATE, handle);
}

uint16_t create_new(const PString& path, uint8_t attributes, uint16_t& handle) {
    return create_file(path, attributes, CreateKind::NEW, handle);
}

uint16_t create_unique(PString& dir_in_path_out, uint8_t attributes, uint16_t& handle) {
    PString dir = dir_in_path_out;
    uint8_t last = dir.back();
    // "C:\TMP" gains a backslash, while "C:" stays as it is and so names the drive's current
    // folder.
    if (!dir.empty() && last != '\\' && last != '/' && last != ':') dir += '\\';
    static uint32_t counter = 0;
    uint32_t seed = static_cast<uint32_t>(monotonic_ms()) * 2654435761u ^ static_cast<uint32_t>(getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The static counter gives each attempt another value, also across calls within the same
        // millisecond.
        uint32_t v = seed + (++counter) * 40503u;
        char name[9];
        // Takes four bits at a time from the top: 0x0012ABCD becomes "0012ABCD".
        for (int i = 0; i < 8; ++i) name[i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 0xF];
        name[8] = 0;
        PString candidate = dir + name;
        if (candidate.size() != dir.size() + 8) return ERR_PATH_NOT_FOUND;   // no room for a name
        uint16_t err = create_new(candidate, attributes, handle);
        // A taken name leads to another try; any other result ends the search, and the caller's
        // path is replaced on success alone.
        if (err == ERR_FILE_EXISTS) continue;
        if (err == ERR_NONE) dir_in_path_out = candidate;
        return err;
    }
    return ERR_ACCESS_DENIED;
}

uint16_t close(uint16_t handle) {
    const HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    file_touched(*e);
    uint8_t* slot = handle_slot(handle);
    const uint8_t index = *slot;
    *slot = HANDLE_UNUSED;
    release_file(index);
    return ERR_NONE;
}

uint16_t read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
    got = 0;
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (e->access == ACCESS_WRITE) return ERR_ACCESS_DENIED;
    if (e->fd < 0) return ERR_NONE;
    auto* p = static_cast<uint8_t*>(buffer);
    if (e->ahead) return read_ahead_read(*e, p, count, got);
    while (got < count) {
        ssize_t n = ::read(e->fd, p + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            return got ? static_cast<uint16_t>(ERR_NONE) : error_from_errno(errno);
        }
        if (n == 0) break;
        got = static_cast<uint16_t>(got + n);
        if (e->device) break;   // a device gives what it has
    }
    return ERR_NONE;
}

uint16_t write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& written) {
    written = 0;
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (e->access == ACCESS_READ) return ERR_ACCESS_DENIED;
    if (e->fd < 0) {
        written = count;
        return ERR_NONE;
    }
    e->written = true;
    file_touched(*e);
    if (count == 0) {
        off_t pos = lseek(e->fd, 0, SEEK_CUR);
        if (pos < 0) return ERR_NONE;   // a device: nothing to cut
        if (ftruncate(e->fd, pos) != 0) return error_from_errno(errno);
        return ERR_NONE;
    }
    if (!e->device && !allocate_before_write(e->fd, count)) return ERR_DISK_FULL;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (written < count) {
        ssize_t n = ::write(e->fd, p + written, count - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) return ERR_DISK_FULL;
            return error_from_errno(errno);
        }
        if (n == 0) return ERR_DISK_FULL;
        written = static_cast<uint16_t>(written + n);
    }
    return ERR_NONE;
}

uint16_t seek(uint16_t handle, int32_t offset, Whence whence, uint32_t& position) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (e->fd < 0) {
        position = 0;
        return ERR_NONE;
    }
    int w = whence == SEEK_FROM_START ? SEEK_SET : whence == SEEK_FROM_CURRENT ? SEEK_CUR : whence == SEEK_FROM_END ? SEEK_END : -1;
    if (w < 0) return ERR_INVALID_FUNCTION;
    file_touched(*e);
    // From the start the offset is an unsigned 32-bit position, as DOS takes CX:DX.
    off_t off = whence == SEEK_FROM_START ? static_cast<off_t>(static_cast<uint32_t>(offset)) : static_cast<off_t>(offset);
    off_t r = lseek(e->fd, off, w);
    if (r < 0) {
        if (errno == ESPIPE) {
            position = 0;
            return ERR_NONE;
        }
        return ERR_INVALID_FUNCTION;
    }
    position = static_cast<uint32_t>(r);
    return ERR_NONE;
}

// A duplicate names the same system file table entry (one file position, one open mode).
uint16_t duplicate(uint16_t handle, uint16_t& copy) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    // A duplicate needs a free slot but no free system file entry, so free_file is not asked.
    int h = free_handle();
    if (h < 0) return ERR_TOO_MANY_OPEN;
    copy = static_cast<uint16_t>(h);
    *handle_slot(copy) = *handle_slot(handle);
    ++e->references;
    return ERR_NONE;
}

uint16_t force_duplicate(uint16_t handle, uint16_t target) {
    HandleEntry* e = handle_entry(handle);
    uint8_t* slot = handle_slot(target);
    if (!e || !slot) return ERR_INVALID_HANDLE;
    // Both handles already share an entry. Going on with a handle duplicated onto itself would
    // clear the very slot that is to be copied.
    if (*slot == *handle_slot(handle)) return ERR_NONE;
    ++e->references;
    if (handle_entry(target)) (void)close(target);
    *slot = *handle_slot(handle);
    return ERR_NONE;
}

uint16_t get_file_time(uint16_t handle, uint32_t& packed) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    struct stat st;
    if (e->fd < 0 || fstat(e->fd, &st) != 0) return ERR_INVALID_HANDLE;
    tm lt{};
    time_t t = st.st_mtime;
    localtime_r(&t, &lt);
    packed = pack_time(static_cast<uint16_t>(lt.tm_year + 1900), static_cast<uint8_t>(lt.tm_mon + 1),
                       static_cast<uint8_t>(lt.tm_mday), static_cast<uint8_t>(lt.tm_hour),
                       static_cast<uint8_t>(lt.tm_min), static_cast<uint8_t>(lt.tm_sec));
    return ERR_NONE;
}

uint16_t set_file_time(uint16_t handle, uint32_t packed) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (e->fd < 0) return ERR_INVALID_HANDLE;
    std::tm lt = local_tm_of(packed);
    timespec times[2];
    // UTIME_OMIT leaves the access time alone; the packed time is local, and mktime turns it into
    // host seconds.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mktime(&lt);
    times[1].tv_nsec = 0;
    if (futimens(e->fd, times) != 0) return error_from_errno(errno);
    return ERR_NONE;
}

uint16_t device_info(uint16_t handle, uint16_t& info) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (e->device) {
        // The console for the standard handles (input, output, special), AUX/PRN plain devices.
        info = e->fd >= 0 ? 0x80D3 : 0x80C0;
        return ERR_NONE;
    }
    // A file on a local C: (drive 2) gives 0x0042 until it is written to, and 0x0002 afterwards.
    info = e->drive & 0x3F;
    if (!e->written) info |= 0x40;
    if (is_remote_drive(static_cast<uint8_t>(e->drive + 1))) info |= 0x8000;
    return ERR_NONE;
}

uint16_t file_size_of(uint16_t handle, uint32_t& size) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    struct stat st;
    // No descriptor, or one that cannot be examined, counts as size 0 and not as an error, unlike
    // in get_file_time.
    if (e->fd < 0 || fstat(e->fd, &st) != 0) {
        size = 0;
        return ERR_NONE;
    }
    size = static_cast<uint32_t>(st.st_size);
    return ERR_NONE;
}

int host_fd(uint16_t handle) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return -1;
    drop_read_ahead(*e);
    return e->fd;
}

}  // namespace dos
