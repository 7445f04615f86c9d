// Terminal devices under lines: raw mode (restored on close), line speed
// and framing, and the modem-control ioctls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <termios.h>

#include "machine/lines/line.h"

// Puts a terminal in raw mode and puts the old mode back on restore().
class TtyMode {
public:
    // serial: a device of ours (carrier counts, no hang-up on close);
    // otherwise an inherited terminal (only made raw). False when fd is no tty.
    bool make_raw(int fd, bool serial);
    // Puts the old mode back. line_up: a device of ours whose DTR the door
    // leaves up, so HUPCL stays off and closing it does not hang up.
    void restore(bool line_up = false);
    bool active() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    termios saved_{};
};

// The standard rate nearest to bps (ties go to the lower one).
uint32_t nearest_standard_rate(uint32_t bps);
// Speed, parity (N, E, O, M, S), data bits (5..8) and stop bits (1, 2).
// bps 0 leaves the speed as it is.
bool tty_set_framing(int fd, uint32_t bps, char parity, int data_bits, int stop_bits);
void apply_framing(termios& t, uint32_t bps, char parity, int data_bits, int stop_bits);
// The device's rate and framing as they stand.
bool tty_framing(int fd, LineSettings& s);
// TIOCM_* bits; false when the device has no modem lines (a pty).
bool tty_modem_bits(int fd, int& bits);
void tty_set_modem_bit(int fd, int bit, bool on);

// tty:PATH; null with why set when it cannot be opened or is no terminal.
std::unique_ptr<Line> open_tty_line(const std::string& path, const std::string& setting, std::string& why);
