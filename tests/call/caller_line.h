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
#include "serial/stand_in_driver.h"

class CallerLine : public StandInDriver {
public:
    CallerLine() {
        port.modem_control = MCR_DTR | MCR_RTS;
        modem.port = &port;
        door_port = &port;
        door_modem = &modem;
        local_mode = false;
        carrier_check = true;
    }
    ~CallerLine() override {
        door_port = nullptr;
        door_modem = nullptr;
    }

    bool input_ready(PortRecord*) override { return next_ready(); }
    void receive_byte(PortRecord*, uint8_t& b) override {
        if (!next_ready()) {
            port_status = PST_NO_DATA;
            return;
        }
        b = incoming.front().byte;
        incoming.pop_front();
        port_status = receive_status;
    }
    void peek_input(PortRecord*, uint8_t& b, uint16_t n) override {
        if (n != 1 || !next_ready()) {
            b = 255;
            port_status = PST_NO_DATA;
            return;
        }
        b = incoming.front().byte;
        port_status = 0;
    }
    bool output_ready(PortRecord*) override { return true; }
    void transmit_byte(PortRecord*, uint8_t b) override {
        sent += static_cast<char>(b);
        sent_at_ms.push_back(monotonic_ms());
        port_status = 0;
    }
    uint8_t read_modem_status(PortRecord*) override {
        return carrier ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR;
    }
    uint8_t read_line_status(PortRecord*) override { return LSR_TX_READY | LSR_TX_EMPTY; }
    void flush_buffers(PortRecord*, bool input, bool output) override {
        if (input) {
            ++input_flushes;
            incoming.clear();
        }
        if (output) ++output_flushes;
        port_status = 0;
    }
    void set_dtr_rts(PortRecord* p, bool dtr, bool rts) override {
        p->modem_control = static_cast<uint8_t>((dtr ? MCR_DTR : 0) | (rts ? MCR_RTS : 0));
        dtr_log.push_back(dtr);
        port_status = 0;
    }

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
};
