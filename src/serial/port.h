// The port record, the driver table, the table of open ports and the port
// status word. Every serial operation goes through the installed driver,
// `port_driver()`; exactly one driver stands in the table at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/core/cpu.h"

// Option bits of PortRecord::options.
constexpr uint16_t OPT_NO_TEXT_PRECHECK = 0x0001;
constexpr uint16_t OPT_KEEP_TERMINATOR = 0x0002;
constexpr uint16_t OPT_NO_ROOM_CHECK = 0x0004;
constexpr uint16_t OPT_IGNORE_CASE = 0x0008;
constexpr uint16_t OPT_RESTORE_ON_CLOSE = 0x0010;
constexpr uint16_t OPT_DROP_ON_CLOSE = 0x0020;
constexpr uint16_t OPT_RAISE_ON_OPEN = 0x0040;
constexpr uint16_t OPT_DRIVER_PRIVATE = 0x1000;
constexpr uint16_t OPT_FOSSIL_TX_WAIT = 0x2000;
constexpr uint16_t OPT_FOSSIL_TRUST_FREE = 0x4000;
constexpr uint16_t OPT_FOSSIL_FREE_ADJUST = 0x8000;

constexpr uint16_t OPT_DEFAULT = 0x0077;          // a new port
constexpr uint16_t OPT_FOSSIL_DEFAULT = 0xA077;   // a new FOSSIL port
constexpr uint16_t OPT_PROTECTED = OPT_DRIVER_PRIVATE;

// Port status codes: class * 10000 + code. Class 1 marks a code reported as
// an error through report_port_error. Compare modulo PST_CLASS_ERROR.
constexpr uint16_t PST_CLASS_ERROR = 10000;
constexpr uint16_t PST_OK = 0;
constexpr uint16_t PST_NO_MEMORY = 8;
constexpr uint16_t PST_NO_FREE_ENTRY = 2900;
constexpr uint16_t PST_OVERRUN = 2901;
constexpr uint16_t PST_PARITY_ERROR = 2902;
constexpr uint16_t PST_FRAMING_ERROR = 2903;
constexpr uint16_t PST_OVERFLOW = 2921;
constexpr uint16_t PST_NO_DATA = 2922;
constexpr uint16_t PST_TIMEOUT = 2923;
constexpr uint16_t PST_TEXT_INCOMPLETE = 2924;
constexpr uint16_t PST_TEXT_TOO_LONG = 2925;
constexpr uint16_t PST_ABORTED = 2926;
constexpr uint16_t PST_BAD_MODEM_COMMAND = 2931;
constexpr uint16_t PST_NO_FOSSIL = 2950;
constexpr uint16_t PST_FOSSIL_LINE_REFUSED = 8900;
constexpr uint16_t PST_BAD_BUFFER_SIZE = 8901;
constexpr uint16_t PST_BAD_BAUD = 8903;
constexpr uint16_t PST_BAD_PARAMETER = 8904;
constexpr uint16_t PST_NOT_SUPPORTED = 8905;
constexpr uint16_t PST_NO_UART = 8906;
constexpr uint16_t PST_FOSSIL_PARITY = 8907;
constexpr uint16_t PST_NEEDS_DIRECT_BUFFERS = 8910;
constexpr uint16_t PST_FOSSIL_UNSUPPORTED = 8911;
constexpr uint16_t PST_TRANSFER_CANCELLED = 9902;
constexpr uint16_t PST_TRANSFER_PATH_NOT_FOUND = 9905;
constexpr uint16_t PST_TRANSFER_NO_FILE_SENT = 9906;
constexpr uint16_t PST_BAD_CRC = 9915;
constexpr uint16_t PST_TRANSFER_NO_MASK = 9916;
constexpr uint16_t PST_SUBPACKET_ZCRCE = 9925;
constexpr uint16_t PST_SUBPACKET_ZCRCW = 9926;
constexpr uint16_t PST_SUBPACKET_ZCRCQ = 9927;
constexpr uint16_t PST_SUBPACKET_ZCRCG = 9928;
constexpr uint16_t PST_FILE_SKIPPED = 9930;
constexpr uint16_t PST_TOO_MANY_ERRORS = 9934;
constexpr uint16_t PST_TRANSFER_BUFFER_SMALL = 9936;
constexpr uint16_t PST_HEADER_RECEIVED = 9937;
constexpr uint16_t PST_NO_HEADER_YET = 9938;
constexpr uint16_t PST_MODEM_UNRECOGNISED = 9940;
constexpr uint16_t PST_MODEM_CONNECT = 9941;
constexpr uint16_t PST_MODEM_RING = 9942;
constexpr uint16_t PST_MODEM_NO_CARRIER = 9943;
constexpr uint16_t PST_MODEM_NO_DIALTONE = 9944;
constexpr uint16_t PST_MODEM_BUSY = 9945;
constexpr uint16_t PST_MODEM_NO_ANSWER = 9947;
constexpr uint16_t PST_MODEM_ERROR = 9950;

