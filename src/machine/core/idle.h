// Idle: the multitasker release (INT 15h AX=1000h, INT 2Fh AX=1680h) lands
// here. An idle call moves the bytes that are waiting (each idle client's
// host I/O), and unless something is due already it sleeps, in one poll, on
// everything that can wake the program: what the idle clients name (input on
// each line and key source that would be taken, room on each line holding
// unsent bytes, their deadlines), the watched descriptors, the deadline a
// wait of the program named, and the one-second check; then it moves the
// bytes again. With a stepped clock it does not sleep: the clock moves
// instead (ClockSource::on_idle).
//
// A sleep that ended at its deadline lets the next idle call return without
// sleeping: the program's time slice makes two release calls in a row, and
// looks at its waits only after both. A call whose first I/O raised a
// hardware interrupt (a handler ran: a transmitter took the next bytes of a
// ring, a receiver brought some) does not sleep either.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// No idle call sleeps longer: the waits of the program check the call once a second.
constexpr int IDLE_CHECK_MS = 1000;

// What one idle sleep waits for.
class IdleWaits {
public:
    void input(int fd);        // fd is readable (or hung up)
    void hangup(int fd);       // fd hung up (input the device does not take now)
    void output(int fd);       // fd takes bytes
    void at(int64_t ms);       // a deadline on the machine's monotonic clock
    void now() { now_ = true; }   // something is due already: no sleep

    // For the idle call.
    void clear();
    bool due_now() const { return now_; }
    int64_t deadline() const { return deadline_; }
    struct Watch {
        int fd;
        short events;
    };
    const std::vector<Watch>& watches() const { return watches_; }

private:
    std::vector<Watch> watches_;
    int64_t deadline_ = INT64_MAX;
    bool now_ = false;
};

// A device that takes part in idle calls.
class IdleClient {
public:
    virtual ~IdleClient() = default;
    // Moves bytes between the host descriptors and the device: before the
    // sleep what it holds goes out; after it, input is taken where the sleep
    // found some (idle_fd_ready).
    virtual void idle_io(bool after_sleep) = 0;
    // Names what must end the sleep.
    virtual void idle_waits(IdleWaits& w) = 0;
};
void add_idle_client(IdleClient* client);
void remove_idle_client(IdleClient* client);

// In a client's idle_io after the sleep: fd may have input (the sleep found
// it readable or hung up, or did not look at it; or there is no descriptor).
bool idle_fd_ready(int fd);

// What the clients named for the last idle call's sleep.
const IdleWaits& idle_last_waits();

// One idle call; max_ms < 0: no limit but the one-second check.
void machine_idle(int max_ms = -1);
// One idle call that sleeps at most until at_ms (machine's monotonic clock).
void machine_idle_until(int64_t at_ms);
// A wait of the program must wake by at_ms: idle calls sleep no longer until then.
void idle_deadline(int64_t at_ms);
// Input is already waiting (a key was queued): the next idle call does not sleep.
void idle_wake();
// Descriptors whose input should end an idle sleep.
void add_idle_fd(int fd);
void remove_idle_fd(int fd);
// Called at the start of every idle call (the renderer flushes the screen here).
int add_idle_hook(std::function<void()> hook);
void remove_idle_hook(int id);
