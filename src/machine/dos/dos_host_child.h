// Runs a host program as a DOS child: its three standard descriptors, every
// other one closed, default signal handling with the program's signal mask,
// in a process group of its own;
// the wait for it (dos_child_wait.h) ends it when the program is to end.
// With a terminal it gets that terminal as its controlling terminal and the
// foreground (the program's own controlling terminal: a new foreground
// group; another terminal: a new session), and the terminal's foreground
// group is put back afterwards. A stopped child is continued.
//
// The terminal may be a pseudo-terminal the machine relays (serve): the
// child is then the leader of a session of its own with the terminal as its
// controlling one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dos {

struct HostChild {
    std::string program;                 // host path
    std::vector<std::string> arguments;  // argv, from argv[0]
    std::vector<std::string> environment;
    std::string terminal;                // "" none
    int standard[3] = {-1, -1, -1};      // host descriptor of 0, 1, 2; -1 the null device, -2 the terminal
    // One line (UTF-8) written on its terminal before it starts; on standard
    // error, after "korven: ", when it has none.
    std::string notice;
    // While it runs (none: the machine only waits): called again and again
    // with a descriptor that becomes readable when the wait has something to
    // do (the child ended, an ending signal, a hang-up; -1 when the host has
    // none); each call returns after at most IDLE_CHECK_MS.
    std::function<void(int)> serve;
    // Descriptors whose hang-up wakes the wait (the caller's lines), and the
    // machine's monotonic time at which the machine ends the child, asked
    // again at every wake (none, or INT64_MAX: no end in view).
    std::vector<int> hang_ups;
    std::function<int64_t()> end_at;
};

constexpr int ON_TERMINAL = -2;

// Runs it to its end. Returns a DOS error (the program could not be
// started; start_errno, when given, gets why: the host's errno, 0 when it
// never came to the start); otherwise kind is END_NORMAL with the exit
// status or END_BREAK with the signal that ended it.
uint16_t run_host_child(const HostChild& child, uint8_t& kind, uint8_t& code, int* start_errno = nullptr);

}  // namespace dos
