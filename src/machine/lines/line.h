// Lines: non-blocking byte streams with modem signals, one per COM port, by
// VEXLOR_COM1..VEXLOR_COM8. Kinds: stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT,
// telnet-fd:N, telnet-listen:ADDR:PORT, telnet:HOST:PORT, tty:/dev/..., pty,
// and loopback pairs for tests. A line that ends (peer closed, EOF, EPIPE, HUP)
// drops carrier; dropping DTR on a socket line hangs up: a socket of ours is
// closed, one inherited from the BBS (fd:, telnet-fd:, stdio) is shut down
// both ways and left open, as the BBS keeps its own copy. Every TCP socket
// runs with TCP_NODELAY; an inherited one gets its old value back at the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// A line's rate and framing.
struct LineSettings {
    uint32_t bps = 0;   // 0 = never set
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
};

class Line {
public:
    virtual ~Line() = default;
    // Non-blocking: returns bytes read (0 = nothing now).
    virtual std::size_t read(uint8_t* buf, std::size_t n) = 0;
    // Non-blocking: returns bytes accepted (may be fewer when the host buffer is full).
    virtual std::size_t write(const uint8_t* buf, std::size_t n) = 0;
    // Bytes known to be waiting for read (may be a lower bound).
    virtual std::size_t available() = 0;
    // Writes out anything the line buffered itself.
    virtual void flush() {}
    // Throws away what the line holds that the host did not take yet (a
    // driver purging its output); a line that cannot do so sends it.
    virtual void discard_output() {}

    // Waits up to max_ms (host time) for buffered output to leave; used at exit.
    virtual void drain(int max_ms) { flush(); }
    // Lets go of the host side: restores what the line changed (tty modes,
    // descriptor flags) and closes what it owns. The line stays usable, without
    // carrier. Destruction does the same.
    virtual void close() {}

    // Modem control out. On a socket line the connection counts as the modem:
    // dropping DTR after it was raised hangs up.
    virtual void set_dtr(bool on) = 0;
    virtual void set_rts(bool on) = 0;
    virtual void send_break(int ms) {}
    // Modem status in.
    virtual bool dcd() = 0;
    virtual bool cts() { return true; }
    virtual bool dsr() { return true; }
    virtual bool ri() { return false; }
    // True once for each break received since the last call.
    virtual bool take_break() { return false; }
    // A count that moves whenever the modem inputs may have changed (a peer's
    // signal, the line ending): a driver may keep what it read until then.
    // Null for a line whose signals change unseen (a tty's): look every time.
    virtual const std::atomic<uint64_t>* modem_changes() const { return nullptr; }

    // Line settings (a tty gets them; sockets ignore them).
    virtual void set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) {}
    // The rate and framing the host left a serial device at; false for a
    // line that has none of its own.
    virtual bool host_settings(LineSettings& s) { return false; }

    // Descriptor to poll for input in idle sleeps, or -1.
    virtual int poll_fd() const = 0;
    // Descriptor to poll for room while the line holds output the host did
    // not take yet (output_waiting), or -1.
    virtual int output_fd() const { return -1; }
    virtual bool output_waiting() const { return false; }
    virtual std::string describe() const = 0;
};

// What a line setting accepts (the text of the bad-value message).
extern const char* const LINE_SETTING_ACCEPTS;

// Builds a line from a setting value; on a bad value returns null and sets
// error to what the value accepts (LINE_SETTING_ACCEPTS). com (1..8, 0 =
// none) names the port in messages ("korven: COM1 is on /dev/pts/3"). A line
// that cannot be opened (a port in use, a refused connection, a descriptor
// that is not open, a missing device or one that is no terminal, no
// pseudo-terminal) gives null too, with error saying why. listen kinds block
// until a caller connects; a signal that ends that wait (or a pty's) gives a
// line without carrier after a message on stderr.
std::unique_ptr<Line> open_line(const std::string& setting, std::string& error, int com = 0);

// The line configured for COM n (1..8), opened on first use from VEXLOR_COMn;
// null when none is configured. A bad value, or a line that cannot be
// opened, ends the program with one clear line naming the setting and exit
// code 3 (settings.h), the local screen's terminal given back first.
Line* com_line(int n);
// The line of COM n when it is open already (never opens one); else null.
Line* opened_com_line(int n);
// Tests: put a line in place of the setting.
void set_com_line(int n, std::unique_ptr<Line> line);

// Lets the COM lines' output leave (for a moment) and closes them: runs at
// process end (installed by the first com_line that opens a setting).
void close_com_lines();

// A connected pair for tests: bytes written to one are read from the other;
// DTR of each side drives DCD of the other, RTS drives CTS, a break on one is
// taken on the other. Both sides start with DTR and RTS raised. Each direction
// holds at most capacity bytes (write accepts less when full). Safe to use
// from two threads. See line_loopback.h for what tests can inspect.
std::pair<std::unique_ptr<Line>, std::unique_ptr<Line>> loopback_pair(std::size_t capacity = 65536);