constexpr std::size_t PORT_TABLE_SIZE = 36;
constexpr std::size_t PORT_UART_ENTRIES = 8;     // entries 1..8 carry the UART interrupt slots
constexpr std::size_t PORT_FOSSIL_FIRST = 9;     // the FOSSIL driver takes entries 9..36

// UART registers and the interrupt vector found at open (restored at close).
struct SavedUartState {
    uint8_t ier = 0;
    uint8_t mcr = 0;
    uint8_t lcr = 0;
    uint8_t divisor_low = 0;
    uint8_t divisor_high = 0;
    uint8_t fifo_state = 0;   // interrupt identification register, 16550A only
    FarPtr old_vector;
};

struct PortRecord;

using PortCloseProc = void (*)(PortRecord*& port);
using PortErrorProc = void (*)(void* data, uint16_t& code);
using PortAbortCheck = bool (*)();

struct PortRecord {
    uint16_t base_port = 0;
    uint16_t options = OPT_DEFAULT;
    uint16_t in_size = 0;
    uint16_t in_count = 0;
    uint16_t out_size = 0;
    uint16_t out_count = 0;
    uint16_t in_overflow = 0;
    uint16_t sw_high_water = 0;
    uint16_t sw_low_water = 0;
    uint16_t hw_high_water = 0;
    uint16_t hw_low_water = 0;
    int32_t baud = 0;
    uint8_t* in_buffer = nullptr;
    uint8_t* in_head = nullptr;    // written by the interrupt side
    uint8_t* in_tail = nullptr;    // read position
    uint8_t* in_end = nullptr;     // one past the end
    uint8_t* out_buffer = nullptr;
    uint8_t* out_head = nullptr;   // written by the caller side
    uint8_t* out_tail = nullptr;   // read by the interrupt side
    uint8_t* out_end = nullptr;
    uint8_t com_index = 0;
    uint8_t int_vector = 0;
    uint8_t irq = 0;
    uint8_t ier_shadow = 0;
    uint8_t table_index = 0;       // 1..36
    uint8_t isr_slot = 0;          // 1..8 (UART)
    uint8_t modem_status = 0;      // side by side with line_status: a driver
    uint8_t line_status = 0;       // latches both from one status word
    uint8_t modem_control = 0;
    uint8_t line_control = 0;
    uint8_t sw_flow = 0;           // SW_FLOW_* bits
    bool xoff_received = false;
    bool xoff_sent = false;
    uint8_t xon_char = 0x11;
    uint8_t xoff_char = 0x13;
    bool tx_idle = true;
    bool buffered_output = false;
    bool tx_interrupt_on = false;
    bool direct_buffers = false;
    bool uart_without_scratch = false;
    uint8_t parity = 0;            // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
    uint8_t data_bits = 8;
    uint8_t stop_bits = 1;
    uint8_t last_received = 0;
    uint8_t tx_blocked = 0;        // TX_FREE, TX_HELD_BY_MODEM_LINE or TX_HELD_BY_XOFF
    uint8_t hw_tx_ready_value = 0;
    uint8_t hw_tx_mask = 0;
    uint8_t hw_rx_ready_value = 0;
    uint8_t hw_rx_mask = 0;
    bool hw_rx_stopped = false;
    bool strip_class = false;
    PortCloseProc close_proc = nullptr;
    PortErrorProc error_proc = nullptr;
    void* error_data = nullptr;
    PortAbortCheck abort_check = nullptr;
    SavedUartState saved_uart;
};

// Bits of the modem status and modem control shadows.
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_PARITY = 0x04;
constexpr uint8_t LSR_FRAMING = 0x08;
constexpr uint8_t LSR_TX_READY = 0x20;
constexpr uint8_t LSR_TX_EMPTY = 0x40;
// The change bits of the modem status the handler keeps until they are read.
constexpr uint8_t MSR_DELTA_CTS = 0x01;
constexpr uint8_t MSR_DELTA_DSR = 0x02;
constexpr uint8_t MSR_DELTA_DCD = 0x08;
constexpr uint8_t MSR_KEPT_DELTAS = MSR_DELTA_CTS | MSR_DELTA_DSR | MSR_DELTA_DCD;

