/*
 * Records the tones a program plays and, when the setting asks for it, rings the terminal's bell.
 * The state is one Speaker, a machine part; each change of tone goes through log_tone, which
 * stamps it with the clock that delay also waits on.
 */
#include <algorithm>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/settings.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"

namespace crt {
namespace {

constexpr std::size_t max_log = 1 << 16;   // older half dropped beyond this

struct Speaker {
    explicit Speaker(Machine&) : terminal_bell(settings::flag("VEXLOR_BELL", false)) {}
    std::vector<Tone> log;
    uint16_t hz = 0;
    bool terminal_bell;
    bool muted = false;
};
const settings::Check bell_check{"VEXLOR_BELL", settings::check_flag};

Speaker& speaker() { return machine_part<Speaker>(); }

void log_tone(Speaker& s, uint16_t hz) {
    if (s.log.size() >= max_log) s.log.erase(s.log.begin(), s.log.begin() + max_log / 2);
    s.log.push_back(Tone{hz, monotonic_ms()});
    s.hz = hz;
}

}  // namespace

void sound(uint16_t hz) {
    Speaker& s = speaker();
    // Rings only when silence turns into a tone: 800 followed by 900 rings once, and needs a
    // nosound before the next.
    if (hz != 0 && s.hz == 0 && s.terminal_bell && !s.muted) renderer_bell();
    log_tone(s, hz);
}

void nosound() { log_tone(speaker(), 0); }

void mute_terminal_bell(bool muted) { speaker().muted = muted; }

void delay(uint16_t ms) {
    const int64_t end = monotonic_ms() + ms;
    for (;;) {
        int64_t now = monotonic_ms();
        if (now >= end) return;
        // An idle call that returns early just goes round the loop again.
        machine_idle_until(end);
        // A clock that stands still would keep this loop running for ever.
        if (monotonic_ms() == now && !clock_source().real_time()) {
            // A stepped clock that idle calls do not move: the delay moves it.
            if (auto* stepped = dynamic_cast<SteppedClock*>(&clock_source()))
                stepped->advance_ms(end - now);
            else
                return;
        }
    }
}

void bell() {
    sound(800);
    delay(100);
    nosound();
}

const std::vector<Tone>& tone_log() { return speaker().log; }
void clear_tone_log() { speaker().log.clear(); }

}  // namespace crt
