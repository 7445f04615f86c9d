// Read-ahead beneath the DOS reads of a file: one host read fills a block,
// the DOS reads take from it. The host descriptor's offset stands at the
// block's end, so the unread rest is given back (a seek back) before
// anything else that depends on the offset uses the descriptor.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"

namespace dos {

namespace {

// The block can be older than another opener's write.
bool stale(const ReadAhead& a) {
    return a.others_may_write && monotonic_ms() - a.read_at_ms >= READ_AHEAD_FRESH_MS;
}

// Fills the block from the file; false with the DOS error when the read failed.
bool fill(HandleEntry& e, uint16_t& error) {
    ReadAhead& a = *e.ahead;
    a.pos = a.end = 0;
    for (;;) {
        const ssize_t n = ::read(e.fd, a.bytes.get(), READ_AHEAD_BYTES);
        if (n >= 0) {
            a.end = static_cast<std::size_t>(n);
            a.read_at_ms = monotonic_ms();
            return true;
        }
        if (errno != EINTR) {
            error = error_from_errno(errno);
            return false;
        }
    }
}

}  // namespace

uint16_t read_ahead(uint16_t handle) {
    HandleEntry* e = handle_entry(handle);
    if (!e) return ERR_INVALID_HANDLE;
    if (!e->regular || e->access != ACCESS_READ || e->fd < 0 || e->ahead) return ERR_NONE;
    e->ahead = std::make_unique<ReadAhead>();
    e->ahead->bytes = std::make_unique<uint8_t[]>(READ_AHEAD_BYTES);
    e->ahead->others_may_write = e->share != SHARE_DENY_WRITE && e->share != SHARE_DENY_ALL;
    return ERR_NONE;
}

uint16_t read_ahead_read(HandleEntry& e, uint8_t* buffer, uint16_t count, uint16_t& got) {
    ReadAhead& a = *e.ahead;
    got = 0;
    if (a.pos < a.end && stale(a)) drop_read_ahead(e);
    while (got < count) {
        if (a.pos == a.end) {
            uint16_t error = ERR_NONE;
            if (!fill(e, error)) return got ? static_cast<uint16_t>(ERR_NONE) : error;
            if (a.end == 0) break;   // the end of the file (read again next time: it may grow)
        }
        const std::size_t n = std::min<std::size_t>(count - got, a.end - a.pos);
        std::memcpy(buffer + got, a.bytes.get() + a.pos, n);
        a.pos += n;
        got = static_cast<uint16_t>(got + n);
    }
    return ERR_NONE;
}

void drop_read_ahead(HandleEntry& e) {
    if (!e.ahead) return;
    ReadAhead& a = *e.ahead;
    if (a.end > a.pos) (void)lseek(e.fd, -static_cast<off_t>(a.end - a.pos), SEEK_CUR);
    a.pos = a.end = 0;
}

void file_touched(const HandleEntry& e) {
    if (!e.regular) return;
    for (HandleEntry& other : dos_state().files)
        if (other.used && other.ahead && other.dev == e.dev && other.ino == e.ino) drop_read_ahead(other);
}

}  // namespace dos