// Flags of set_sw_flow (PortRecord::sw_flow).
constexpr uint8_t SW_FLOW_SEND_XOFF = 0x01;   // send XOFF at the high-water mark, XON below the low one
constexpr uint8_t SW_FLOW_OBEY_XOFF = 0x02;   // a received XOFF holds output until XON

// Flags of set_hw_flow: the lines that hold the remote (receive side) and
// the lines whose drop holds the door's output (transmit side); an
// INVERTED flag makes the line's low level the ready one.
constexpr uint8_t HW_FLOW_HOLD_DTR = 0x01;
constexpr uint8_t HW_FLOW_HOLD_RTS = 0x02;
constexpr uint8_t HW_FLOW_WATCH_DSR = 0x04;
constexpr uint8_t HW_FLOW_WATCH_CTS = 0x08;
constexpr uint8_t HW_FLOW_DTR_INVERTED = 0x10;
constexpr uint8_t HW_FLOW_RTS_INVERTED = 0x20;
constexpr uint8_t HW_FLOW_DSR_INVERTED = 0x40;
constexpr uint8_t HW_FLOW_CTS_INVERTED = 0x80;
constexpr uint8_t HW_FLOW_HOLDS_REMOTE = HW_FLOW_HOLD_DTR | HW_FLOW_HOLD_RTS;
constexpr uint8_t HW_FLOW_RTS_CTS = HW_FLOW_HOLD_RTS | HW_FLOW_WATCH_CTS;   // 0x0A

// Why the transmitter is held (PortRecord::tx_blocked).
enum : uint8_t {
    TX_FREE = 0,
    TX_HELD_BY_MODEM_LINE = 1,   // a watched modem-status line is not ready
    TX_HELD_BY_XOFF = 2,         // the remote sent XOFF
};

// The error hook every port gets at open; report_port_error never calls it.
void port_error_noop(void* data, uint16_t& code);
// The abort check every port gets at open: never aborts.
bool port_never_abort();

// Puts the fields every driver starts a new record with: options 0x0077,
// XON/XOFF characters, strip_class off, the no-op error hook, no error data,
// the never-abort check, the given close operation, and flow control off
// with nothing held.
void port_record_defaults(PortRecord* port, PortCloseProc close_proc);

// Entries 1..36 (entry 0 is never used); null = free.
extern PortRecord* port_table[PORT_TABLE_SIZE + 1];

// The result word of every serial, modem and transfer operation.
extern uint16_t port_status;
[[nodiscard]] uint16_t get_port_status();
void set_port_status(uint16_t value);

// The report operation both drivers share (what slot 18 holds from the start):
// port_status := code, the port's own error hook (unless it is the no-op),
// then the class stripped when the port's strip_class is on. A null port only
// sets port_status.
void report_port_error_common(PortRecord* port, uint16_t code);

// The driver table: the 29 operations every serial operation goes through, in
// slot order, and a block write. A driver derives from it and overrides what
// it provides; a slot it leaves sets port_status to 8905 and does nothing
// else (functions answer false or 0). Slot 18 is the report every driver
// shares.
class PortDriver {
public:
    virtual ~PortDriver() = default;
    PortDriver(const PortDriver&) = delete;
    PortDriver& operator=(const PortDriver&) = delete;

