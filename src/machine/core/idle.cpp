#include "machine/core/idle.h"

#include <algorithm>
#include <memory>
#include <poll.h>
#include <utility>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/machine.h"

namespace {

struct Idle {
    explicit Idle(Machine&) {}
    std::vector<int> fds;
    std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> hooks;
    int next_hook_id = 1;
    bool wake = false;
    std::vector<pollfd> polled;   // reused: no allocation per idle call
};

Idle& idle() { return machine_part<Idle>(); }

}  // namespace

void machine_idle(int max_ms) {
    Idle& st = idle();
    for (std::size_t i = 0; i < st.hooks.size(); ++i) {
        auto hook = st.hooks[i].second;   // held: a hook may remove itself
        (*hook)();
    }
    machine_entry();
    if (max_ms < 0) max_ms = 0;
    ClockSource& clock = clock_source();
    if (clock.real_time()) {
        st.polled.clear();
        for (int fd : st.fds) st.polled.push_back(pollfd{fd, POLLIN, 0});
        poll(st.polled.data(), st.polled.size(), st.wake ? 0 : max_ms);
    } else {
        clock.on_idle(max_ms);
    }
    st.wake = false;
    machine_entry();
}

void idle_wake() { idle().wake = true; }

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
