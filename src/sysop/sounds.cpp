/*
 * Plays tones by switching the speaker on, waiting and switching it off; the program stands still
 * meanwhile.
 */
#include "sysop/sounds.h"

#include "machine/video/crt.h"
#include "serial/timers.h"

namespace {

constexpr uint16_t BEEP_HZ = 200;
constexpr uint16_t BEEP_MS = 5;
constexpr uint16_t SWEEP_STEP_MS = 1;

}  // namespace

void beep() {
    crt::sound(BEEP_HZ);
    delay_ms(BEEP_MS);
    crt::nosound();
}

void tone_sweep(uint16_t from_hz, uint16_t to_hz) {
    const int step = from_hz <= to_hz ? 1 : -1;
    for (int hz = from_hz;; hz += step) {
        crt::sound(static_cast<uint16_t>(hz));
        delay_ms(SWEEP_STEP_MS);
        // Tested after sounding, so to_hz is heard too, and equal ends give one step.
        if (hz == to_hz) break;
    }
    crt::nosound();
}
