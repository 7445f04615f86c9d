/*
 * Handles the termios side of terminals and serial ports: raw mode with a way back, speed and
 * framing, modem lines, and opening a tty as a line. Changes to a terminal read its current
 * termios, alter some bits and write it back, so settings not touched survive. Speeds go through
 * one table of standard rates, which turns a number into a termios code and back.
 */
#include "machine/lines/line_tty.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "machine/lines/line_fd.h"

namespace {

struct Rate {
    uint32_t bps;
    speed_t code;
};

constexpr Rate STANDARD_RATES[] = {
    {50, B50},          {75, B75},           {110, B110},         {134, B134},
    {150, B150},        {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},      {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},      {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},  {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},  {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The difference is taken larger minus smaller because unsigned values would wrap. On a tie the
// earlier, slower rate stays: 14400 is 4800 away from both 9600 and 19200 and gives 9600.
const Rate& nearest_rate(uint32_t bps) {
    const Rate* best = &STANDARD_RATES[0];
    for (const Rate& r : STANDARD_RATES) {
        uint32_t d = r.bps > bps ? r.bps - bps : bps - r.bps;
        uint32_t bd = best->bps > bps ? best->bps - bps : bps - best->bps;
        if (d < bd) best = &r;
    }
    return *best;
}

}  // namespace

bool TtyMode::make_raw(int fd, bool serial) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    // Only the first call saves the state, so calling again on a terminal that is already raw does
    // not lose the original one.
    if (fd_ < 0) {
        saved_ = t;
        fd_ = fd;
    }
    cfmakeraw(&t);
    // cfmakeraw clears IXON but not these two, and with IXOFF left on the driver would put its own
    // XOFF and XON bytes into the output.
    t.c_iflag &= ~(IXOFF | IXANY);
    t.c_cflag |= CREAD;
    if (serial) {
        // Without CLOCAL the driver heeds carrier; without HUPCL the last close does not drop DTR;
        // without CRTSCTS the driver leaves RTS/CTS flow control alone.
        t.c_cflag &= ~(CLOCAL | HUPCL | CRTSCTS);
    }
    // A non-blocking read of nothing says EAGAIN (not 0, which means hung up).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Must run while the descriptor is still open. With line_up, HUPCL stays off even if it was saved
// as on, so closing the port does not hang up the modem. A second call does nothing.
void TtyMode::restore(bool line_up) {
    if (fd_ < 0) return;
    termios t = saved_;
    if (line_up) t.c_cflag &= ~HUPCL;
    tcsetattr(fd_, TCSANOW, &t);
    fd_ = -1;
}

uint32_t nearest_standard_rate(uint32_t bps) { return nearest_rate(bps).bps; }

bool tty_set_framing(int fd, uint32_t bps, char parity, int data_bits, int stop_bits) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    apply_framing(t, bps, parity, data_bits, stop_bits);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void apply_framing(termios& t, uint32_t bps, char parity, int data_bits, int stop_bits) {
    // A speed of 0 keeps the current one; without this test it would be rounded to 50.
    if (bps != 0) {
        speed_t code = nearest_rate(bps).code;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (parity) {
    case 'E': case 'e': t.c_cflag |= PARENB; break;
    case 'O': case 'o': t.c_cflag |= PARENB | PARODD; break;
    // With CMSPAR the parity bit is constant: PARODD makes it mark (1), its absence space (0).
    case 'M': case 'm': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': case 's': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
}

bool tty_framing(int fd, LineSettings& s) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    const speed_t code = cfgetospeed(&t);
    // Stays 0 when the terminal's speed is not in the table. A port set to 14400 reads back as
    // 9600, the rate that was really applied.
    s.bps = 0;
    for (const Rate& r : STANDARD_RATES)
        if (r.code == code) s.bps = r.bps;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
    }
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    const bool odd = t.c_cflag & PARODD;
    if (!(t.c_cflag & PARENB)) s.parity = 'N';
    else if (t.c_cflag & CMSPAR) s.parity = odd ? 'M' : 'S';
    else s.parity = odd ? 'O' : 'E';
    return true;
}

bool tty_modem_bits(int fd, int& bits) {
    bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

// These requests set or clear just the given bit, so the other modem outputs keep their state.
void tty_set_modem_bit(int fd, int bit, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit); }

std::unique_ptr<Line> open_tty_line(const std::string& path, const std::string& setting, std::string& why) {
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    FdLine::Setup s;
    s.in_fd = s.out_fd = fd;
    s.own_in = s.own_out = true;
    s.serial = true;
    s.name = setting;
    auto line = std::make_unique<FdLine>(s);
    if (!line->tty_mode_active()) {
        line->close();
        why = path + " is not a terminal";
        return nullptr;
    }
    return line;
}
