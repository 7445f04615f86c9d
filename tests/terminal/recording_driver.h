// A port driver for the terminal tests: records every byte handed to
// transmit_byte, can refuse bytes for a while (output not ready), and
// reports carrier as told.
#pragma once

#include <functional>
#include <string>

#include "serial/port.h"
#include "serial/stand_in_driver.h"

class RecordingDriver : public StandInDriver {
public:
    bool output_ready(PortRecord*) override {
        ++ready_queries;
        if (busy_queries > 0) {
            --busy_queries;
            return false;
        }
        return true;
    }
    void transmit_byte(PortRecord* p, uint8_t b) override {
        if (p != &port) wrong_port = true;
        if (on_byte) on_byte(b);
        sent += static_cast<char>(b);
        port_status = 0;
    }
    uint8_t read_modem_status(PortRecord*) override {
        return carrier ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR;
    }

    PortRecord port;            // the door's port while the driver stands
    std::string sent;           // every byte transmitted, in order
    bool carrier = true;
    int busy_queries = 0;       // this many ready tests answer "not ready" first
    int ready_queries = 0;
    bool wrong_port = false;
    std::function<void(uint8_t)> on_byte;   // called before a byte is recorded
};
