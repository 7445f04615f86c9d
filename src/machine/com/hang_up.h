// Before a serial port drops DTR (the hang-up on a socket line): the output
// it still holds goes out first, for as long as the line takes it, at most
// HANG_UP_DRAIN_MS on the machine clock, so a caller who does not read does
// not hold the hang-up.
#pragma once

#include <cstdint>
#include <functional>

class Line;

constexpr int64_t HANG_UP_DRAIN_MS = 2000;

// hand_over gives the line what the port holds, as much as it takes, and
// says whether everything is given. Between tries the machine idles; once
// everything is given the line's own buffer gets the rest of the time.
void send_before_hang_up(Line& line, const std::function<bool()>& hand_over);

// The same as a port lets go (no idle calls: the program may be ending), on
// host time: between tries the line's own drain waits, a short while each.
void send_before_letting_go(Line& line, const std::function<bool()>& hand_over);
