#include "machine/core/idle.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <utility>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/machine.h"

namespace {

struct Idle {
    explicit Idle(Machine&) {}
    std::vector<int> fds;
    std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> hooks;
    std::vector<IdleClient*> clients;
    int next_hook_id = 1;
    bool wake = false;
    std::vector<int64_t> named;  // deadlines waits named, not yet passed
    IdleWaits waits;             // reused: no allocation per idle call
    std::vector<pollfd> polled;
    bool looked = false;         // polled holds what the last sleep found
};

Idle& idle() { return machine_part<Idle>(); }

void run_hooks(Idle& st) {
    for (std::size_t i = 0; i < st.hooks.size(); ++i) {
        auto hook = st.hooks[i].second;   // held: a hook may remove itself
        (*hook)();
    }
}

void clients_io(Idle& st, bool after_sleep) {
    for (std::size_t i = 0; i < st.clients.size(); ++i) st.clients[i]->idle_io(after_sleep);
    machine_entry();
}

// Sleeps in one poll; true when the sleep ran to its deadline.
// just_looked: the call before looked at everything a moment ago (its sleep
// ran out, or it took input): this one passes without looking again.
bool sleep_on(Idle& st, ClockSource& clock, int64_t deadline, bool due, bool just_looked) {
    st.polled.clear();
    for (int fd : st.fds) st.polled.push_back(pollfd{fd, POLLIN, 0});
    for (const IdleWaits::Watch& w : st.waits.watches()) st.polled.push_back(pollfd{w.fd, w.events, 0});
    const int64_t now = clock.monotonic_ms();
    const bool nothing_due = !due && !st.waits.due_now() && deadline > now;
    if (just_looked && clock.real_time()) {
        st.looked = true;   // found nothing new: what came since is taken at the next call
        return false;
    }
    if (!clock.real_time()) {
        const int found = poll(st.polled.data(), st.polled.size(), 0);
        st.looked = found >= 0;
        return clock.on_idle(deadline, !nothing_due || found != 0);
    }
    const int timeout = nothing_due ? static_cast<int>(std::min<int64_t>(deadline - now, IDLE_CHECK_MS)) : 0;
    const int found = poll(st.polled.data(), st.polled.size(), timeout);
    st.looked = found >= 0;
    return found == 0 && timeout > 0 && clock.monotonic_ms() >= deadline;
}

}  // namespace

void IdleWaits::input(int fd) {
    if (fd >= 0) watches_.push_back(Watch{fd, static_cast<short>(POLLIN | POLLRDHUP)});
}

void IdleWaits::hangup(int fd) {
    if (fd >= 0) watches_.push_back(Watch{fd, static_cast<short>(POLLRDHUP)});
}

void IdleWaits::output(int fd) {
    if (fd >= 0) watches_.push_back(Watch{fd, POLLOUT});
}

void IdleWaits::at(int64_t ms) { deadline_ = std::min(deadline_, ms); }

void IdleWaits::clear() {
    watches_.clear();
    deadline_ = INT64_MAX;
    now_ = false;
}

void machine_idle_until(int64_t at_ms) {
    Idle& st = idle();
    run_hooks(st);
    const bool carried = st.wake;   // input taken at the end of the previous call
    st.wake = false;
    st.looked = false;
    const uint64_t interrupts = interrupts_taken();
    clients_io(st, false);
    const bool arrived = st.wake;   // input taken now: this call and the next do not sleep
    // A handler ran (the devices' I/O raised an interrupt): the program may
    // go on at once, as a CPU's halt ends with an interrupt.
    const bool interrupted = interrupts_taken() != interrupts;
    ClockSource& clock = clock_source();
    const int64_t now = clock.monotonic_ms();
    // A named deadline that passed: the wait that named it is due.
    const std::size_t named = st.named.size();
    std::erase_if(st.named, [now](int64_t at) { return at <= now; });
    const bool named_passed = st.named.size() != named;
    const int64_t next_named = st.named.empty() ? INT64_MAX : *std::min_element(st.named.begin(), st.named.end());
    st.waits.clear();
    for (std::size_t i = 0; i < st.clients.size(); ++i) st.clients[i]->idle_waits(st.waits);
    const int64_t deadline = std::min({at_ms, next_named, st.waits.deadline(), now + IDLE_CHECK_MS});
    const bool ran_out =
        sleep_on(st, clock, deadline, carried || arrived || named_passed || interrupted, carried && !arrived);
    // A sleep that ran out lets the next call pass, as input taken now or
    // an interrupt does.
    st.wake = ran_out || arrived || interrupted;
    clients_io(st, true);
    st.looked = false;
}

bool idle_fd_ready(int fd) {
    Idle& st = idle();
    if (fd < 0 || !st.looked) return true;   // nothing to look at: the device asks itself
    bool watched = false;
    for (const pollfd& p : st.polled) {
        if (p.fd != fd) continue;
        if (p.revents != 0) return true;
        watched = true;
    }
    return !watched;
}

const IdleWaits& idle_last_waits() { return idle().waits; }

void machine_idle(int max_ms) {
    const int64_t now = clock_source().monotonic_ms();
    machine_idle_until(max_ms < 0 ? INT64_MAX : now + max_ms);
}

void idle_deadline(int64_t at_ms) {
    // Waits name their deadline on every pass: each is kept once. A few
    // waits run inside each other at most; the latest goes when full.
    constexpr std::size_t KEPT = 16;
    auto& named = idle().named;
    if (std::find(named.begin(), named.end(), at_ms) != named.end()) return;
    if (named.size() < KEPT) {
        named.push_back(at_ms);
        return;
    }
    auto latest = std::max_element(named.begin(), named.end());
    if (at_ms < *latest) *latest = at_ms;
}

void idle_wake() { idle().wake = true; }

void add_idle_client(IdleClient* client) {
    auto& c = idle().clients;
    if (std::find(c.begin(), c.end(), client) == c.end()) c.push_back(client);
}

void remove_idle_client(IdleClient* client) {
    Machine& m = machine();
    if (!m.has_part<Idle>()) return;
    auto& c = idle().clients;
    c.erase(std::remove(c.begin(), c.end(), client), c.end());
}

void add_idle_fd(int fd) {
    if (fd < 0) return;
    auto& fds = idle().fds;
    if (std::find(fds.begin(), fds.end(), fd) == fds.end()) fds.push_back(fd);
}

void remove_idle_fd(int fd) {
    auto& fds = idle().fds;
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

int add_idle_hook(std::function<void()> hook) {
    Idle& st = idle();
    int id = st.next_hook_id++;
    st.hooks.emplace_back(id, std::make_shared<std::function<void()>>(std::move(hook)));
    return id;
}

void remove_idle_hook(int id) {
    auto& hooks = idle().hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [id](auto& h) { return h.first == id; }), hooks.end());
}
