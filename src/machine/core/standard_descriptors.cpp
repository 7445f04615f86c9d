/*
 * Goes through descriptors 0 to 2 in rising order, plugs each closed one with the null device and
 * remembers which they were for later queries.
 */
#include "machine/core/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void fill_closed_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        // Only EBADF counts as closed; after another fcntl failure the descriptor stays untouched.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null_fd = ::open("/dev/null", O_RDWR);   // the lowest free number: fd, the ones below are open
        if (null_fd < 0) continue;
        if (null_fd != fd) {
            dup2(null_fd, fd);
            ::close(null_fd);
        }
        closed_at_start[fd] = true;
    }
}

bool standard_descriptor_was_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }
