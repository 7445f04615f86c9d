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

// At idle calls each line writes out what it holds, and the sleep wakes for
// room on a line that holds output and for a line hanging up. Input wakes
// the sleep only where the line's chip or driver will take it (they say so).
struct ComLines : IdleClient {
    explicit ComLines(Machine&) {
        // Creates the idle part first, so it outlives this one.
        add_idle_client(this);
    }
    ~ComLines() override {
        remove_idle_client(this);
        for (int i = 0; i < COM_LINE_COUNT; ++i) put(i, nullptr);
    }

    void idle_io(bool after_sleep) override {
        for (auto& line : lines) {
            if (!line) continue;
            if (line->output_waiting()) line->flush();
            // A line the sleep found hung up ends here, whoever reads it.
            if (after_sleep && line->poll_fd() >= 0 && idle_fd_ready(line->poll_fd())) line->dcd();
        }
    }

    void idle_waits(IdleWaits& w) override {
        for (auto& line : lines) {
            if (!line) continue;
            w.hangup(line->poll_fd());
            if (line->output_waiting()) w.output(line->output_fd());
        }
    }

    void put(int i, std::unique_ptr<Line> line) {
        lines[i] = std::move(line);
        opened[i] = true;
    }

    std::array<std::unique_ptr<Line>, COM_LINE_COUNT> lines;
    std::array<bool, COM_LINE_COUNT> opened{};
    bool cleanup_installed = false;
};

// Every COM line's setting has a line's form, also those of ports the run
// does not use; what a line needs beyond its form shows when it opens.
const settings::Check com_lines_check{"VEXLOR_COM1..8", [](const char*) {
    for (int n = 1; n <= COM_LINE_COUNT; ++n) {
        const std::string name = com_setting_name(n);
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
        const std::string name = com_setting_name(n);
        coms.opened[i] = true;
        if (auto value = settings::get(name.c_str())) {
            std::string error;
            auto line = open_line(*value, error, n);
            if (!line) {
                LineSetting parsed;
                if (!parse_line_setting(*value, parsed)) settings::bad_value(name.c_str(), *value, error.c_str());
                // The terminal back first, so the line stands below the last screen.
                run_final_cleanups();
                settings::unusable_value(name.c_str(), *value, error);
            }
            if (!coms.cleanup_installed) {
                coms.cleanup_installed = true;
                add_final_cleanup([] { close_com_lines(); });
            }
            coms.put(i, std::move(line));
        }
    }
    return coms.lines[i].get();
}

Line* opened_com_line(int n) {
    Machine& m = machine();
    if (n < 1 || n > COM_LINE_COUNT || !m.has_part<ComLines>()) return nullptr;
    return m.part<ComLines>().lines[n - 1].get();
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
}
