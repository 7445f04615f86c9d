// A caller's line for the key and supervision tests: a port driver that
// delivers bytes the test types (at once or when the clock reaches a time),
// records every byte sent, reports carrier as told and counts flushes and
// DTR changes. While it stands the door is remote on its port.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "call/door_state.h"
#include "machine/core/clock.h"
#include "serial/modem.h"
#include "serial/port.h"

class CallerLine {
public:
    CallerLine() {
        saved_ = port_driver;
        active_ = this;
        port_driver.input_ready = [](PortRecord*) { return active_->next_ready(); };
        port_driver.receive_byte = [](PortRecord*, uint8_t& b) {
            if (!active_->next_ready()) {
                port_status = PST_NO_DATA;
                return;
            }
            b = active_->incoming.front().byte;
            active_->incoming.pop_front();
            port_status = active_->receive_status;
        };
        port_driver.output_ready = [](PortRecord*) { return true; };
        port_driver.transmit_byte = [](PortRecord*, uint8_t b) {
            active_->sent += static_cast<char>(b);
            active_->sent_at_ms.push_back(monotonic_ms());
            port_status = 0;
        };
        port_driver.read_modem_status = [](PortRecord*) -> uint8_t {
            return active_->carrier ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR;
        };
        port_driver.read_line_status = [](PortRecord*) -> uint8_t { return LSR_TX_READY | LSR_TX_EMPTY; };
        port_driver.flush_buffers = [](PortRecord*, bool input, bool output) {
            if (input) {
                ++active_->input_flushes;
                active_->incoming.clear();
            }
            if (output) ++active_->output_flushes;
            port_status = 0;
        };
        port_driver.set_dtr_rts = [](PortRecord* p, bool dtr, bool rts) {
            p->modem_control = static_cast<uint8_t>((dtr ? MCR_DTR : 0) | (rts ? MCR_RTS : 0));
            active_->dtr_log.push_back(dtr);
            port_status = 0;
        };
        port.modem_control = MCR_DTR | MCR_RTS;
        modem.port = &port;
        door_port = &port;
        door_modem = &modem;
        local_mode = false;
        carrier_check = true;
    }
    ~CallerLine() {
        port_driver = saved_;
        active_ = nullptr;
        door_port = nullptr;
        door_modem = nullptr;
    }
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    // Bytes that are there at once.
    void type(const std::string& bytes) { type_at(0, bytes); }
    // Bytes that arrive once the monotonic clock reaches at_ms.
    void type_at(int64_t at_ms, const std::string& bytes) {
        for (unsigned char c : bytes) incoming.push_back(Incoming{c, at_ms});
    }
    // When the first byte of text went out (-1: never).
    int64_t sent_time_of(const std::string& text) const {
        const std::size_t at = sent.find(text);
        return at == std::string::npos ? -1 : sent_at_ms[at];
    }
    // The DTR drop and raise of a hang-up.
    bool hung_up() const {
        for (std::size_t i = 0; i + 1 < dtr_log.size(); ++i)
            if (!dtr_log[i] && dtr_log[i + 1]) return true;
        return false;
    }

    struct Incoming {
        uint8_t byte;
        int64_t at_ms;
    };
    PortRecord port;
    ModemRecord modem;
    std::deque<Incoming> incoming;
    std::string sent;               // every byte transmitted, in order
    std::vector<int64_t> sent_at_ms;  // the monotonic time each byte of sent went out
    bool carrier = true;
    uint16_t receive_status = 0;    // port_status after each received byte
    int input_flushes = 0;
    int output_flushes = 0;
    std::vector<bool> dtr_log;      // DTR value of every control-line change

private:
    bool next_ready() const { return !incoming.empty() && incoming.front().at_ms <= monotonic_ms(); }
    PortDriver saved_;
    static inline CallerLine* active_ = nullptr;
};