    // Slot 0 is the same for every driver: the driver's own open_port,
    // set_line, close_port and set_dtr_rts, as its OpenWithLine says.
    /* 0 */ virtual void open_port_with_line(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                                             uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                                             uint16_t out_size, uint16_t options);
    /* 1 */ virtual void open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);
    /* 2 */ virtual void close_port(PortRecord*& port);
    /* 3 */ virtual void set_line(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                                  uint8_t stop_bits);
    /* 4 */ virtual void get_line(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                                  uint8_t& stop_bits, bool from_device);
    /* 5 */ virtual void set_dtr_rts(PortRecord* port, bool dtr, bool rts);
    /* 6 */ virtual void get_dtr_rts(PortRecord* port, bool& dtr, bool& rts);
    /* 7 */ virtual void receive_byte(PortRecord* port, uint8_t& b);
    /* 8 */ virtual void peek_input(PortRecord* port, uint8_t& b, uint16_t n);
    /* 9 */ virtual void transmit_byte(PortRecord* port, uint8_t b);
    /* 10 */ virtual void start_transmitter(PortRecord* port);
    /* 11 */ virtual bool input_ready(PortRecord* port);
    /* 12 */ virtual bool output_ready(PortRecord* port);
    /* 13 */ virtual void send_break(PortRecord* port);
    /* 14 */ virtual void enable_port_interrupts(PortRecord* port, bool install_vector);
    /* 15 */ virtual void disable_port_interrupts(PortRecord* port, bool restore_vector);
    /* 16 */ virtual void save_port_state(PortRecord* port, SavedUartState& saved);
    /* 17 */ virtual void restore_port_state(PortRecord* port, const SavedUartState& saved);
    /* 18 */ virtual void report_port_error(PortRecord* port, uint16_t code) { report_port_error_common(port, code); }
    /* 19 */ virtual uint8_t read_line_status(PortRecord* port);
    /* 20 */ virtual uint8_t read_modem_status(PortRecord* port);
    /* 21 */ virtual void set_hw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                                      uint8_t flags);
    /* 22 */ virtual uint8_t hw_flow_state(PortRecord* port);
    /* 23 */ virtual void set_sw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                                      uint8_t flags);
    /* 24 */ virtual uint8_t sw_flow_state(PortRecord* port);
    /* 25 */ virtual void set_flow_chars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume);
    /* 26 */ virtual void buffer_counts(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                                        uint16_t& in_used, uint16_t& out_used);
    /* 27 */ virtual void flush_buffers(PortRecord* port, bool input, bool output);
    /* 28 */ virtual void set_port_resources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
    // Beyond the 29: a block handed to a driver without direct buffers at
    // once, as much of it as the driver takes (taken), without waiting;
    // false when the driver has no such call (transmit_block then sends
    // byte by byte).
    /* 29 */ virtual bool write_block(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& taken);

protected:
    // What slot 0 does. SET_LINES: open_port, then set_line; a line the
    // driver refuses undoes the open (closed without the close options: the
    // open changed neither the line settings nor the control lines) and
    // port_status keeps the refusal; otherwise the options are stored (the
    // protected bits stay the driver's) and DTR and RTS raised or lowered as
    // OPT_RAISE_ON_OPEN says. LINES_UNTOUCHED: the same without the DTR and
    // RTS step. NOT_SUPPORTED: 8905, like every slot a driver lacks.
    enum class OpenWithLine : uint8_t { NOT_SUPPORTED, SET_LINES, LINES_UNTOUCHED };

    constexpr explicit PortDriver(OpenWithLine open_with_line = OpenWithLine::NOT_SUPPORTED)
        : open_with_line_(open_with_line) {}
    static void not_supported() { port_status = PST_NOT_SUPPORTED; }

private:
    OpenWithLine open_with_line_;
};

// The installed driver: every call of a slot goes through it.
namespace port_detail {
extern PortDriver* installed_driver;
}
inline PortDriver& port_driver() { return *port_detail::installed_driver; }
// Puts a driver in the table (the drivers' own install routines use it; so
// can a replacement driver). It stands until another is installed.
void install_port_driver(PortDriver& driver);

// Installs the driver that provides no slot but 18, clears port_table, and
// puts close_all_ports at the head of the exit chain (once: not again until
// it ran).
void install_default_driver();

// The exit procedure: puts the previous exit procedure back, then closes each
// port still in port_table through its own close_proc.
void close_all_ports();

// Lowest free port_table entry in first..last, 0 when none.
[[nodiscard]] uint8_t free_port_entry(uint8_t first, uint8_t last);

// Allocation that never ends the program: false and a null pointer on failure.
[[nodiscard]] bool allocate_block(void*& pointer, std::size_t size);
// Frees a block from allocate_block (a null pointer does nothing) and nulls it.
void release_block(void*& pointer, std::size_t size);
template <class T>
[[nodiscard]] bool allocate_block(T*& pointer, std::size_t size) {
    void* p = nullptr;
    bool ok = allocate_block(p, size);
    pointer = static_cast<T*>(p);
    return ok;
}
template <class T>
void release_block(T*& pointer, std::size_t size) {
    void* p = pointer;
    release_block(p, size);
    pointer = nullptr;
}

// low <= value <= high, unsigned 16-bit.
bool in_range(uint16_t value, uint16_t low, uint16_t high);
