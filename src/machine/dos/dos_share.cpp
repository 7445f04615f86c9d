// SHARE over open-file-description locks. Each open of a file is its own
// description, so two handles conflict whether they belong to one process
// or to two. An opener marks what it holds and what it denies by locking
// single bytes far past any real data:
//   READ, WRITE        it holds read / write access
//   DENY_READ/WRITE    it denies others read / write access
//   COMPAT             it opened in compatibility mode
// The marks are shared (read) locks, so any number of openers may hold the
// same mark; a test lock of the exclusive kind finds the marks of every
// other description. The opener places its marks first and then checks the
// others', so two racing openers can both fail but never both succeed.
// Compatibility mode counts as deny-none among compatibility opens and
// conflicts with every deny mode (either way round).
#include <cerrno>
#include <fcntl.h>

#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"

namespace dos {

namespace {

constexpr off_t MARK_BASE = static_cast<off_t>(1) << 62;
enum Mark { READ = 0, WRITE = 1, DENY_READ = 2, DENY_WRITE = 3, COMPAT = 4, MARK_COUNT = 5 };

bool lock_byte(int fd, short type, off_t offset, int cmd) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fcntl(fd, cmd, &fl) == 0;
}

// True when another description holds the mark.
bool others_hold(int fd, Mark m) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = MARK_BASE + m;
    fl.l_len = 1;
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

void drop_marks(int fd) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = MARK_BASE;
    fl.l_len = MARK_COUNT;
    fl.l_pid = 0;
    fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

uint16_t claim_share(int fd, uint8_t access, uint8_t share, bool fd_readable) {
    const bool reads = access != ACCESS_WRITE;
    const bool writes = access != ACCESS_READ;
    const bool compat = share == SHARE_COMPAT;
    const bool deny_read = share == SHARE_DENY_ALL || share == SHARE_DENY_READ;
    const bool deny_write = share == SHARE_DENY_ALL || share == SHARE_DENY_WRITE;
    const bool deny_mode = deny_read || deny_write;

    const short type = fd_readable ? F_RDLCK : F_WRLCK;
    bool mine[MARK_COUNT] = {reads, writes, deny_read, deny_write, compat};
    for (int m = 0; m < MARK_COUNT; ++m) {
        if (!mine[m]) continue;
        if (!lock_byte(fd, type, MARK_BASE + m, F_OFD_SETLK)) {
            if (errno == ENOLCK || errno == EINVAL) {
                // No locks on this file system: sharing cannot be enforced.
                drop_marks(fd);
                return ERR_NONE;
            }
            drop_marks(fd);
            return ERR_SHARING_VIOLATION;
        }
    }
    const bool conflict = (reads && others_hold(fd, DENY_READ)) || (writes && others_hold(fd, DENY_WRITE)) ||
                          (deny_read && others_hold(fd, READ)) || (deny_write && others_hold(fd, WRITE)) ||
                          (compat && (others_hold(fd, DENY_READ) || others_hold(fd, DENY_WRITE))) ||
                          (deny_mode && others_hold(fd, COMPAT));
    if (conflict) {
        drop_marks(fd);
        return ERR_SHARING_VIOLATION;
    }
    return ERR_NONE;
}

}  // namespace dos
