// The wait for a host child (dos_host_child.h) to end. It sleeps on the
// child's end, the program's ending signals and the child's hang-up
// descriptors; a stopped child is continued at once. When the program is to
// end (SIGHUP, SIGTERM and the other ending signals) or the child's end_at
// time has come, the machine ends the child as a terminal's hang-up would:
// SIGHUP and SIGCONT to its process group and every group of its session
// (when it leads one) or of its descendants, never the program's own; then,
// after child_end_grace_ms, SIGKILL to whatever of them remains. Deadlines
// are the machine clock's: a stepped clock moves to them (after a short real
// wait for the processes) instead of sleeping.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "machine/dos/dos_host_child.h"

namespace dos {

constexpr int64_t child_end_grace_ms = 5000;

// Makes pgrp the terminal's foreground group; a background caller is not stopped for it.
void give_terminal(int fd, pid_t pgrp);

// Waits for pid (the child c) to end; returns its wait status. tty: the
// terminal it has (-1 none), own_terminal: the program's own, whose
// foreground the child is given again when it is continued.
int wait_for_child(const HostChild& c, pid_t pid, int tty, bool own_terminal);

}  // namespace dos
