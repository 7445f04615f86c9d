// The COM lines of a machine: VEXLOR_COM1..8, each opened on first use.
#include <array>
#include <string>

#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/lines/line.h"
#include "machine/lines/line_setting.h"

namespace {

constexpr int COM_LINE_COUNT = 8;

struct ComLines {
    explicit ComLines(Machine&) {
        // Creates the idle part first, so it outlives this one.
        idle_hook = add_idle_hook([this] { watch_fds(); });
    }
    ~ComLines() {
        remove_idle_hook(idle_hook);
        for (int i = 0; i < COM_LINE_COUNT; ++i) put(i, nullptr);
    }

    // Keeps the idle sleep watching each line's current descriptor (a line
    // that hangs up or ends gives its descriptor up).
    void watch_fds() {
        for (int i = 0; i < COM_LINE_COUNT; ++i) {
            int fd = lines[i] ? lines[i]->poll_fd() : -1;
            if (fd == watched[i]) continue;
            if (watched[i] >= 0) remove_idle_fd(watched[i]);
            watched[i] = fd;
            if (fd >= 0) add_idle_fd(fd);
        }
    }

    void put(int i, std::unique_ptr<Line> line) {
        lines[i] = std::move(line);
        opened[i] = true;
        watch_fds();
    }

    std::array<std::unique_ptr<Line>, COM_LINE_COUNT> lines;
    std::array<bool, COM_LINE_COUNT> opened{};
    std::array<int, COM_LINE_COUNT> watched{-1, -1, -1, -1, -1, -1, -1, -1};
    int idle_hook = 0;
    bool cleanup_installed = false;
};

std::string setting_name(int n) { return "VEXLOR_COM" + std::to_string(n); }

// Every COM line's setting has a line's form, also those of ports the run
// does not use; what a line needs beyond its form shows when it opens.
const settings::Check com_lines_check{"VEXLOR_COM1..8", [](const char*) {
    for (int n = 1; n <= COM_LINE_COUNT; ++n) {
        const std::string name = setting_name(n);
        LineSetting parsed;
        if (auto value = settings::get(name.c_str()); value && !parse_line_setting(*value, parsed))
            settings::bad_value(name.c_str(), *value, LINE_SETTING_ACCEPTS);
    }
}};

}  // namespace

Line* com_line(int n) {
    if (n < 1 || n > COM_LINE_COUNT) return nullptr;
    ComLines& coms = machine_part<ComLines>();
    int i = n - 1;
    if (!coms.opened[i]) {
        const std::string name = setting_name(n);
        coms.opened[i] = true;
        if (auto value = settings::get(name.c_str())) {
            std::string error;
            auto line = open_line(*value, error, n);
            if (!line) settings::bad_value(name.c_str(), *value, error.c_str());
            if (!coms.cleanup_installed) {
                coms.cleanup_installed = true;
                add_final_cleanup([] { close_com_lines(); });
            }
            coms.put(i, std::move(line));
        }
    }
    return coms.lines[i].get();
}

void set_com_line(int n, std::unique_ptr<Line> line) {
    if (n < 1 || n > COM_LINE_COUNT) return;
    machine_part<ComLines>().put(n - 1, std::move(line));
}

void close_com_lines() {
    Machine& m = machine();
    if (!m.has_part<ComLines>()) return;
    ComLines& coms = m.part<ComLines>();
    constexpr int DRAIN_MS = 2000;
    for (auto& line : coms.lines) {
        if (!line) continue;
        line->drain(DRAIN_MS);
        line->close();
    }
    coms.watch_fds();
}
