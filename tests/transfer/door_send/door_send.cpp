// A test door that sends files: the door's own start-up on the line its
// settings name, then send_file of each name in KORVEN_SEND (names split by
// ";"), then the exit sequence. Before the first send it waits up to ten
// seconds for the caller's carrier (a pty has none until the caller opens
// it) and fills the local screen, which it compares after every send. It
// reports each result on standard error and tells the caller it is back;
// exit code 0 when every send succeeded, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/door_state.h"
#include "door/program_start.h"
#include "machine/core/process.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/timers.h"
#include "terminal/output.h"
#include "transfer/send_file.h"

namespace {

struct ScreenState {
    std::vector<uint8_t> cells;
    uint8_t x = 0, y = 0, attr = 0;
    bool operator==(const ScreenState&) const = default;
};

ScreenState screen_state() {
    const uint8_t* p = video::cell(0, 0);
    return ScreenState{std::vector<uint8_t>(p, p + 4000), crt::wherex(), crt::wherey(), crt::text_attr};
}

void fill_screen() {
    for (uint8_t row = 1; row <= 24; ++row) {
        crt::gotoxy(1, row);
        crt::text_attr = static_cast<uint8_t>(0x10 + row % 7);
        crt::write_text("Korven test screen, row " + std::to_string(row) + " " + std::string(row, '#'));
    }
    crt::gotoxy(20, 12);
    crt::text_attr = 0x1E;
}

void wait_for_carrier() {
    TickTimer t;
    timer_set_seconds(t, 10);
    while (!carrier_present(door_port) && !timer_expired(t)) give_up_time_slice();
}

}  // namespace

int main(int argc, char** argv) {
    start_door_program(argc, argv, "door-send");

    const char* names = std::getenv("KORVEN_SEND");
    if (door_port == nullptr || names == nullptr) {
        std::fprintf(stderr, "door-send: no port or no KORVEN_SEND\n");
        halt(1);
    }
    wait_for_carrier();
    fill_screen();
    const ScreenState before = screen_state();
    bool all_ok = true;
    std::string rest = names;
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find(';', at);
        if (end == std::string::npos) end = rest.size();
        const std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        const bool ok = send_file(PString(name));
        std::fprintf(stderr, "send_file %s: %s, status %u\n", name.c_str(), ok ? "true" : "false",
                     static_cast<unsigned>(port_status));
        std::fprintf(stderr, "screen %s\n", screen_state() == before ? "restored" : "changed");
        std::fflush(stderr);
        all_ok = all_ok && ok;
    }
    print_line("\r\nBack with the caller.");
    drain_output(door_port, 91);
    // KORVEN_SEND_HOLD: milliseconds to stay before the exit (a terminal test reads the screen).
    if (const char* hold = std::getenv("KORVEN_SEND_HOLD")) {
        TickTimer t;
        timer_set_ticks(t, seconds_to_ticks(std::atoi(hold) / 1000));
        while (!timer_expired(t)) give_up_time_slice();   // idle calls show the screen
    }
    halt(all_ok ? 0 : 1);
}
